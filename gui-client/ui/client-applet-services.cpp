/*
 * Builds and owns the services behind the applet's windows: the data manager, the registry of file
 * browser windows, the share request factory, the local file opener and, once createMainWindow
 * ran, the dialogs, download collaborators, sync error model and its window. createMainWindow
 * gathers these into the collaborators of a new MainWindow, ties the library tree's requests to
 * download, share, sync error and browser dialogs, and hooks the sync errors to the tray. The
 * start methods then start the data manager, the file cache, the cleaner of cached files and the
 * thumbnails, and startDataManager registers the browser access with the repo service. Teardown
 * runs in stages: browser windows and share dialogs go when the event loop ends, the sync error
 * objects go with the main window, and the destructor unregisters the browser access.
 */
#include "client-applet-services.h"

#include "account-manager.h"
#include "applet-main-window-dialogs.h"
#include "auto-update-manager.h"
#include "avatar-service.h"
#include "cached-file-hooks.h"
#include "cloud-browser-hooks.h"
#include "cloud-view.h"
#include "configurator.h"
#include "customization-service.h"
#include "daemon-call-thread.h"
#include "data-manager.h"
#include "download-repo-daemon.h"
#include "download-repo-dialog.h"
#include "events-service.h"
#include "file-browser-access.h"
#include "file-browser-manager.h"
#include "file-cache.h"
#include "local-file-opener.h"
#include "lumivar-applet.h"
#include "lumivar-link-dialog.h"
#include "lumivar-tray-icon.h"
#include "main-window.h"
#include "message-boxes.h"
#include "modal-runner.h"
#include "panel-daemon.h"
#include "private-share-dialog.h"
#include "repo-commands-daemon.h"
#include "repo-drop-uploads.h"
#include "repo-row-sources.h"
#include "repo-service.h"
#include "repo-tree-daemon.h"
#include "repo-tree-view.h"
#include "repos-tab.h"
#include "server-status-service.h"
#include "share-request-factory.h"
#include "shared-link-dialog.h"
#include "sync-error-store.h"
#include "sync-errors-daemon.h"
#include "sync-errors-dialog.h"
#include "sync-errors-model.h"
#include "sync-errors-tray.h"
#include "thumbnail-service.h"
#include "upload-link-dialog.h"

#include <QCoreApplication>

namespace {

// Shown without a parent, deleted when closed.
void showLinkDialog(QDialog *dialog)
{
    // The dialog frees itself when closed, so no caller keeps a pointer to it; raising and
    // activating bring the parentless window to the front.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

} // namespace

// A null shareRequests makes this object build and own a factory; a non-null one is used as given.
// The opener starts as the desktop opener held here.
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
    // Nothing here may make the watcher of cached copies: this object is
    // made before the application object, and a file watch made then is
    // never read (nor is the quit hook connected).
    // Queued: the box's event loop never runs inside the caller's action.
    QObject::connect(
            m_dataManager.get(), &DataManager::warning, m_dataManager.get(),
            [](const QString &text) { showWarningBox(text); }, Qt::QueuedConnection);
}

ClientAppletServices::~ClientAppletServices()
{
    // Only set when startDataManager ran, so the repo service is unregistered only if it was
    // registered.
    if (m_browserAccess)
        RepoService::instance()->setCloudBrowserAccess(nullptr);
    // The windows use the data manager.
    m_browserWindows.reset();
    // A QPointer reads null once its dialog was deleted, so deleting it again is a no-op for
    // dialogs the user already closed.
    for (const QPointer<PrivateShareDialog> &dialog : std::as_const(m_shareDialogs))
        delete dialog.data();
}

