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
#include "file-cache.h"
#include "lumivar-applet.h"
#include "lumivar-tray-icon.h"
#include "main-window.h"
#include "message-boxes.h"
#include "modal-runner.h"
#include "panel-daemon.h"
#include "private-share-dialog.h"
#include "repo-commands-daemon.h"
#include "repo-row-sources.h"
#include "repo-service.h"
#include "repo-tree-daemon.h"
#include "repo-tree-view.h"
#include "repos-tab.h"
#include "server-status-service.h"
#include "settings-dialog.h"
#include "share-request-factory.h"
#include "sync-error-store.h"
#include "sync-errors-daemon.h"
#include "sync-errors-dialog.h"
#include "sync-errors-model.h"
#include "sync-errors-tray.h"
#include "thumbnail-service.h"

ClientAppletServices::ClientAppletServices(ShareRequestFactory *shareRequests,
                                           AvatarService *avatars)
    : m_dataManager(std::make_unique<DataManager>()),
      m_browserHooks(std::make_unique<CachedFileHooks>(AutoUpdateManager::instance())),
      m_ownShareRequests(shareRequests ? nullptr : std::make_unique<ShareRequestFactory>()),
      m_shareRequests(shareRequests ? shareRequests : m_ownShareRequests.get()),
      m_avatars(avatars)
{
    // Queued: the box's event loop never runs inside the caller's action.
    QObject::connect(
            m_dataManager.get(), &DataManager::warning, m_dataManager.get(),
            [](const QString &text) { showWarningBox(text); }, Qt::QueuedConnection);
}

ClientAppletServices::~ClientAppletServices()
{
    for (const QPointer<PrivateShareDialog> &dialog : std::as_const(m_shareDialogs))
        delete dialog.data();
}

AppletMainWindow *ClientAppletServices::createMainWindow(LumivarApplet *applet)
{
    // The daemon answers from here on; lock marks go on a thread of their own.
    m_dataManager->setDaemonCalls(new DaemonCallThread(m_dataManager.get()));
    auto *dialogs = new AppletMainWindowDialogs(applet, [this] { showSyncErrorsDialog(); });
    m_dialogs.reset(dialogs);
    m_downloadDaemon = std::make_unique<RpcDownloadRepoDaemon>();
    m_downloads = std::make_unique<DownloadRepoCollaborators>();
    m_downloads->daemon = m_downloadDaemon.get();
    m_downloads->repos = RepoService::instance();
    m_downloads->baseFolder = applet->configurator()->worktreeDir();
    dialogs->setDownloads(m_downloads.get());
    auto *daemon = new RpcPanelDaemon;
    auto *repoTreeDaemon = new RpcRepoTreeDaemon;
    auto *repoCommands = new RpcRepoCommandsDaemon;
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
    collaborators.repoCommands = repoCommands;
    collaborators.firstRun = applet->configurator()->isFirstRun();
    m_events = std::make_unique<EventsService>(applet->accountManager());
    collaborators.events = m_events.get();
    collaborators.downloads = m_downloads.get();
    auto *window = new MainWindow(collaborators);
    daemon->setParent(window);
    repoTreeDaemon->setParent(window);
    repoCommands->setParent(window);
    if (auto *reposTab = qobject_cast<ReposTab *>(window->cloudView()->page(0))) {
        QObject::connect(reposTab->treeView(), &RepoTreeView::shareRepoRequested, window,
                         [this](const Account &account, const ServerRepo &repo, bool toGroup) {
                             showPrivateShareDialog(account, repo.id, repo.name,
                                                    QStringLiteral("/"), toGroup);
                         });
        QObject::connect(reposTab->treeView(), &RepoTreeView::downloadRepoRequested, window,
                         [this, window](const Account &account, const ServerRepo &repo) {
                             DownloadRepoDialog dialog(account, repo, QString(), *m_downloads,
                                                       window);
                             runModal(&dialog);
                         });
        QObject::connect(reposTab->treeView(), &RepoTreeView::syncErrorsRequested, window,
                         [this] { showSyncErrorsDialog(); });
    }

    if (LumivarTrayIcon *tray = applet->trayIcon()) {
        AutoUpdateManager *autoUpdate = AutoUpdateManager::instance();
        QObject::disconnect(autoUpdate, &AutoUpdateManager::trayMessageRequested, tray, nullptr);
        QObject::connect(
                autoUpdate, &AutoUpdateManager::trayMessageRequested, tray,
                [tray](const QString &title, const QString &message, const QString &repoId) {
                    tray->showMessage(title, message, repoId);
                });
    }
    QObject::connect(window, &MainWindow::styleSheetReloadRequested, applet,
                     &LumivarApplet::loadStyleSheets);
    QObject::connect(window, &MainWindow::settingsRequested, applet, [applet] {
        SettingsDialog *dialog = applet->settingsDialog();
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    });

    // The one poll of the sync errors starts with the main window, once the
    // daemon answers; the tray's error state follows its news.
    m_syncErrorsDaemon = std::make_unique<RpcSyncErrorsDaemon>();
    m_syncErrors = std::make_unique<SyncErrorsTableModel>(m_syncErrorsDaemon.get(),
                                                          SyncErrorStore::instance());
    m_syncErrorsDialog
            = std::make_unique<SyncErrorsDialog>(m_syncErrors.get(), SyncErrorStore::instance());
    // The windows go with the main window, while the application object
    // (which widgets need) still exists.
    QObject::connect(window, &QObject::destroyed, [this, dialogs] {
        dialogs->closeWindows();
        m_syncErrorsDialog.reset();
        m_syncErrors.reset();
        m_syncErrorsDaemon.reset();
    });
    if (LumivarTrayIcon *tray = applet->trayIcon())
        connectSyncErrorsToTray(tray, m_syncErrors.get(), m_syncErrorsDialog.get(),
                                [this] { showSyncErrorsDialog(); });
    return window;
}

void ClientAppletServices::showSyncErrorsDialog()
{
    if (!m_syncErrorsDialog)
        return;
    m_syncErrorsDialog->updateErrors();
    m_syncErrorsDialog->show();
    m_syncErrorsDialog->raise();
    m_syncErrorsDialog->activateWindow();
}

void ClientAppletServices::startDataManager()
{
    m_dataManager->setRepoService(RepoService::instance());
    m_dataManager->start(accountManager());
}

void ClientAppletServices::startFileCache()
{
    FileCache::instance()->start();
}

void ClientAppletServices::startCachedFileCleaner()
{
    AutoUpdateManager *manager = AutoUpdateManager::instance();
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
    m_shareDialogs.removeAll(nullptr);
    m_shareDialogs.append(PrivateShareDialog::showWithoutParent(
            SharedFolder{account, repoId, repoName, path}, toGroup, m_shareRequests,
            m_avatars ? m_avatars : AvatarService::instance()));
}
