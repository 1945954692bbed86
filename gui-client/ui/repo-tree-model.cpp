#include "repo-tree-model.h"

#include "account-manager.h"
#include "repo-filter-proxy-model.h"

#include <QAbstractProxyModel>
#include <QSet>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace {

// How many libraries Recently Updated shows.
constexpr int kRecentCount = 10;

RepoItem *repoItem(QStandardItem *item)
{
    return item && item->type() == RepoItemType ? static_cast<RepoItem *>(item) : nullptr;
}

void visitItems(QStandardItem *node, const std::function<void(RepoItem *)> &visit)
{
    for (int row = 0; row < node->rowCount(); ++row) {
        QStandardItem *child = node->child(row);
        if (!child)
            continue;
        if (RepoItem *item = repoItem(child))
            visit(item);
        visitItems(child, visit);
    }
}

} // namespace

RepoTreeModel::RepoTreeModel(RepoTreeDaemon *daemon, AccountManager *accounts, QObject *parent)
    : QStandardItemModel(parent),
      m_daemon(daemon),
      m_accounts(accounts),
      m_refreshTimer(new QTimer(this)),
      m_filter(makeFilterRegExp(QString()))
{
    initialize();
    connect(m_refreshTimer, &QTimer::timeout, this, &RepoTreeModel::refreshLocalRepos);
    m_refreshTimer->start(1000);
}

RepoTreeModel::~RepoTreeModel() = default;

void RepoTreeModel::setTreeView(QTreeView *view)
{
    m_treeView = view;
}

QTreeView *RepoTreeModel::treeView() const
{
    return m_treeView;
}

void RepoTreeModel::clear()
{
    QStandardItemModel::clear();
    m_sharedWithAllOwned.reset();
    // The new categories hold no counts until the next filter text.
    m_filter = makeFilterRegExp(QString());
    initialize();
}

void RepoTreeModel::initialize()
{
    m_recent = new RepoCategoryItem(RecentlyUpdatedIndex, tr("Recently Updated"));
    m_mine = new RepoCategoryItem(MyLibrariesIndex, tr("My Libraries"));
    m_sharedWithMe = new RepoCategoryItem(SharedIndex, tr("Shared with me"));
    m_sharedWithAllOwned = std::make_unique<RepoCategoryItem>(SharedIndex, tr("Shared with all"));
    m_sharedWithAll = m_sharedWithAllOwned.get();
    m_groups = new RepoCategoryItem(GroupsIndex, tr("Shared with groups"), 0);
    m_synced = new RepoCategoryItem(SyncedIndex, tr("Synced Libraries"));
    for (RepoCategoryItem *category : {m_recent, m_mine, m_sharedWithMe, m_groups, m_synced})
        appendRow(category);
    emit categoriesRecreated();
}

RepoCategoryItem *RepoTreeModel::groupCategory(const ServerRepo &repo)
{
    for (int row = 0; row < m_groups->rowCount(); ++row) {
        auto *group = static_cast<RepoCategoryItem *>(m_groups->child(row));
        if (group->groupId() == repo.groupId)
            return group;
    }
    // A category needs a name to be told apart; a reply without one still
    // shows the library.
    const QString name
            = repo.groupName.isEmpty() ? tr("Group %1").arg(repo.groupId) : repo.groupName;
    auto *group = new RepoCategoryItem(GroupsIndex, name, repo.groupId);
    group->setLevel(1);
    m_groups->appendRow(group);
    return group;
}

void RepoTreeModel::placeRepo(PlacedRows &placed, RepoCategoryItem *category,
                              const std::shared_ptr<const ServerRepo> &shared, int level)
{
    const ServerRepo &repo = *shared;
    auto rows = placed.find(category);
    if (rows == placed.end()) {
        rows = placed.insert(category, {});
        for (int row = 0; row < category->rowCount(); ++row) {
            RepoItem *item = repoItem(category->child(row));
            if (item && !rows->contains(item->repo().id))
                rows->insert(item->repo().id, item);
        }
    }
    if (RepoItem *item = rows->value(repo.id)) {
        item->setRepo(shared);
        return;
    }
    const RepoDaemonState state = m_known.value(repo.id);
    auto *item = new RepoItem(shared, state.local);
    item->setTransfer(state.transfer);
    item->setLevel(level);
    category->appendRow(item);
    rows->insert(repo.id, item);
}

