/*
 * The rows of the library tree (RepoTreeModel, repo-tree-model.h).
 *
 * The tree has two levels: category rows (RepoCategoryItem: "My
 * Libraries", "Shared with me", ..., and one row per group under "Shared
 * with groups") and library rows under them (RepoItem). The model owns
 * every row; views tell them apart by QStandardItem::type():
 *
 *     if (item->type() == RepoItemType) {
 *         auto *row = static_cast<RepoItem *>(item);
 *         row->repo().name;                 // the server's record
 *         row->localRepo().isValid();       // synced on this computer
 *     }
 *
 * A library row joins the server's record of a library (ServerRepo) with
 * what the daemon last said about it: its LocalRepo (the empty record when
 * it is not synced here), the transfer figures of a running sync, and the
 * download task while the library is being downloaded. The model writes
 * these from its refresh; painting only reads them, so that it never waits
 * on the daemon.
 *
 * Both kinds are selectable and enabled, nothing else; their only data is
 * the display text (the library's or the category's name). GUI thread.
 */
#ifndef TV_CLIENT_REPO_TREE_ITEMS_H
#define TV_CLIENT_REPO_TREE_ITEMS_H

#include "clone-task.h"
#include "local-repo.h"
#include "server-repo.h"

#include <QStandardItem>

#include <memory>

enum RepoTreeItemType {
    RepoItemType = QStandardItem::UserType,
    RepoCategoryType = QStandardItem::UserType + 1,
};

// What a running sync transfers, as read at the last refresh.
struct RepoTransfer
{
    // False: the daemon named no transfer for the library.
    bool known = false;
    int rate = 0;
    int percentage = 0;

    bool operator==(const RepoTransfer &other) const
    {
        return known == other.known && rate == other.rate && percentage == other.percentage;
    }
};

// The running transfer a library's record names: known only while it
// syncs and the daemon named a transfer (its kind).
RepoTransfer transferOf(const LocalRepo &local);

class LumivarRepoBaseItem : public QStandardItem
{
public:
    LumivarRepoBaseItem();

    // The indentation: 0 plain rows, 1 a group category, 2 a library under
    // a group category.
    int level() const { return m_level; }
    void setLevel(int level) { m_level = level; }

private:
    int m_level = 0;
};

class RepoItem : public LumivarRepoBaseItem
{
public:
    // `local`: what the daemon last said of the library (empty: not synced
    // here, or not known yet).
    explicit RepoItem(const ServerRepo &repo, const LocalRepo &local = LocalRepo());
    // The same on a library record that other rows and the model share.
    explicit RepoItem(std::shared_ptr<const ServerRepo> repo, const LocalRepo &local = LocalRepo());

    int type() const override { return RepoItemType; }
    QVariant data(int role = Qt::UserRole + 1) const override;

    const ServerRepo &repo() const { return *m_repo; }
    void setRepo(const ServerRepo &repo) { m_repo = std::make_shared<const ServerRepo>(repo); }
    void setRepo(std::shared_ptr<const ServerRepo> repo) { m_repo = std::move(repo); }
    // What the daemon said of the library; empty records while it said
    // nothing.
    const LocalRepo &localRepo() const;
    void setLocalRepo(const LocalRepo &local);
    const RepoTransfer &transfer() const;
    void setTransfer(const RepoTransfer &transfer);
    const CloneTask &cloneTask() const;
    void setCloneTask(const CloneTask &task);
    // Set when the user just started a sync: the next refresh leaves the
    // row alone, so that "sync initializing" shows until the daemon caught up.
    bool syncNowClicked() const { return m_syncNowClicked; }
    void setSyncNowClicked(bool clicked) { m_syncNowClicked = clicked; }

    // Not synced here and not being downloaded (no task, or one that is
    // canceled, failed or done): the download action applies.
    bool repoDownloadable() const;

private:
    struct DaemonState
    {
        LocalRepo local;
        RepoTransfer transfer;
        CloneTask cloneTask;
    };
    DaemonState &daemonState();

    // Shared: a library shows in more than one category, and the model
    // keeps the list too; the record takes about 400 bytes.
    std::shared_ptr<const ServerRepo> m_repo;
    // Made when the daemon first names the library: most rows of a large
    // list are libraries not synced here, and the records take about half
    // a KiB a row.
    std::unique_ptr<DaemonState> m_daemon;
    bool m_syncNowClicked = false;
};

class RepoCategoryItem : public LumivarRepoBaseItem
{
public:
    // `groupId`: -1 a plain category, 0 "Shared with groups", else the
    // group of a group category.
    RepoCategoryItem(int categoryIndex, const QString &name, int groupId = -1);

    int type() const override { return RepoCategoryType; }
    QVariant data(int role = Qt::UserRole + 1) const override;

    int categoryIndex() const { return m_categoryIndex; }
    const QString &name() const { return m_name; }
    int groupId() const { return m_groupId; }
    bool isGroupsCategory() const { return m_groupId == 0; }

    // The libraries matching the filter: for "Shared with groups" the sum
    // over its group categories; for the others the stored count, or every
    // row while none is stored (-1).
    int matchedReposCount() const;
    void setMatchedReposCount(int count) { m_matchedCount = count; }
    // True while a count for a filter is stored.
    bool hasMatchedCount() const { return m_matchedCount >= 0; }

private:
    int m_categoryIndex;
    QString m_name;
    int m_groupId;
    int m_matchedCount = -1;
};

#endif
