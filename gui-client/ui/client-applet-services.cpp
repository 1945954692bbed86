#include "client-applet-services.h"

#include "account-manager.h"
#include "applet-main-window-dialogs.h"
#include "auto-update-manager.h"
#include "avatar-service.h"
#include "cloud-browser-hooks.h"
#include "configurator.h"
#include "customization-service.h"
#include "data-manager.h"
#include "events-service.h"
#include "file-browser-access.h"
#include "file-browser-manager.h"
#include "file-cache.h"
#include "local-file-opener.h"
#include "lumivar-applet.h"
#include "lumivar-link-dialog.h"
#include "main-window.h"
#include "message-boxes.h"
#include "panel-daemon.h"
#include "private-share-dialog.h"
#include "repo-row-sources.h"
#include "repo-service.h"
#include "repo-tree-daemon.h"
#include "server-status-service.h"
#include "settings-dialog.h"
#include "share-request-factory.h"
#include "shared-link-dialog.h"
#include "sync-error-store.h"
#include "thumbnail-service.h"
#include "upload-link-dialog.h"

namespace {

// What the main window asks of the file browser for one account.
class BrowserWindowHooks : public CloudBrowserHooks
{
public:
    explicit BrowserWindowHooks(FileBrowserManager *windows) : m_windows(windows) { }

    void closeBrowserWindows(const Account &account) override
    {
        m_windows->closeAllDialogByAccount(account);
    }

private:
    FileBrowserManager *m_windows;
};

// Shown without a parent, deleted when closed.
void showLinkDialog(QDialog *dialog)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

} // namespace

ClientAppletServices::ClientAppletServices(ShareRequestFactory *shareRequests,
                                           AvatarService *avatars)
    : m_dataManager(std::make_unique<DataManager>()),
      m_ownShareRequests(shareRequests ? nullptr : std::make_unique<ShareRequestFactory>()),
      m_shareRequests(shareRequests ? shareRequests : m_ownShareRequests.get()),
      m_avatars(avatars),
      m_desktop(std::make_unique<LocalFileOpener>()),
      m_opener(m_desktop.get()),
      m_browserWindows(std::make_unique<FileBrowserManager>())
{
    m_browserHooks = std::make_unique<BrowserWindowHooks>(m_browserWindows.get());
    // Queued: the box's event loop never runs inside the caller's action.
    QObject::connect(
            m_dataManager.get(), &DataManager::warning, m_dataManager.get(),
            [](const QString &text) { showWarningBox(text); }, Qt::QueuedConnection);
}

ClientAppletServices::~ClientAppletServices()
{
    if (m_browserAccess)
        RepoService::instance()->setCloudBrowserAccess(nullptr);
    // The windows use the data manager.
    m_browserWindows.reset();
    for (const QPointer<PrivateShareDialog> &dialog : std::as_const(m_shareDialogs))
        delete dialog.data();
}

AppletMainWindow *ClientAppletServices::createMainWindow(LumivarApplet *applet)
{
    // The applet is first seen here; its client is asked for at each call,
    // since a daemon restart replaces it.
    m_dataManager->setRpcClientSource([applet] { return applet->rpcClient(); });
    FileBrowserCollaborators with = browserCollaborators();
    with.daemon = applet->timedDaemonAccess();
    m_browserWindows->setCollaborators(with);
    m_dialogs = std::make_unique<AppletMainWindowDialogs>(applet);
    auto *daemon = new RpcPanelDaemon;
    auto *repoTreeDaemon = new RpcRepoTreeDaemon;
    m_repoRows = std::make_unique<AppletRepoRowSources>(
            applet->settingsManager(), SyncErrorStore::instance(), RepoService::instance());
    MainWindowCollaborators collaborators;
    collaborators.accounts = applet->accountManager();
    collaborators.settings = applet->settingsManager();
    collaborators.daemon = daemon;
    collaborators.dialogs = m_dialogs.get();
    collaborators.browser = m_browserHooks.get();
    collaborators.repos = RepoService::instance();
    collaborators.serverStatus = ServerStatusService::instance();
    collaborators.avatars = AvatarService::instance();
    collaborators.customization = CustomizationService::instance();
    collaborators.repoTreeDaemon = repoTreeDaemon;
    collaborators.repoRows = m_repoRows.get();
    collaborators.firstRun = applet->configurator()->isFirstRun();
    m_events = std::make_unique<EventsService>(applet->accountManager());
    collaborators.events = m_events.get();
    auto *window = new MainWindow(collaborators);
    daemon->setParent(window);
    repoTreeDaemon->setParent(window);

    QObject::connect(window, &MainWindow::styleSheetReloadRequested, applet,
                     &LumivarApplet::loadStyleSheets);
    QObject::connect(window, &MainWindow::settingsRequested, applet, [applet] {
        SettingsDialog *dialog = applet->settingsDialog();
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    });
    return window;
}

void ClientAppletServices::startDataManager()
{
    m_dataManager->setRepoService(RepoService::instance());
    m_dataManager->start(accountManager());
    m_browserWindows->setCollaborators(browserCollaborators());
    m_browserWindows->followAccounts(accountManager());
    ServerFileCollaborators with;
    with.dataManager = m_dataManager.get();
    with.opener = m_opener;
    m_browserAccess = std::make_unique<FileBrowserAccess>(m_browserWindows.get(), with);
    RepoService::instance()->setCloudBrowserAccess(m_browserAccess.get());
}

void ClientAppletServices::setLocalFileOpener(LocalFileOpener *opener)
{
    m_opener = opener ? opener : m_desktop.get();
}

FileBrowserCollaborators ClientAppletServices::browserCollaborators() const
{
    FileBrowserCollaborators with;
    with.dataManager = m_dataManager.get();
    with.accounts = accountManager();
    LocalFileOpener *opener = m_opener;
    with.openLocalFile = [opener](const QString &path) {
        return openFileForUser(path, opener);
    };
    return with;
}

void ClientAppletServices::startFileCache()
{
    FileCache::instance()->start();
}

void ClientAppletServices::startCachedFileCleaner()
{
    AutoUpdateManager::instance()->start();
}

void ClientAppletServices::startThumbnailService()
{
    ThumbnailService::instance()->start();
}

void ClientAppletServices::showPrivateShareDialog(const Account &account, const QString &repoId,
                                                  const QString &repoName, const QString &path,
                                                  bool toGroup)
{
    m_shareDialogs.removeAll(nullptr);
    m_shareDialogs.append(PrivateShareDialog::showWithoutParent(
            SharedFolder{account, repoId, repoName, path}, toGroup, m_shareRequests,
            m_avatars ? m_avatars : AvatarService::instance()));
}

void ClientAppletServices::showSharedLinkDialog(const QString &link, const QString &repoId,
                                                const QString &encodedPath)
{
    auto *dialog = new SharedLinkDialog(link, repoId, encodedPath);
    // A new link belongs to the account whose library it is, current or not.
    if (AccountManager *accounts = accountManager())
        dialog->setAccount(accounts->getAccountByRepo(repoId));
    showLinkDialog(dialog);
}

void ClientAppletServices::showInternalLinkDialog(const QString &smartLink,
                                                  const QString &protocolLink)
{
    showLinkDialog(new LumivarLinkDialog(smartLink, protocolLink));
}

void ClientAppletServices::showUploadLinkDialog(const QString &link)
{
    showLinkDialog(new UploadLinkDialog(link));
}