void RepoTreeModel::setRepos(const std::vector<ServerRepo> &repos)
{
    clear();
    ++m_generation;

    const QString me = m_accounts ? m_accounts->currentAccount().username : QString();
    QHash<QString, bool> writable;
    for (const ServerRepo &repo : repos) {
        QString permission = repo.permission;
        if (permission == QLatin1String("r") && !me.isEmpty() && repo.owner == me)
            permission = QStringLiteral("rw");
        bool &rw = writable[repo.id];
        rw = rw || permission == QLatin1String("rw");
    }

    m_listed.clear();
    m_listed.reserve(repos.size());
    PlacedRows placed;
    QHash<QString, std::shared_ptr<const ServerRepo>> recent;
    QStringList recentOrder;
    for (const ServerRepo &entry : repos) {
        auto listed = std::make_shared<ServerRepo>(entry);
        listed->readonly = !writable.value(listed->id);
        const std::shared_ptr<const ServerRepo> shared = std::move(listed);
        const ServerRepo &repo = *shared;
        m_listed.push_back(shared);

        const bool group = repo.type == QLatin1String("grepo");
        if (repo.type == QLatin1String("repo")) {
            if (!repo.isSubfolder() && !repo.isVirtual)
                placeRepo(placed, m_mine, shared);
        } else if (repo.type == QLatin1String("srepo")) {
            placeRepo(placed, m_sharedWithMe, shared);
        } else if (group && repo.groupId == 0) {
            if (m_sharedWithAllOwned)
                insertRow(3, m_sharedWithAllOwned.release());
            placeRepo(placed, m_sharedWithAll, shared);
        } else if (group) {
            placeRepo(placed, groupCategory(repo), shared, 2);
        }
        if (repo.isSubfolder() || m_known.contains(repo.id))
            placeRepo(placed, m_synced, shared);

        if (!recent.contains(repo.id))
            recentOrder.append(repo.id);
        if (!recent.contains(repo.id) || !group)
            recent.insert(repo.id, shared);
    }

    // Newest first; equal times keep the list's order.
    std::stable_sort(recentOrder.begin(), recentOrder.end(),
                     [&recent](const QString &a, const QString &b) {
                         return recent[a]->mtime > recent[b]->mtime;
                     });
    for (int i = 0; i < recentOrder.size() && i < kRecentCount; ++i) {
        const std::shared_ptr<const ServerRepo> &repo = recent[recentOrder[i]];
        const RepoDaemonState state = m_known.value(repo->id);
        auto *item = new RepoItem(repo, state.local);
        item->setTransfer(state.transfer);
        m_recent->appendRow(item);
    }

    if (!m_daemon)
        return;
    const quint64 generation = m_generation;
    QPointer<RepoTreeModel> self(this);
    m_daemon->readRepoStates(recentOrder, false, [self, generation](const RepoStatesReply &reply) {
        if (self)
            self->onListStates(generation, reply);
    });
}

