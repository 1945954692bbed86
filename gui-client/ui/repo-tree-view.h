/*
 * RepoTreeView: the library tree of the Libraries tab, where the user acts
 * on one library. The tab gives it the RepoFilterProxyModel over the
 * RepoTreeModel and the RepoItemDelegate.
 *
 *     auto *view = new RepoTreeView(collaborators, tab);
 *     view->setModel(proxy);
 *     view->setItemDelegate(new RepoItemDelegate(view, rows));
 *     connect(model, &RepoTreeModel::categoriesRecreated, view,
 *             &RepoTreeView::restoreExpandedCategries);
 *     connect(view, &RepoTreeView::downloadRepoRequested, ...);   // and the other requests
 *
 * The context menu of a library row offers, by the row's state: opening
 * the local folder, syncing, the library on the web and in the cloud file
 * browser, leaving a share, sharing (the owner on a professional server),
 * automatic sync, sync now, the sync interval, details, cancelling a
 * download, unsync, resync and the library's sync errors. A double click
 * opens the local folder of a synced library, else the file browser. One
 * local file dropped on a library row is copied into the root of its
 * folder when the library is synced here, else uploaded. A click on a
 * category row folds or unfolds it; the unfolded categories are
 * kept per account in the settings (group "RepoTreeView").
 *
 * The menu is built from what the model's last refresh stored in the row,
 * and the row is read afresh from the daemon service (getLocalRepo) at
 * every selection, show and menu, and again whenever the model changes it.
 * Commands go to the daemon through the DaemonService, never waiting on it,
 * and then ask the service for a refresh; a command the daemon refuses is
 * shown and leaves the row as the daemon has it. What the view cannot
 * open itself (the download-library dialog, the file browser, the share
 * dialog, the sync-errors dialog) it asks for with a signal; the download
 * of a resync runs through MainWindowDialogs::runResyncDownload. GUI
 * thread.
 */
#ifndef TV_CLIENT_REPO_TREE_VIEW_H
#define TV_CLIENT_REPO_TREE_VIEW_H

#include "account.h"
#include "api-error.h"
#include "local-repo.h"
#include "main-window-collaborators.h"
#include "server-repo.h"

#include <QPersistentModelIndex>
#include <QSet>
#include <QTreeView>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QStandardItem;
class RepoItem;
class RepoRowSources;
class RepoTreeModel;

class RepoTreeView : public QTreeView
{
    Q_OBJECT

public:
    // Every collaborator but the library rows must be set; they must
    // outlive the view.
    explicit RepoTreeView(const MainWindowCollaborators &collaborators, QWidget *parent = nullptr);
    ~RepoTreeView() override;

    // The library or category row behind a view index; null for others.
    QStandardItem *getItem(const QModelIndex &index) const;
    // Folds and unfolds the categories as remembered for the account.
    void restoreExpandedCategries();
    // Expand or collapse a row; `remember`: a category's name joins or
    // leaves the remembered set.
    void expandIndex(const QModelIndex &index, bool remember);
    void collapseIndex(const QModelIndex &index, bool remember);
    // The actions as the selected row allows them; the row is read afresh
    // from the daemon and the actions follow its answer.
    void updateRepoActions();
    // A new menu for the library row (the caller owns it).
    QMenu *prepareContextMenu(RepoItem *item);

    // Drops: one local regular file onto a library row. The row under
    // the drag (more than 2 pixels inside it) is the drop target.
    static bool isInDropArea(const QPoint &pos, const QRect &rect);
    QModelIndex dropTarget() const;
    void setDropTarget(const QModelIndex &index);
    // A library synced here gets the file copied into its folder's root
    // (a temporary file first, which replaces the old one only once it is
    // complete); any other is asked to upload it (uploadFileRequested).
    // A copy still running at stopFileCopies stops between two blocks,
    // leaving the old file, and reports nothing.
    void uploadOrCopyFile(const ServerRepo &repo, const QString &localPath);
    // Stops the copies running and those still to come, for good: the
    // application's quit (the controller's quit hook), since the copies
    // run on Qt's global pool, which the application waits for on its way
    // out.
    void stopFileCopies();

    // The names of the categories left unfolded.
    const QSet<QString> &expandedCategories() const { return m_expanded; }
    // The library the row actions act on: the row last selected.
    const ServerRepo &selectedRepo() const { return m_selectedRepo; }
    // How local folders and web pages are opened (default: the desktop's
    // handler); tests record them.
    void setUrlOpener(std::function<bool(const QUrl &)> opener);

