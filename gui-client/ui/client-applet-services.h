/*
 * ClientAppletServices: the AppletServices (shell/applet-services.h) of the
 * client program: its MainWindow, built with its collaborators from the
 * application controller, the file browser's data manager, file-cache
 * store, cached-file watcher and thumbnail service, the sharing area's
 * PrivateShareDialog (modal over the library tree or the file browser
 * window that asked; without a parent for the file-manager extension's
 * share commands), and
 * the file sync errors: one list polled for the whole client, whose news
 * raise the tray's error state, shown in one window that the tray's
 * "Show file sync errors", a sync-error balloon and the library view open.
 *
 * It owns the registry of file browser windows, which follows the account
 * store (an account switched away from or signed out closes its windows),
 * and hands the repository service the file browser's FileBrowserAccess
 * (startDataManager): search hits, starred files, activities and links of
 * the URL scheme open through it. Files reach the desktop through a
 * LocalFileOpener (tests set their own before startDataManager). The
 * extension's link commands open the file browser's link dialogs.
 *
 *     ClientAppletServices services;   // shell/main.cpp
 *     LumivarApplet applet(&services);  // in clientMain
 *
 * It owns the data manager and what the main window is handed that is
 * not the controller's (its dialogs, the file browser's hooks); the
 * window owns its daemon questions. The share dialogs it opens make their
 * requests with the ShareRequestFactory and show the avatars of the
 * AvatarService it is given (by default the real requests and
 * AvatarService::instance(); tests hand in their own); the dialogs still
 * open go with it. It is made before the application object, so the
 * watcher of cached copies (whose file watch and quit hook need that
 * object) is first reached by the start-up calls and createMainWindow,
 * never by the constructor. GUI thread.
 */
#ifndef TV_CLIENT_CLIENT_APPLET_SERVICES_H
#define TV_CLIENT_CLIENT_APPLET_SERVICES_H

#include "applet-services.h"
#include "file-browser-dialog.h"

#include <QList>
#include <QPointer>

#include <memory>

class AvatarService;
class CloudBrowserHooks;
class DataManager;
class DownloadRepoDaemon;
struct DownloadRepoCollaborators;
class LumivarTrayIcon;
class SyncErrorStore;
class SyncErrorsDaemon;
class SyncErrorsDialog;
class SyncErrorsTableModel;
class EventsService;
class FileBrowserAccess;
class FileBrowserManager;
class LocalFileOpener;
class MainWindowDialogs;
class PrivateShareDialog;
class RepoTreeView;
class ShareRequestFactory;
class RepoRowSources;

class ClientAppletServices : public AppletServices
{
public:
    // Null: the real requests, AvatarService::instance() (asked when a
    // dialog opens). Both must outlive this object.
    explicit ClientAppletServices(ShareRequestFactory *shareRequests = nullptr,
                                  AvatarService *avatars = nullptr);
    ~ClientAppletServices() override;

    AppletMainWindow *createMainWindow(LumivarApplet *applet) override;
    void startDataManager() override;
    void startFileCache() override;
    void startCachedFileCleaner() override;
    void startThumbnailService() override;
    void showPrivateShareDialog(const Account &account, const QString &repoId,
                                const QString &repoName, const QString &path,
                                bool toGroup) override;
    // The share dialog for folder `path` of library `repoId`, run modally
    // over `parent`: the library tree's and the file browser's way.
    void runPrivateShareDialog(const Account &account, const QString &repoId,
                               const QString &repoName, const QString &path, bool toGroup,
                               QWidget *parent);
    // The library tree's share commands run the share dialog over the tree
    // (createMainWindow does this for its tree).
    void connectRepoTreeShares(RepoTreeView *tree);
    void showSharedLinkDialog(const QString &link, const QString &repoId,
                              const QString &encodedPath) override;
    void showInternalLinkDialog(const QString &smartLink, const QString &protocolLink) override;
    void showUploadLinkDialog(const QString &link) override;

    DataManager *dataManager() const { return m_dataManager.get(); }
    FileBrowserManager *browserWindows() const { return m_browserWindows.get(); }
    // How files are handed to the desktop; must outlive this object.
    void setLocalFileOpener(LocalFileOpener *opener);

    // Reloads the sync errors window and shows it (after createMainWindow;
    // the window is made the first time).
    void showSyncErrorsDialog();
    // Null until first shown.
    SyncErrorsDialog *syncErrorsDialog() const { return m_syncErrorsDialog.get(); }

private:
    // What the browser windows are built with (the daemon aside).
    FileBrowserCollaborators browserCollaborators() const;

    std::unique_ptr<DataManager> m_dataManager;
    std::unique_ptr<MainWindowDialogs> m_dialogs;
    std::unique_ptr<CloudBrowserHooks> m_browserHooks;
    std::unique_ptr<ShareRequestFactory> m_ownShareRequests;
    ShareRequestFactory *m_shareRequests;
    AvatarService *m_avatars;
    // Open share dialogs: they use the factory, so they close with it.
    QList<QPointer<PrivateShareDialog>> m_shareDialogs;
    std::unique_ptr<RepoRowSources> m_repoRows;
    std::unique_ptr<EventsService> m_events;
    std::unique_ptr<DownloadRepoDaemon> m_downloadDaemon;
    std::unique_ptr<DownloadRepoCollaborators> m_downloads;
    // Destroyed window first, then the list, then its daemon.
    std::unique_ptr<SyncErrorsDaemon> m_syncErrorsDaemon;
    // The stored sync errors, taken once for the rows, the list and its window.
    SyncErrorStore *m_syncErrorStore = nullptr;
    std::unique_ptr<SyncErrorsTableModel> m_syncErrors;
    std::unique_ptr<SyncErrorsDialog> m_syncErrorsDialog;
    // The tray the window's showing tells; null without one.
    QPointer<LumivarTrayIcon> m_tray;
    std::unique_ptr<LocalFileOpener> m_desktop;
    LocalFileOpener *m_opener;
    std::unique_ptr<FileBrowserManager> m_browserWindows;
    std::unique_ptr<FileBrowserAccess> m_browserAccess;
};

#endif