void RepoTreeModel::onListStates(quint64 generation, const RepoStatesReply &reply)
{
    if (!reply.answered)
        return;
    if (generation != m_generation) {
        // A newer list is up and has asked the daemon itself; this answer
        // only brings the cache forward.
        for (auto it = reply.repos.cbegin(); it != reply.repos.cend(); ++it)
            m_known.insert(it.key(), it.value());
        return;
    }
    QSet<QString> listed;
    for (const std::shared_ptr<const ServerRepo> &repo : m_listed)
        listed.insert(repo->id);
    for (const QString &id : listed) {
        if (reply.repos.contains(id))
            m_known.insert(id, reply.repos.value(id));
        else
            m_known.remove(id);
    }

    forEachRepoItem([this](RepoItem *item) {
        if (!item->syncNowClicked())
            applyState(item, m_known.value(item->repo().id));
    });

    // The list was placed from what the daemon said before it: a library
    // unsynced since then leaves Synced Libraries now.
    for (int row = m_synced->rowCount() - 1; row >= 0; --row) {
        RepoItem *item = repoItem(m_synced->child(row));
        if (item && !item->repo().isSubfolder() && !m_known.contains(item->repo().id))
            m_synced->removeRow(row);
    }

    QSet<QString> marked;
    std::vector<ReadonlyMark> marks;
    PlacedRows placed;
    for (const std::shared_ptr<const ServerRepo> &shared : m_listed) {
        const ServerRepo &repo = *shared;
        if (!m_known.contains(repo.id))
            continue;
        placeRepo(placed, m_synced, shared);
        if (marked.contains(repo.id))
            continue;
        marked.insert(repo.id);
        ReadonlyMark mark;
        mark.repoId = repo.id;
        mark.name = repo.name;
        mark.readonly = repo.readonly;
        mark.permission = repo.permission;
        marks.push_back(mark);
    }
    countMatches();
    m_daemon->updateReadonlyProperties(marks);
}

void RepoTreeModel::applyState(RepoItem *item, const RepoDaemonState &state)
{
    if (sameLocalRepoState(item->localRepo(), state.local) && item->transfer() == state.transfer)
        return;
    const bool wasSynced = item->localRepo().isValid();
    item->setLocalRepo(state.local);
    item->setTransfer(state.transfer);
    const QModelIndex index = item->index();
    emit dataChanged(index, index);
    emit repoStatusChanged(index);
    if (wasSynced != state.local.isValid())
        announceCounts(item);
}

void RepoTreeModel::announceCounts(QStandardItem *row)
{
    // The category rows read their counts when painted: each above the row
    // must be painted again (a group's, then Shared with groups').
    for (QStandardItem *category = row->parent(); category; category = category->parent()) {
        const QModelIndex index = category->index();
        emit dataChanged(index, index);
    }
}

bool RepoTreeModel::categoryExpanded(const QStandardItem *category) const
{
    if (!m_treeView || !category)
        return false;
    const QModelIndex shown = viewIndex(category->index());
    return shown.isValid() && m_treeView->isExpanded(shown);
}

QModelIndex RepoTreeModel::viewIndex(const QModelIndex &source) const
{
    if (!m_treeView)
        return QModelIndex();
    QAbstractItemModel *shown = m_treeView->model();
    if (shown == this)
        return source;
    auto *proxy = qobject_cast<QAbstractProxyModel *>(shown);
    if (proxy && proxy->sourceModel() == this)
        return proxy->mapFromSource(source);
    return QModelIndex();
}

void RepoTreeModel::forEachRepoItem(const std::function<void(RepoItem *)> &visit) const
{
    visitItems(invisibleRootItem(), visit);
}

void RepoTreeModel::refreshLocalRepos()
{
    if (!m_daemon || !m_treeView || !m_treeView->window()->isVisible() || m_tickOut)
        return;
    std::vector<QPersistentModelIndex> rows;
    QStringList ids;
    QSet<QString> asked;
    forEachRepoItem([&](RepoItem *item) {
        if (!categoryExpanded(item->parent()))
            return;
        if (item->syncNowClicked()) {
            item->setSyncNowClicked(false);
            return;
        }
        rows.emplace_back(item->index());
        if (!asked.contains(item->repo().id)) {
            asked.insert(item->repo().id);
            ids.append(item->repo().id);
        }
    });
    if (rows.empty())
        return;
    m_tickOut = true;
    // Kept here rather than in the answer's callback, which the call thread
    // also holds: persistent indexes belong to the GUI thread.
    m_tickRows = std::move(rows);
    QPointer<RepoTreeModel> self(this);
    m_daemon->readRepoStates(ids, true, [self](const RepoStatesReply &reply) {
        if (self)
            self->onTickStates(reply);
    });
}