    // The actions, for the menu's tests.
    QAction *openLocalFolderAction() const { return m_openLocalFolder; }
    QAction *syncRepoAction() const { return m_syncRepo; }
    QAction *leaveShareAction() const { return m_unshare; }
    QAction *toggleAutoSyncAction() const { return m_toggleAutoSync; }
    QAction *syncNowAction() const { return m_syncNow; }
    QAction *syncIntervalAction() const { return m_syncInterval; }
    QAction *cancelDownloadAction() const { return m_cancelDownload; }
    QAction *unsyncAction() const { return m_unsync; }
    QAction *resyncAction() const { return m_resync; }
    QAction *showSyncErrorsAction() const { return m_showSyncErrors; }
    QAction *discardSyncErrorsAction() const { return m_discardSyncErrors; }

signals:
    // Emitted when the user asked to sync a library that is not synced here
    // (the download-library dialog).
    void downloadRepoRequested(const Account &account, const ServerRepo &repo);
    // Emitted when the user asked for the library in the cloud file browser.
    void openInFileBrowserRequested(const Account &account, const ServerRepo &repo,
                                    const QString &path);
    // Emitted when the owner asked to share the library with users, or
    // with groups (`toGroup`).
    void shareRepoRequested(const Account &account, const ServerRepo &repo, bool toGroup);
    // Emitted when the user asked for the sync-errors dialog.
    void syncErrorsRequested();
    // Emitted when a file was dropped on a library not synced here: it is
    // to be uploaded into the library's root folder.
    void uploadFileRequested(const Account &account, const ServerRepo &repo,
                             const QString &localPath);
    // Emitted when a file was dropped on a library the user may only read:
    // the library's root folder is to be checked, and uploadOrCopyFile
    // called when it may be written.
    void rootPermissionCheckRequested(const Account &account, const ServerRepo &repo,
                                      const QString &localPath);
    // Emitted when the copy of a dropped file into a synced library's
    // folder ended (`ok` false: the warning was shown, the old file kept).
    void fileCopyFinished(bool ok, const QString &target);

public slots:
    void downloadRepo();
    void showRepoDetail();
    void openLocalFolder();
    void viewRepoOnWeb();
    void shareRepoToUser();
    void shareRepoToGroup();
    void unshareRepo();
    void onUnshareSuccess();
    void onUnshareFailed(const ApiError &error);
    void openInFileBrowser();
    void onItemClicked(const QModelIndex &index);
    void onItemDoubleClicked(const QModelIndex &index);
    void toggleRepoAutoSync();
    void unsyncRepo();
    void syncRepoImmediately();
    void cancelDownload();
    void loadExpandedCategries();
    void saveExpandedCategries();
    void resyncRepo();
    void setRepoSyncInterval();
    void viewRepoSyncErrors();
    void discardRepoSyncErrors();
    void copyFileFailed();
    // The model changed the row (a source index): the actions follow it
    // when it is the selected one.
    void onRepoStatusChanged(const QModelIndex &sourceIndex);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void selectionChanged(const QItemSelection &selected,
                          const QItemSelection &deselected) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QAction *makeAction(const QString &text, const QString &icon, const QString &tip,
                        void (RepoTreeView::*slot)());
    RepoTreeModel *treeModel() const;
    // The library row selected now; null when none.
    RepoItem *selectedItem() const;
    // The actions by the row's stored records (no daemon call).
    void applyActionStates(RepoItem *item);
    void disableRowActions();
    // Reads the selected row afresh from the daemon.
    void readSelectedRow(const QModelIndex &sourceIndex);
    // The library of the triggering synced-library action.
    LocalRepo actionRepo() const;
    // Stops syncing the library; a failure is shown.
    void removeLocalRepo(const LocalRepo &repo);
    // The sync interval dialog, starting at `old` seconds.
    void askSyncInterval(const LocalRepo &repo, int old);
    void openLocalPath(const QString &path);
    QString settingsKey() const;
    void setCategoryExpanded(const QModelIndex &index, bool expanded, bool remember);
    void copyIntoWorktree(const LocalRepo &local, const QString &localPath);

    MainWindowCollaborators m_c;
    std::unique_ptr<RepoRowSources> m_ownRows;
    QSet<QString> m_expanded;
    ServerRepo m_selectedRepo;
    std::function<bool(const QUrl &)> m_openUrl;
    QPersistentModelIndex m_dropTarget;
    // Raised by stopFileCopies: the running copies stop.
    std::shared_ptr<std::atomic_bool> m_stopCopies = std::make_shared<std::atomic_bool>(false);
    // Counts the fresh reads, so that only the last one is applied.
    quint64 m_readGeneration = 0;
    // A refresh of the rows is due on the next turn of the event loop.
    bool m_rowsRefreshDue = false;

    QAction *m_openLocalFolder;
    QAction *m_syncRepo;
    QAction *m_viewOnWeb;
    QAction *m_openInFileBrowser;
    QAction *m_unshare;
    QAction *m_shareToUser;
    QAction *m_shareToGroup;
    QAction *m_toggleAutoSync;
    QAction *m_syncNow;
    QAction *m_syncInterval;
    QAction *m_showDetail;
    QAction *m_cancelDownload;
    QAction *m_unsync;
    QAction *m_resync;
    QAction *m_showSyncErrors;
    QAction *m_discardSyncErrors;
};

#endif
