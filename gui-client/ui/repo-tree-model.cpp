#include "repo-tree-model.h"

#include "account-manager.h"
#include "daemon-service.h"
#include "repo-filter-proxy-model.h"

#include <QAbstractProxyModel>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace {

// How many libraries Recently Updated shows.
constexpr int kRecentCount = 10;
// How often the rows are refreshed while shown.
constexpr int kRefreshIntervalMs = 1000;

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

RepoTreeModel::RepoTreeModel(DaemonService *daemon, AccountManager *accounts, QObject *parent)
    : QStandardItemModel(parent),
      m_daemon(daemon),
      m_accounts(accounts),
      m_filter(makeFilterRegExp(QString()))
{
    initialize();
    if (!m_daemon)
        return;
    // A tree nobody sees, or whose categories are all folded, asks nothing.
    auto shown = [this] {
        return !shownRepoIds().isEmpty();
    };
    m_daemon->followLibraries(
            this, [this] { return shownRepoIds(); }, kRefreshIntervalMs, shown);
    m_daemon->follow(DaemonService::Feed::CloneTasks, this, kRefreshIntervalMs, shown);
    connect(m_daemon, &DaemonService::librariesChanged, this, &RepoTreeModel::onLibrariesChanged);
    connect(m_daemon, &DaemonService::cloneTasksChanged, this, &RepoTreeModel::onCloneTasksChanged);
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
    const LocalRepo local = localOf(repo.id);
    auto *item = new RepoItem(shared, local);
    item->setTransfer(transferOf(local));
    applyCloneTask(item);
    item->setLevel(level);
    category->appendRow(item);
    rows->insert(repo.id, item);
}

void RepoTreeModel::setRepos(const std::vector<ServerRepo> &repos)
{
    clear();
    const quint64 generation = ++m_generation;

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
        if (repo.isSubfolder() || localOf(repo.id).isValid())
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
        const LocalRepo local = localOf(repo->id);
        auto *item = new RepoItem(repo, local);
        item->setTransfer(transferOf(local));
        applyCloneTask(item);
        m_recent->appendRow(item);
    }

    // The rows show what the daemon said last; its list, asked now, fills
    // them in (the service's read model follows it too).
    if (!m_daemon)
        return;
    m_daemon->listLocalRepos(this,
                             [this, generation](const DaemonReply<std::vector<LocalRepo>> &reply) {
                                 // A newer list has asked for itself; an unanswered one
                                 // changes nothing.
                                 if (generation == m_generation && reply.succeeded())
                                     onListAnswer();
                             });
    // The unfolded rows' states, with the round that is due (or now).
    refreshLocalRepos();
}

void RepoTreeModel::onListAnswer()
{
    forEachRepoItem([this](RepoItem *item) {
        if (!item->syncNowClicked())
            applyState(item, localOf(item->repo().id));
    });
    if (updateSyncedCategory()) {
        const QModelIndex index = m_synced->index();
        emit dataChanged(index, index);
    }
    countMatches();
    markReadonly();
}

LocalRepo RepoTreeModel::localOf(const QString &repoId) const
{
    return m_daemon ? m_daemon->localRepo(repoId) : LocalRepo();
}

void RepoTreeModel::onLibrariesChanged(const QStringList &repoIds)
{
    const QSet<QString> changed(repoIds.cbegin(), repoIds.cend());
    // The rows shown take what a round read; folded categories keep what
    // the list's answer gave them.
    forEachShownRow([&](RepoItem *item) {
        if (!changed.isEmpty() && !changed.contains(item->repo().id))
            return;
        // A row whose sync the user just started keeps "sync initializing".
        if (item->syncNowClicked())
            return;
        applyState(item, localOf(item->repo().id));
        // A library synced now shows no download task any more.
        applyCloneTask(item);
    });
}

void RepoTreeModel::onCloneTasksChanged()
{
    forEachShownRow([this](RepoItem *item) { applyCloneTask(item); });
}

void RepoTreeModel::forEachShownRow(const std::function<void(RepoItem *)> &visit) const
{
    if (!m_treeView || !m_treeView->window()->isVisible())
        return;
    // The rows of each unfolded category (Shared with groups holds the
    // group categories, each unfolded or not on its own).
    std::function<void(const QStandardItem *)> walk = [&](const QStandardItem *node) {
        const bool shown = node != invisibleRootItem() && categoryExpanded(node);
        for (int row = 0; row < node->rowCount(); ++row) {
            QStandardItem *child = node->child(row);
            if (child && child->type() == RepoCategoryType)
                walk(child);
            else if (RepoItem *item = repoItem(child); item && shown)
                visit(item);
        }
    };
    walk(invisibleRootItem());
}

void RepoTreeModel::applyCloneTask(RepoItem *item)
{
    CloneTask task;
    if (m_daemon && !item->localRepo().isValid()) {
        for (const CloneTask &candidate : m_daemon->cloneTasks()) {
            if (candidate.repoId == item->repo().id)
                task = candidate;
        }
    }
    if (sameCloneTask(task, item->cloneTask()))
        return;
    item->setCloneTask(task);
    // Rows not in the model yet are announced by their insertion.
    if (!item->model())
        return;
    const QModelIndex index = item->index();
    emit dataChanged(index, index);
    emit repoStatusChanged(index);
}

