/*
 * Builds the main window from the client's services and keeps the pieces the window only borrows.
 * These are the dialogs object, the download collaborators, the row sources, the events service,
 * the cached-file hooks, the sync-errors model with its lazily made window, and any parentless
 * private-share dialogs. createMainWindow must run first: showSyncErrorsDialog does nothing
 * without the model, and the browser's sync callback returns false without m_downloads. When the
 * window is destroyed, a handler closes the dialogs' windows and frees the sync-errors window and
 * model.
 */
#include "main-window-builder.h"

#include "account-manager.h"
#include "applet-main-window-dialogs.h"
#include "auto-update-manager.h"
#include "cached-file-hooks.h"
#include "client-services.h"
#include "cloud-browser-hooks.h"
#include "cloud-view.h"
#include "configurator.h"
#include "customization-service.h"
#include "daemon-service.h"
#include "data-manager.h"
#include "download-repo-dialog.h"
#include "events-service.h"
#include "file-browser-manager.h"
#include "local-file-opener.h"
#include "lumivar-applet.h"
#include "lumivar-link-dialog.h"
#include "lumivar-tray-icon.h"
#include "main-window.h"
#include "modal-runner.h"
#include "private-share-dialog.h"
#include "repo-drop-uploads.h"
#include "repo-row-sources.h"
#include "repo-service.h"
#include "repo-tree-view.h"
#include "repos-tab.h"
#include "server-status-service.h"
#include "settings-manager.h"
#include "share-request-factory.h"
#include "shared-link-dialog.h"
#include "sync-error-store.h"
#include "sync-errors-dialog.h"
#include "sync-errors-model.h"
#include "sync-errors-tray.h"
#include "upload-link-dialog.h"

