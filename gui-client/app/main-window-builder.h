/*
 * MainWindowBuilder: the program's windows over the client's services
 * (client-services.h): the MainWindow with its collaborators, built for
 * the controller once the daemon is ready, the file browser windows'
 * collaborators, the sharing area's PrivateShareDialog (modal over the
 * library tree or the file browser window that asked; without a parent for
 * the file-manager extension's share commands), the extension's link
 * dialogs, and the file sync errors: one list polled for the whole client,
 * whose news raise the tray's error state, shown in one window that the
 * tray's "Show file sync errors", a sync-error balloon and the library
 * view open.
 *
 *     // in ClientServices, which owns it:
 *     m_builder = std::make_unique<MainWindowBuilder>(this, shareRequests, avatars);
 *     // in the controller, once the daemon is ready; the controller owns
 *     // the window:
 *     m_mainWindow = services.builder()->createMainWindow(this);
 *
 * It owns what the main window is handed that is not a service (its
 * dialogs, the file browser's hooks, the library rows' sources, the
 * events service, the download dialog's collaborators); every view asks
 * the daemon through the services' one DaemonService. The share dialogs it opens make their
 * requests with the ShareRequestFactory it is given (by default the real requests; tests hand in
 * their own) and show the services' avatars; the dialogs still open go with it. Nothing is made
 * before createMainWindow but what the share dialogs need. GUI thread.
 */
#ifndef TV_CLIENT_MAIN_WINDOW_BUILDER_H
#define TV_CLIENT_MAIN_WINDOW_BUILDER_H

#include "account.h"
#include "file-browser-dialog.h"
#include "main-window.h"

#include <QList>
#include <QPointer>

#include <memory>

class ClientServices;
class CloudBrowserHooks;
struct DownloadRepoCollaborators;
class EventsService;
class LumivarApplet;
class LumivarTrayIcon;
class MainWindowDialogs;
class PrivateShareDialog;
class RepoRowSources;
class RepoTreeView;
class ShareRequestFactory;
class SyncErrorStore;
class SyncErrorsDialog;
class SyncErrorsTableModel;

class MainWindowBuilder
{
public:
    // `services` must outlive this object. Null `shareRequests`: the real
    // requests; else they must outlive this object.
    explicit MainWindowBuilder(ClientServices *services,
                               ShareRequestFactory *shareRequests = nullptr);
    ~MainWindowBuilder();

    // The main window, not shown yet, built with the collaborators of the
    // services and of `applet` (the settings dialog, the style sheets); the
    // caller owns it.
    MainWindow *createMainWindow(LumivarApplet *applet);
    // The window createMainWindow made; null before and once it is gone.
    MainWindow *mainWindow() const { return m_window; }

    // What the download-library dialogs are built with; null before
    // createMainWindow.
    const DownloadRepoCollaborators *downloads() const { return m_downloads.get(); }

    // What the browser windows are built with.
    FileBrowserCollaborators browserCollaborators();

    // The share dialog for folder `path` of library `repoId` (path "/":
    // the whole library), shared with users (`toGroup` false) or groups,
    // opened without a parent and deleted when closed; `repoName` may be
    // empty.
    void showPrivateShareDialog(const Account &account, const QString &repoId,
                                const QString &repoName, const QString &path, bool toGroup);
    // The same dialog run modally over `parent`: the library tree's and the
    // file browser's way.
    void runPrivateShareDialog(const Account &account, const QString &repoId,
                               const QString &repoName, const QString &path, bool toGroup,
                               QWidget *parent);
    // The library tree's share commands run the share dialog over the tree
    // (createMainWindow does this for its tree).
    void connectRepoTreeShares(RepoTreeView *tree);
    // The extension's link dialogs, each opened without a parent, deleted
    // when closed, shown, raised and activated (ExtensionActions has their
    // arguments).
    void showSharedLinkDialog(const QString &link, const QString &repoId,
                              const QString &encodedPath);
    void showInternalLinkDialog(const QString &smartLink, const QString &protocolLink);
    void showUploadLinkDialog(const QString &link);

    // Reloads the sync errors window and shows it (after createMainWindow;
    // the window is made the first time).
    void showSyncErrorsDialog();
    // Null until first shown.
    SyncErrorsDialog *syncErrorsDialog() const { return m_syncErrorsDialog.get(); }

private:
    ClientServices *m_services;
    QPointer<MainWindow> m_window;
    std::unique_ptr<MainWindowDialogs> m_dialogs;
    std::unique_ptr<CloudBrowserHooks> m_browserHooks;
    std::unique_ptr<ShareRequestFactory> m_ownShareRequests;
    ShareRequestFactory *m_shareRequests;
    // Open share dialogs: they use the factory, so they close with it.
    QList<QPointer<PrivateShareDialog>> m_shareDialogs;
    std::unique_ptr<RepoRowSources> m_repoRows;
    std::unique_ptr<EventsService> m_events;
    std::unique_ptr<DownloadRepoCollaborators> m_downloads;
    // The stored sync errors, taken once for the rows, the list and its window.
    SyncErrorStore *m_syncErrorStore = nullptr;
    std::unique_ptr<SyncErrorsTableModel> m_syncErrors;
    std::unique_ptr<SyncErrorsDialog> m_syncErrorsDialog;
    // The tray the window's showing tells; null without one.
    QPointer<LumivarTrayIcon> m_tray;
};

#endif
