/*
 * RepoTreeModel: the current account's libraries as the library tree
 * shows them: category rows with library rows under them
 * (repo-tree-items.h), built from the server's list and joined with what
 * the sync daemon says of each library.
 *
 * After construction the top-level rows are Recently Updated, My
 * Libraries, Shared with me, Shared with groups and Synced Libraries;
 * "Shared with all" joins as row 3 with its first library, and each group
 * becomes a category under Shared with groups with its first library.
 *
 *     auto *model = new RepoTreeModel(daemonService, accounts, tab);
 *     model->setTreeView(view);            // before the first tick
 *     proxy->setSourceModel(model);
 *     view->setModel(proxy);
 *     connect(model, &RepoTreeModel::categoriesRecreated, view, ...restore expansion...);
 *     model->setRepos(serverList);         // each new list from the server
 *     model->onFilterTextChanged(text);    // the search text as typed
 *
 * Placement, for each entry of a list (after the permissions of all
 * entries of one library are merged: "rw" wins, and the account's own
 * libraries listed "r" count as "rw"): the user's own libraries ("repo",
 * neither virtual nor a synced sub-folder) under My Libraries, "srepo"
 * under Shared with me, group libraries of group 0 under Shared with all,
 * other group libraries under their group; entries of any other kind get
 * no category of their own. A synced sub-folder library, or one the daemon
 * syncs, also goes under Synced Libraries. Recently Updated holds the 10
 * libraries with the newest modification time, each once. A library gets
 * one row per category at most.
 *
 * What the daemon says comes from the DaemonService handed in, never
 * waited for. A new list is built at once from what the daemon said last
 * (the service's read model), and the daemon's list, asked for it
 * (listLocalRepos), then fills in every row's state and the libraries
 * synced here, takes out of Synced Libraries those it no longer syncs, and
 * brings the daemon's read-only marks in line with the server's
 * permissions; an answer for an older list, or none, changes nothing.
 * While the tree view's window is visible and a category holding libraries
 * is unfolded, the model follows the service's Libraries and CloneTasks
 * feeds (every 1000 ms), wanting the states of the unfolded rows'
 * libraries only: what the rounds read goes into the rows of unfolded
 * categories (with the download tasks of libraries not synced here), and
 * folded categories keep what the list's answer gave them. A folded or
 * hidden tree asks nothing. Each changed row is announced with dataChanged
 * and then repoStatusChanged.
 *
 * GUI thread.
 */
#ifndef TV_CLIENT_REPO_TREE_MODEL_H
#define TV_CLIENT_REPO_TREE_MODEL_H

#include "repo-tree-items.h"
#include "server-repo.h"

#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QStandardItemModel>

#include <functional>
#include <memory>
#include <vector>

class AccountManager;
class DaemonService;
class QTreeView;

class RepoTreeModel : public QStandardItemModel
{
    Q_OBJECT

public:
    // Category indexes: they order the categories, and 3 (shared by a user
    // or with all) makes the rows name their owner.
    enum CategoryIndex {
        RecentlyUpdatedIndex = 0,
        MyLibrariesIndex = 1,
        SharedIndex = 3,
        GroupsIndex = 5,
        SyncedIndex = 6,
    };

    // `daemon` and `accounts` (whose current account owns the list) must
    // outlive the model; `accounts` may be null (no library counts as the
    // user's own), and so may `daemon` (nothing is synced).
    RepoTreeModel(DaemonService *daemon, AccountManager *accounts, QObject *parent = nullptr);
    ~RepoTreeModel() override;

    // The view that shows this model, directly or through one proxy model;
    // it decides which categories are expanded and whether the tree is seen
    // (without one the model asks nothing).
    void setTreeView(QTreeView *view);
    QTreeView *treeView() const;

    // Replaces the whole tree with one built from `repos`.
    void setRepos(const std::vector<ServerRepo> &repos);
    // Counts the libraries matching the filter text in each top-level
    // category but Shared with groups (whose groups count all their rows);
    // an empty filter stores no count, so each category counts its rows.
    void onFilterTextChanged(const QString &text);
    // The user started a sync of `repoId`: its rows read "sync initializing"
    // and are left alone for the next refresh interval.
    void updateRepoItemAfterSyncNow(const QString &repoId);

    // Height of a category row as last painted (the delegate writes it).
    int categoryRowHeight() const { return m_categoryRowHeight; }
    void setCategoryRowHeight(int height) { m_categoryRowHeight = height; }