bool RepoTreeModel::updateSyncedCategory()
{
    bool changed = false;
    // A library unsynced since the list leaves; a sub-folder library stays,
    // it is synced as a folder of its parent.
    for (int row = m_synced->rowCount() - 1; row >= 0; --row) {
        RepoItem *item = repoItem(m_synced->child(row));
        if (item && !item->repo().isSubfolder() && !localOf(item->repo().id).isValid()) {
            m_synced->removeRow(row);
            changed = true;
        }
    }
    // A library the daemon began to sync after the list joins at once; one
    // listed twice keeps one row, of its last entry, as the list placed it.
    const int before = m_synced->rowCount();
    PlacedRows placed;
    for (const std::shared_ptr<const ServerRepo> &repo : m_listed) {
        if (localOf(repo->id).isValid())
            placeRepo(placed, m_synced, repo);
    }
    return changed || m_synced->rowCount() != before;
}

void RepoTreeModel::markReadonly()
{
    static const QString key = QStringLiteral("is-readonly");
    QSet<QString> marked;
    for (const std::shared_ptr<const ServerRepo> &shared : m_listed) {
        const ServerRepo repo = *shared;
        if (marked.contains(repo.id) || !localOf(repo.id).isValid())
            continue;
        marked.insert(repo.id);
        m_daemon->getRepoProperty(
                repo.id, key, this, [this, repo](const DaemonReply<QString> &read) {
                    if (!read.succeeded() || (read.value == QLatin1String("true")) == repo.readonly)
                        return;
                    const QString wanted
                            = repo.readonly ? QStringLiteral("true") : QStringLiteral("false");
                    qWarning("repo %s %s permission changed to %s", qUtf8Printable(repo.id),
                             qUtf8Printable(repo.name.left(40)), qUtf8Printable(repo.permission));
                    m_daemon->setRepoProperty(
                            repo.id, key, wanted, this, [repo, wanted](const DaemonAnswer &set) {
                                if (!set.succeeded())
                                    qWarning("failed to set is-readonly of repo %s to %s",
                                             qUtf8Printable(repo.id), qUtf8Printable(wanted));
                            });
                });
    }
}

void RepoTreeModel::applyState(RepoItem *item, const LocalRepo &local)
{
    const RepoTransfer transfer = transferOf(local);
    if (sameLocalRepoState(item->localRepo(), local) && item->transfer() == transfer)
        return;
    const bool wasSynced = item->localRepo().isValid();
    item->setLocalRepo(local);
    item->setTransfer(transfer);
    const QModelIndex index = item->index();
    emit dataChanged(index, index);
    emit repoStatusChanged(index);
    if (wasSynced != local.isValid())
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

QStringList RepoTreeModel::shownRepoIds() const
{
    QStringList ids;
    QSet<QString> seen;
    forEachShownRow([&](RepoItem *item) {
        if (!seen.contains(item->repo().id)) {
            seen.insert(item->repo().id);
            ids.append(item->repo().id);
        }
    });
    return ids;
}

void RepoTreeModel::refreshLocalRepos()
{
    if (!m_daemon || shownRepoIds().isEmpty())
        return;
    // Rows just unfolded show what was read last at once (a round that
    // changes nothing announces nothing); the round brings them up to date.
    onLibrariesChanged({});
    onCloneTasksChanged();
    m_daemon->refreshNow(DaemonService::Feed::Libraries);
    m_daemon->refreshNow(DaemonService::Feed::CloneTasks);
}

void RepoTreeModel::updateRepoItemAfterSyncNow(const QString &repoId)
{
    bool marked = false;
    forEachRepoItem([this, &repoId, &marked](RepoItem *item) {
        if (!item->localRepo().isValid() || item->localRepo().id != repoId)
            return;
        LocalRepo local = item->localRepo();
        local.syncState = LocalRepo::SyncStateSyncing;
        local.syncStateStr = tr("sync initializing");
        item->setLocalRepo(local);
        item->setSyncNowClicked(true);
        marked = true;
        // The row must show the new text now, not at the next repaint.
        const QModelIndex index = item->index();
        emit dataChanged(index, index);
    });
    // The daemon may not have started the sync when the next round reads
    // it: the rows take its state again one interval later (those shown).
    if (marked)
        QTimer::singleShot(kRefreshIntervalMs, this, [this, repoId] { endSyncNow(repoId); });
}

void RepoTreeModel::endSyncNow(const QString &repoId)
{
    forEachRepoItem([&repoId](RepoItem *item) {
        if (item->repo().id == repoId)
            item->setSyncNowClicked(false);
    });
    forEachShownRow([this, &repoId](RepoItem *item) {
        if (item->repo().id == repoId)
            applyState(item, localOf(repoId));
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