namespace {

// Shown without a parent, deleted when closed.
void showLinkDialog(QDialog *dialog)
{
    // Closing is what frees these dialogs; callers pass a new object and keep no pointer to it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

} // namespace

// Uses the given factory, or makes and owns one when given null. m_shareRequests then points to
// whichever one is in use.
MainWindowBuilder::MainWindowBuilder(ClientServices *services, ShareRequestFactory *shareRequests)
    : m_services(services),
      m_ownShareRequests(shareRequests ? nullptr : std::make_unique<ShareRequestFactory>()),
      m_shareRequests(shareRequests ? shareRequests : m_ownShareRequests.get())
{ }

MainWindowBuilder::~MainWindowBuilder()
{
    // These dialogs have no parent widget, so the builder deletes any still open. Those already
    // deleted read null through QPointer, and deleting null does nothing.
    for (const QPointer<PrivateShareDialog> &dialog : std::as_const(m_shareDialogs))
        delete dialog.data();
}

MainWindow *MainWindowBuilder::createMainWindow(LumivarApplet *applet)
{
    // The one store of sync errors, for the library rows, the errors list
    // and its window.
    m_syncErrorStore = m_services->syncErrorStore();
    DataManager *dataManager = m_services->dataManager();
    DaemonService *daemon = m_services->daemonService();
    m_browserHooks = std::make_unique<CachedFileHooks>(m_services->autoUpdateManager(),
                                                       m_services->browserWindows());
    // The dialogs object gets the controller and a way back to showSyncErrorsDialog.
    auto *dialogs = new AppletMainWindowDialogs(applet, [this] { showSyncErrorsDialog(); });
    m_dialogs.reset(dialogs);
    // Every DownloadRepoDialog receives these by reference, so they must live as long as the
    // builder.
    m_downloads = std::make_unique<DownloadRepoCollaborators>();
    m_downloads->daemon = daemon;
    m_downloads->baseFolder = m_services->configurator()->worktreeDir();
    dialogs->setDownloads(m_downloads.get());
    m_repoRows = std::make_unique<AppletRepoRowSources>(
            m_services->settingsManager(), m_syncErrorStore, m_services->repoService());
    MainWindowCollaborators collaborators;
    collaborators.accounts = m_services->accountManager();
    collaborators.settings = m_services->settingsManager();
    collaborators.daemon = daemon;
    collaborators.dialogs = m_dialogs.get();
    collaborators.browser = m_browserHooks.get();
    collaborators.repos = m_services->repoService();
    collaborators.serverStatus = m_services->serverStatus();
    collaborators.avatars = m_services->avatars();
    collaborators.autoLogin = m_services->autoLogin();
    collaborators.customization = m_services->customization();
    collaborators.repoRows = m_repoRows.get();
    collaborators.firstRun = m_services->configurator()->isFirstRun();
    m_events = std::make_unique<EventsService>(m_services->accountManager());
    collaborators.events = m_events.get();
    collaborators.downloads = m_downloads.get();
    auto *window = new MainWindow(collaborators);
    // The tree's share, download, sync-errors, file-browser and drop signals are wired only when
    // page 0 is a ReposTab.
    if (auto *reposTab = qobject_cast<ReposTab *>(window->cloudView()->page(0))) {
        connectRepoTreeShares(reposTab->treeView());
        // The window is the context of each connection, so the connections end with it.
        QObject::connect(reposTab->treeView(), &RepoTreeView::downloadRepoRequested, window,
                         [this, window](const Account &account, const ServerRepo &repo) {
                             // A modal download dialog, parented to the window, with an empty
                             // password.
                             DownloadRepoDialog dialog(account, repo, QString(), *m_downloads,
                                                       window);
                             runModal(&dialog);
                         });
        QObject::connect(reposTab->treeView(), &RepoTreeView::syncErrorsRequested, window,
                         [this] { showSyncErrorsDialog(); });
        QObject::connect(
                reposTab->treeView(), &RepoTreeView::openInFileBrowserRequested, window,
                [this](const Account &account, const ServerRepo &repo, const QString &path) {
                    m_services->browserWindows()->openOrActivateDialog(account, repo, path);
                });
        connectRepoDrops(reposTab->treeView(), dataManager, window);
    }

    if (LumivarTrayIcon *tray = m_services->trayIcon()) {
        AutoUpdateManager *autoUpdate = m_services->autoUpdateManager();
        // Any earlier handler is disconnected first, so a second createMainWindow does not show
        // every tray message twice.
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

    // The one list of the sync errors follows the daemon from the main
    // window on, once the daemon answers; the tray's error state follows
    // its news.
    m_syncErrors = std::make_unique<SyncErrorsTableModel>(daemon, m_syncErrorStore);
    // Its window is made when first shown.
    // The windows go with the main window, while the application object
    // (which widgets need) still exists.
    QObject::connect(window, &QObject::destroyed, [this, dialogs] {
        dialogs->closeWindows();
        m_syncErrorsDialog.reset();
        m_syncErrors.reset();
    });
    m_window = window;
    m_tray = m_services->trayIcon();
    if (m_tray)
        connectSyncErrorsToTray(m_tray, m_syncErrors.get(), [this] { showSyncErrorsDialog(); });
    return window;
}

void MainWindowBuilder::showSyncErrorsDialog()
{
    if (!m_syncErrors)
        return;
    // Made on the first show and connected to the tray once. Each show refreshes the errors before
    // raising the window.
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

FileBrowserCollaborators MainWindowBuilder::browserCollaborators()
{
    // Each call fills a fresh set. Most callbacks capture service pointers by value; only those
    // holding self reach back into the builder.
    FileBrowserCollaborators with;
    with.dataManager = m_services->dataManager();
    with.daemon = m_services->daemonService();
    with.accounts = m_services->accountManager();
    with.transfers = m_services->transfers();
    // The watcher of cached copies follows the copies the windows open and
    // gives the file table their states.
    with.autoUpdate = m_services->autoUpdateManager();
    // The same watcher also serves as the cache-status source for the file table.
    with.cacheStatus = m_services->autoUpdateManager();
    with.thumbnails = m_services->thumbnails();
    with.fileCache = m_services->fileCache();
    RepoService *repos = m_services->repoService();
    // Search hits open through the repo service with no parent widget.
    with.openSearchHit = [repos](const QString &repoId, const QString &path) {
        repos->openLocalFile(repoId, path, nullptr);
    };
    LocalFileOpener *opener = m_services->localFileOpener();
    with.openLocalFile = [opener](const QString &path) {
        return openFileForUser(path, opener);
    };
    // The entry operations' dialogs of other areas. `this` outlives the
    // windows (the services close them first).
    MainWindowBuilder *self = this;
    with.syncLibrary = [self](const Account &account, const ServerRepo &repo,
                              const QString &password, QWidget *parent) {
        // Before createMainWindow there are no download collaborators, so syncing reports false.
        if (!self->m_downloads)
            return false;
        DownloadRepoDialog dialog(account, repo, password, *self->m_downloads, parent);
        // True only when the user accepted the download dialog.
        return runModal(&dialog) == QDialog::Accepted;
    };
    with.recordSyncedSubfolder = [repos](const ServerRepo &repo) {
        repos->saveSyncedSubfolder(repo);
    };
    // The parent argument is unused; the share-link dialog runs without one.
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
    // Runs modally on the given parent, unlike showPrivateShareDialog, which shows the dialog
    // without one.
    with.shareToUserOrGroup = [self](const Account &account, const ServerRepo &repo,
                                     const QString &path, bool toGroup, QWidget *parent) {
        self->runPrivateShareDialog(account, repo.id, repo.name, path, toGroup, parent);
    };
    FileBrowserManager *windows = m_services->browserWindows();
    with.findWindow = [windows](const Account &account, const QString &repoId) {
        return windows->getDialog(account, repoId);
    };
    return with;
}

void MainWindowBuilder::showPrivateShareDialog(const Account &account, const QString &repoId,
                                               const QString &repoName, const QString &path,
                                               bool toGroup)
{
    // Entries whose dialog has been deleted read null and are pruned on each call, so the list
    // does not grow without bound.
    m_shareDialogs.removeAll(nullptr);
    m_shareDialogs.append(
            PrivateShareDialog::showWithoutParent(SharedFolder{account, repoId, repoName, path},
                                                  toGroup, m_shareRequests, m_services->avatars()));
}

void MainWindowBuilder::runPrivateShareDialog(const Account &account, const QString &repoId,
                                              const QString &repoName, const QString &path,
                                              bool toGroup, QWidget *parent)
{
    PrivateShareDialog dialog(SharedFolder{account, repoId, repoName, path}, toGroup,
                              m_shareRequests, m_services->avatars(), parent);
    runModal(&dialog);
}

void MainWindowBuilder::connectRepoTreeShares(RepoTreeView *tree)
{
    QObject::connect(tree, &RepoTreeView::shareRepoRequested, tree,
                     [this, tree](const Account &account, const ServerRepo &repo, bool toGroup) {
                         // A whole library is shared, so the path is "/". The tree serves as both
                         // the dialog's parent and the connection context.
                         runPrivateShareDialog(account, repo.id, repo.name, QStringLiteral("/"),
                                               toGroup, tree);
                     });
}

void MainWindowBuilder::showSharedLinkDialog(const QString &link, const QString &repoId,
                                             const QString &encodedPath)
{
    // A new link belongs to the account whose library it is, current or not;
    // a library of no known account (or no answer) falls to the current one.
    m_services->daemonService()->libraries()->findSyncedRepo(
            repoId, m_services,
            [this, link, repoId, encodedPath](const DaemonReply<DaemonRepo> &found) {
                AccountManager *accounts = m_services->accountManager();
                Account account;
                // Example: a library found and matched to account A gives A. A lookup that failed,
                // or a library matching no account, falls back to the current account.
                if (accounts && found.succeeded())
                    account = accounts->accountForRepo(found.value);
                if (accounts && !account.isValid())
                    account = accounts->currentAccount();
                showLinkDialog(new SharedLinkDialog(account, link, repoId, encodedPath));
            });
}

void MainWindowBuilder::showInternalLinkDialog(const QString &smartLink,
                                               const QString &protocolLink)
{
    // Parentless and freed on close, like the other link dialogs.
    showLinkDialog(new LumivarLinkDialog(smartLink, protocolLink));
}

void MainWindowBuilder::showUploadLinkDialog(const QString &link)
{
    // Parentless and freed on close through showLinkDialog.
    showLinkDialog(new UploadLinkDialog(link));
}