    RepoCategoryItem *recentlyUpdatedCategory() const { return m_recent; }
    RepoCategoryItem *myLibrariesCategory() const { return m_mine; }
    RepoCategoryItem *sharedWithMeCategory() const { return m_sharedWithMe; }
    // Not in the tree until its first library is placed.
    RepoCategoryItem *sharedWithAllCategory() const { return m_sharedWithAll; }
    RepoCategoryItem *sharedWithGroupsCategory() const { return m_groups; }
    RepoCategoryItem *syncedCategory() const { return m_synced; }

    struct CategoryCounts
    {
        int synced = 0;
        int total = 0;
    };
    // What a category row reads as "synced/total": the libraries synced here
    // among those counted in its total (the filter's matches while a count
    // is stored, else all; the rows of its group categories for Shared with
    // groups).
    CategoryCounts categoryCounts(const RepoCategoryItem *category) const;

    // Every library row, depth first, in row order.
    void forEachRepoItem(const std::function<void(RepoItem *)> &visit) const;
    // `source` as an index of the tree view's model (invalid without a view).
    QModelIndex viewIndex(const QModelIndex &source) const;

    // The libraries whose states the tree shows: those of the rows of
    // unfolded categories, while the view's window is visible (else none).
    QStringList shownRepoIds() const;

signals:
    // Emitted right after dataChanged when the refresh replaced a library
    // row's local record or download task.
    void repoStatusChanged(const QModelIndex &index);
    // Emitted when the categories were made anew (each new list): the view
    // restores the expanded state it remembers for them.
    void categoriesRecreated();

public slots:
    // A refresh round now, when the tree shows any library (an unfolded
    // category, for one).
    void refreshLocalRepos();

private:
    void clear();
    void initialize();
    RepoCategoryItem *groupCategory(const ServerRepo &repo);
    // The library rows of each category by library id, filled from a
    // category's rows the first time placeRepo meets it: one list places
    // each library in constant time rather than by a scan of its category.
    using PlacedRows = QHash<RepoCategoryItem *, QHash<QString, RepoItem *>>;
    void placeRepo(PlacedRows &placed, RepoCategoryItem *category,
                   const std::shared_ptr<const ServerRepo> &repo, int level = 0);
    bool categoryExpanded(const QStandardItem *category) const;
    // Stores `local` (invalid: not synced here) into the row; announces a
    // change (to the categories above it too when the row became synced or
    // stopped being so).
    void applyState(RepoItem *item, const LocalRepo &local);
    // The row's download task from the service's list (none while synced).
    void applyCloneTask(RepoItem *item);
    // dataChanged for every category row above `row`: their counts changed.
    void announceCounts(QStandardItem *row);
    // Stores the filter's matches in the top-level categories (none without
    // a filter) and announces the categories whose count changed.
    void countMatches();
    // The daemon's list for the list shown: every row, Synced Libraries,
    // the read-only marks.
    void onListAnswer();
    // The service's news: the states of `repoIds` (all when empty) and the
    // download tasks, into the rows shown.
    void onLibrariesChanged(const QStringList &repoIds);
    void onCloneTasksChanged();
    // The rows of unfolded categories, while the view's window is visible.
    void forEachShownRow(const std::function<void(RepoItem *)> &visit) const;
    // Synced Libraries holds the listed libraries that are sub-folders or
    // synced here; false when it did not change.
    bool updateSyncedCategory();
    // Brings the daemon's read-only mark of each listed library synced here
    // in line with the server's permission.
    void markReadonly();
    void endSyncNow(const QString &repoId);
    LocalRepo localOf(const QString &repoId) const;

    DaemonService *m_daemon;
    AccountManager *m_accounts;
    int m_categoryRowHeight = 0;
    RepoCategoryItem *m_recent = nullptr;
    RepoCategoryItem *m_mine = nullptr;
    RepoCategoryItem *m_sharedWithMe = nullptr;
    RepoCategoryItem *m_sharedWithAll = nullptr;
    // Owns Shared with all while it is not in the tree.
    std::unique_ptr<RepoCategoryItem> m_sharedWithAllOwned;
    RepoCategoryItem *m_groups = nullptr;
    RepoCategoryItem *m_synced = nullptr;
    QPointer<QTreeView> m_treeView;

    // The entries of the last list, with their merged permissions (shared
    // with the rows that show them).
    std::vector<std::shared_ptr<const ServerRepo>> m_listed;
    QRegularExpression m_filter;
    // Counts the lists, so that a late answer for an older list fills in no
    // rows of a newer one.
    quint64 m_generation = 0;
};

#endif