AppletMainWindow *ClientAppletServices::createMainWindow(LumivarApplet *applet)
{
    // The process's one store of sync errors, for the library rows, the
    // errors list and its window.
    m_syncErrorStore = SyncErrorStore::instance();
    // The daemon answers from here on; lock marks go on a thread of their own.
    m_dataManager->setDaemonCalls(new DaemonCallThread(m_dataManager.get()));
    // The hooks clean caches through the update manager's singleton and close windows through the
    // registry owned here.
    m_browserHooks = std::make_unique<CachedFileHooks>(AutoUpdateManager::instance(),
                                                       m_browserWindows.get());
    FileBrowserCollaborators with = browserCollaborators();
    // Only the windows built here use the controller's time-limited daemon access.
    with.daemon = applet->timedDaemonAccess();
    m_browserWindows->setCollaborators(with);
    // Windows cannot outlive the application object, which goes before
    // this object does: they go as its event loop ends.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, m_browserWindows.get(), [this] {
        m_browserWindows->deleteAllDialogs();
        for (const QPointer<PrivateShareDialog> &dialog : std::as_const(m_shareDialogs))
            delete dialog.data();
        // Cleared, so the destructor's loop finds nothing left to delete.
        m_shareDialogs.clear();
    });
    // The callback lets the dialogs open the sync errors window through this object.
    auto *dialogs = new AppletMainWindowDialogs(applet, [this] { showSyncErrorsDialog(); });
    m_dialogs.reset(dialogs);
    // The download collaborators are owned here and passed by pointer or reference to the dialogs
    // and to every download dialog, so they must outlive them; their base folder is the configured
    // worktree.
    m_downloadDaemon = std::make_unique<RpcDownloadRepoDaemon>();
    m_downloads = std::make_unique<DownloadRepoCollaborators>();
    m_downloads->daemon = m_downloadDaemon.get();
    m_downloads->repos = RepoService::instance();
    m_downloads->baseFolder = applet->configurator()->worktreeDir();
    dialogs->setDownloads(m_downloads.get());
    // These three daemons get the window as parent below and are deleted with it.
    auto *daemon = new RpcPanelDaemon;
    auto *repoTreeDaemon = new RpcRepoTreeDaemon;
    auto *repoCommands = new RpcRepoCommandsDaemon;
    m_repoRows = std::make_unique<AppletRepoRowSources>(applet->settingsManager(), m_syncErrorStore,
                                                        RepoService::instance());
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
    collaborators.repoCommands = repoCommands;
    collaborators.firstRun = applet->configurator()->isFirstRun();
    m_events = std::make_unique<EventsService>(applet->accountManager());
    collaborators.events = m_events.get();
    collaborators.downloads = m_downloads.get();
    auto *window = new MainWindow(collaborators);
    daemon->setParent(window);
    repoTreeDaemon->setParent(window);
    repoCommands->setParent(window);
    // Tree signals are wired only when the cloud view's first page is a ReposTab; otherwise none
    // of these requests is handled.
    if (auto *reposTab = qobject_cast<ReposTab *>(window->cloudView()->page(0))) {
        connectRepoTreeShares(reposTab->treeView());
        QObject::connect(reposTab->treeView(), &RepoTreeView::downloadRepoRequested, window,
                         [this, window](const Account &account, const ServerRepo &repo) {
                             // An empty password: the download dialog is opened without one from
                             // the tree.
                             DownloadRepoDialog dialog(account, repo, QString(), *m_downloads,
                                                       window);
                             runModal(&dialog);
                         });
        QObject::connect(reposTab->treeView(), &RepoTreeView::syncErrorsRequested, window,
                         [this] { showSyncErrorsDialog(); });
        QObject::connect(
                reposTab->treeView(), &RepoTreeView::openInFileBrowserRequested, window,
                [this](const Account &account, const ServerRepo &repo, const QString &path) {
                    m_browserWindows->openOrActivateDialog(account, repo, path);
                });
        // Files dropped on the tree are uploaded through the data manager.
        connectRepoDrops(reposTab->treeView(), m_dataManager.get(), window);
    }

    if (LumivarTrayIcon *tray = applet->trayIcon()) {
        AutoUpdateManager *autoUpdate = AutoUpdateManager::instance();
        // Removes any earlier connection to the tray first, so calling createMainWindow again does
        // not show each message twice.
        QObject::disconnect(autoUpdate, &AutoUpdateManager::trayMessageRequested, tray, nullptr);
        QObject::connect(
                autoUpdate, &AutoUpdateManager::trayMessageRequested, tray,
                [tray](const QString &title, const QString &message, const QString &repoId) {
                    tray->showMessage(title, message, repoId);
                });
    }
    QObject::connect(window, &MainWindow::styleSheetReloadRequested, applet,
                     &LumivarApplet::loadStyleSheets);
    QObject::connect(window, &MainWindow::settingsRequested, applet,
                     [applet] { applet->showSettingsDialog(); });

    // The one poll of the sync errors starts with the main window, once the
    // daemon answers; the tray's error state follows its news.
    m_syncErrorsDaemon = std::make_unique<RpcSyncErrorsDaemon>();
    // The model reads errors through its own daemon and shares the process's error store.
    m_syncErrors
            = std::make_unique<SyncErrorsTableModel>(m_syncErrorsDaemon.get(), m_syncErrorStore);
    // Its window is made when first shown.
    // The windows go with the main window, while the application object
    // (which widgets need) still exists.
    QObject::connect(window, &QObject::destroyed, [this, dialogs] {
        dialogs->closeWindows();
        m_syncErrorsDialog.reset();
        m_syncErrors.reset();
        m_syncErrorsDaemon.reset();
    });
    // Kept for showSyncErrorsDialog, which connects the lazily made window to the tray.
    m_tray = applet->trayIcon();
    if (m_tray)
        connectSyncErrorsToTray(m_tray, m_syncErrors.get(), [this] { showSyncErrorsDialog(); });
    return window;
}