void RepoTreeModel::onTickStates(const RepoStatesReply &reply)
{
    m_tickOut = false;
    const std::vector<QPersistentModelIndex> rows = std::move(m_tickRows);
    m_tickRows.clear();
    if (!reply.answered)
        return;
    for (const QPersistentModelIndex &index : rows) {
        RepoItem *item = index.isValid() ? repoItem(itemFromIndex(index)) : nullptr;
        // Gone with a new list, or the user started a sync since the round
        // was asked for.
        if (!item || item->syncNowClicked())
            continue;
        const QString id = item->repo().id;
        const RepoDaemonState state = reply.repos.value(id);
        if (state.local.isValid())
            m_known.insert(id, state);
        else
            m_known.remove(id);
        applyState(item, state);
        item->setCloneTask(CloneTask());
        if (state.local.isValid())
            continue;
        for (const CloneTask &task : reply.cloneTasks) {
            if (task.repoId != id)
                continue;
            item->setCloneTask(task);
            const QModelIndex changed = item->index();
            emit dataChanged(changed, changed);
            emit repoStatusChanged(changed);
        }
    }
}

void RepoTreeModel::updateRepoItemAfterSyncNow(const QString &repoId)
{
    forEachRepoItem([this, &repoId](RepoItem *item) {
        if (!item->localRepo().isValid() || item->localRepo().id != repoId)
            return;
        LocalRepo local = item->localRepo();
        local.syncState = LocalRepo::SyncStateSyncing;
        local.syncStateStr = tr("sync initializing");
        item->setLocalRepo(local);
        item->setSyncNowClicked(true);
        // The row must show the new text now, not at the next repaint.
        const QModelIndex index = item->index();
        emit dataChanged(index, index);
    });
}

void RepoTreeModel::onFilterTextChanged(const QString &text)
{
    m_filter = makeFilterRegExp(text);
    countMatches();
}

void RepoTreeModel::countMatches()
{
    // Without a filter no count is stored: a category then counts the rows
    // it holds, also those the daemon's answer adds later.
    const bool filtering = !m_filter.pattern().isEmpty();
    for (int row = 0; row < rowCount(); ++row) {
        QStandardItem *top = item(row);
        if (!top || top->type() != RepoCategoryType)
            continue;
        auto *category = static_cast<RepoCategoryItem *>(top);
        if (category->isGroupsCategory())
            continue;
        int matched = -1;
        if (filtering) {
            matched = 0;
            for (int i = 0; i < category->rowCount(); ++i) {
                RepoItem *item = repoItem(category->child(i));
                if (item && m_filter.match(item->repo().name).hasMatch())
                    ++matched;
            }
        }
        const int stored = category->hasMatchedCount() ? category->matchedReposCount() : -1;
        if (stored == matched)
            continue;
        category->setMatchedReposCount(matched);
        const QModelIndex index = category->index();
        emit dataChanged(index, index);
    }
}

RepoTreeModel::CategoryCounts RepoTreeModel::categoryCounts(const RepoCategoryItem *category) const
{
    CategoryCounts counts;
    if (!category)
        return counts;
    counts.total = category->matchedReposCount();
    const bool filtered = !category->isGroupsCategory() && category->hasMatchedCount();
    for (int row = 0; row < category->rowCount(); ++row) {
        QStandardItem *child = category->child(row);
        if (!child)
            continue;
        if (child->type() == RepoCategoryType) {
            for (int i = 0; i < child->rowCount(); ++i) {
                RepoItem *item = repoItem(child->child(i));
                if (item && item->localRepo().isValid())
                    ++counts.synced;
            }
            continue;
        }
        RepoItem *item = repoItem(child);
        if (!item || !item->localRepo().isValid())
            continue;
        if (!filtered || m_filter.match(item->repo().name).hasMatch())
            ++counts.synced;
    }
    return counts;
}
