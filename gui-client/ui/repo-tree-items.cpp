/*
 * Builds the rows of the library tree. A RepoItem shares its ServerRepo and allocates its daemon
 * state lazily: the getters return shared empty records until a setter gets a non-empty value.
 * data() answers only the display text and the flags role. RepoCategoryItem counts matching
 * libraries, summing over its group categories for "Shared with groups".
 */
#include "repo-tree-items.h"

RepoTransfer transferOf(const LocalRepo &local)
{
    RepoTransfer transfer;
    // A record that is not syncing, or that names no transfer kind, yields the unknown transfer
    // with zero figures.
    transfer.known = local.syncState == LocalRepo::SyncStateSyncing && !local.rtState.isEmpty();
    if (transfer.known) {
        transfer.rate = local.transferRate;
        transfer.percentage = local.transferPercentage;
    }
    return transfer;
}

LumivarRepoBaseItem::LumivarRepoBaseItem()
{
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
}

namespace {

// QStandardItem keeps its flags as data of this role; without them it
// reports every flag, drag and drop included.
constexpr int kFlagsRole = Qt::UserRole - 1;

// What a row shows while the daemon said nothing of its library.
const LocalRepo kNoLocalRepo;
// The getters return these by reference while no daemon state exists.
const RepoTransfer kNoTransfer;
const CloneTask kNoCloneTask;

} // namespace

RepoItem::RepoItem(const ServerRepo &repo, const LocalRepo &local)
    : RepoItem(std::make_shared<const ServerRepo>(repo), local)
{ }

RepoItem::RepoItem(std::shared_ptr<const ServerRepo> repo, const LocalRepo &local)
    : m_repo(std::move(repo))
{
    setLocalRepo(local);
}

RepoItem::DaemonState &RepoItem::daemonState()
{
    if (!m_daemon)
        m_daemon = std::make_unique<DaemonState>();
    return *m_daemon;
}

const LocalRepo &RepoItem::localRepo() const
{
    return m_daemon ? m_daemon->local : kNoLocalRepo;
}

void RepoItem::setLocalRepo(const LocalRepo &local)
{
    // Once the state exists, even an empty record overwrites it, so a library that stops syncing
    // reads invalid again; before that, an empty record allocates nothing.
    if (m_daemon || local.isValid())
        daemonState().local = local;
}

const RepoTransfer &RepoItem::transfer() const
{
    return m_daemon ? m_daemon->transfer : kNoTransfer;
}

void RepoItem::setTransfer(const RepoTransfer &transfer)
{
    if (m_daemon || !(transfer == kNoTransfer))
        daemonState().transfer = transfer;
}

const CloneTask &RepoItem::cloneTask() const
{
    return m_daemon ? m_daemon->cloneTask : kNoCloneTask;
}

void RepoItem::setCloneTask(const CloneTask &task)
{
    if (m_daemon || task.isValid())
        daemonState().cloneTask = task;
}

QVariant RepoItem::data(int role) const
{
    if (role == Qt::DisplayRole)
        return m_repo->name;
    // The flags go to the base item so the row keeps its selectable and enabled flags; every other
    // role answers null.
    if (role == kFlagsRole)
        return LumivarRepoBaseItem::data(role);
    return QVariant();
}

bool RepoItem::repoDownloadable() const
{
    // A synced library is never downloadable and one without a task always is; otherwise only a
    // canceled, failed or done task allows it.
    if (localRepo().isValid())
        return false;
    if (!cloneTask().isValid())
        return true;
    const QString &state = cloneTask().state;
    return state == QLatin1String("canceled") || state == QLatin1String("error")
           || state == QLatin1String("done");
}

RepoCategoryItem::RepoCategoryItem(int categoryIndex, const QString &name, int groupId)
    : m_categoryIndex(categoryIndex), m_name(name), m_groupId(groupId)
{ }

QVariant RepoCategoryItem::data(int role) const
{
    if (role == Qt::DisplayRole)
        return m_name;
    if (role == kFlagsRole)
        return LumivarRepoBaseItem::data(role);
    return QVariant();
}

int RepoCategoryItem::matchedReposCount() const
{
    if (isGroupsCategory()) {
        int sum = 0;
        for (int row = 0; row < rowCount(); ++row) {
            QStandardItem *group = child(row);
            if (group && group->type() == RepoCategoryType)
                sum += static_cast<RepoCategoryItem *>(group)->matchedReposCount();
        }
        return sum;
    }
    // With no stored count (-1), a category of 7 rows reports 7; after a filter stored 2, it
    // reports 2.
    return m_matchedCount >= 0 ? m_matchedCount : rowCount();
}