void ClientAppletServices::showSyncErrorsDialog()
{
    // Nothing opens before createMainWindow or after the main window is gone, since the model is
    // null then.
    if (!m_syncErrors)
        return;
    // The window is made once, on first use, and reused afterwards; the errors are refreshed on
    // each showing.
    if (!m_syncErrorsDialog) {
        m_syncErrorsDialog
                = std::make_unique<SyncErrorsDialog>(m_syncErrors.get(), m_syncErrorStore);
        if (m_tray)
            connectSyncErrorsDialogToTray(m_tray, m_syncErrorsDialog.get());
    }
    m_syncErrorsDialog->updateErrors();
    m_syncErrorsDialog->show();
    m_syncErrorsDialog->raise();
    m_syncErrorsDialog->activateWindow();
}

// The opener is read now, so a later setLocalFileOpener changes only collaborators built after it.
void ClientAppletServices::startDataManager()
{
    m_dataManager->setRepoService(RepoService::instance());
    m_dataManager->start(accountManager());
    // Replaces the collaborators set in createMainWindow, now that the data manager runs.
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
    // A null opener brings back the desktop opener.
    m_opener = opener ? opener : m_desktop.get();
}

// Each call builds a fresh set; the lambdas capture the opener and window registry as they are at
// this moment.
FileBrowserCollaborators ClientAppletServices::browserCollaborators() const
{
    FileBrowserCollaborators with;
    with.dataManager = m_dataManager.get();
    with.accounts = accountManager();
    // The file table's cache states come from the watcher of cached copies.
    with.cacheStatus = AutoUpdateManager::instance();
    with.fileCache = FileCache::instance();
    with.openSearchHit = [](const QString &repoId, const QString &path) {
        RepoService::instance()->openLocalFile(repoId, path, nullptr);
    };
    LocalFileOpener *opener = m_opener;
    with.openLocalFile = [opener](const QString &path) {
        return openFileForUser(path, opener);
    };
    // The entry operations' dialogs of other areas. `this` outlives the
    // windows (the destructor closes them first).
    auto *self = const_cast<ClientAppletServices *>(this);
    with.syncLibrary = [self](const Account &account, const ServerRepo &repo,
                              const QString &password, QWidget *parent) {
        // Fails before createMainWindow has made the download collaborators.
        if (!self->m_downloads)
            return false;
        DownloadRepoDialog dialog(account, repo, password, *self->m_downloads, parent);
        return runModal(&dialog) == QDialog::Accepted;
    };
    with.recordSyncedSubfolder = [](const ServerRepo &repo) {
        RepoService::instance()->saveSyncedSubfolder(repo);
    };
    // The parent is ignored; the link dialog is run without one.
    with.showShareLink = [](const Account &account, const QString &link, const QString &repoId,
                            const QString &path, QWidget *) {
        SharedLinkDialog dialog(account, link, repoId, path);
        runModal(&dialog);
    };
    with.showInternalLink
            = [](const QString &webLink, const QString &protocolLink, QWidget *parent) {
                  LumivarLinkDialog dialog(webLink, protocolLink, parent);
                  runModal(&dialog);
              };
    with.showUploadLink = [](const QString &link) {
        UploadLinkDialog dialog(link);
        runModal(&dialog);
    };
    with.shareToUserOrGroup = [self](const Account &account, const ServerRepo &repo,
                                     const QString &path, bool toGroup, QWidget *parent) {
        self->runPrivateShareDialog(account, repo.id, repo.name, path, toGroup, parent);
    };
    FileBrowserManager *windows = m_browserWindows.get();
    with.findWindow = [windows](const Account &account, const QString &repoId) {
        return windows->getDialog(account, repoId);
    };
    return with;
}

void ClientAppletServices::startFileCache()
{
    FileCache::instance()->start();
}

void ClientAppletServices::startCachedFileCleaner()
{
    AutoUpdateManager *manager = AutoUpdateManager::instance();
    // The data manager and account store are set before start; UniqueConnection keeps repeated
    // calls from watching each recorded file twice.
    manager->setDataManager(m_dataManager.get());
    manager->setAccountStore(accountManager());
    QObject::connect(m_dataManager.get(), &DataManager::cachedFileRecorded, manager,
                     &AutoUpdateManager::watchCachedFile, Qt::UniqueConnection);
    manager->start();
}

void ClientAppletServices::startThumbnailService()
{
    ThumbnailService::instance()->start();
}

void ClientAppletServices::showPrivateShareDialog(const Account &account, const QString &repoId,
                                                  const QString &repoName, const QString &path,
                                                  bool toGroup)
{
    // Drops the entries of dialogs already closed and deleted, so the list does not grow with
    // every share.
    m_shareDialogs.removeAll(nullptr);
    // Tracked, so the quit hook and destructor can delete dialogs still open.
    m_shareDialogs.append(PrivateShareDialog::showWithoutParent(
            SharedFolder{account, repoId, repoName, path}, toGroup, m_shareRequests,
            m_avatars ? m_avatars : AvatarService::instance()));
}

void ClientAppletServices::runPrivateShareDialog(const Account &account, const QString &repoId,
                                                 const QString &repoName, const QString &path,
                                                 bool toGroup, QWidget *parent)
{
    // Without avatars given at construction the singleton's are used.
    PrivateShareDialog dialog(SharedFolder{account, repoId, repoName, path}, toGroup,
                              m_shareRequests, m_avatars ? m_avatars : AvatarService::instance(),
                              parent);
    runModal(&dialog);
}

void ClientAppletServices::connectRepoTreeShares(RepoTreeView *tree)
{
    // The whole library is shared, from its root; the tree is both the connection's context and
    // the dialog's parent.
    QObject::connect(tree, &RepoTreeView::shareRepoRequested, tree,
                     [this, tree](const Account &account, const ServerRepo &repo, bool toGroup) {
                         runPrivateShareDialog(account, repo.id, repo.name, QStringLiteral("/"),
                                               toGroup, tree);
                     });
}

void ClientAppletServices::showSharedLinkDialog(const QString &link, const QString &repoId,
                                                const QString &encodedPath)
{
    // A new link belongs to the account whose library it is, current or not;
    // a library of no known account falls to the current one.
    Account account;
    // Without an account manager the account stays default-built; for example, a repoId in no
    // stored account falls to the current account.
    if (AccountManager *accounts = accountManager()) {
        account = accounts->getAccountByRepo(repoId);
        if (!account.isValid())
            account = accounts->currentAccount();
    }
    showLinkDialog(new SharedLinkDialog(account, link, repoId, encodedPath));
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
