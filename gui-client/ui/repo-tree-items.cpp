#include "repo-tree-items.h"

bool sameLocalRepoState(const LocalRepo &a, const LocalRepo &b)
{
    return a.id == b.id && a.name == b.name && a.description == b.description
           && a.worktree == b.worktree && a.encrypted == b.encrypted && a.autoSync == b.autoSync
           && a.syncState == b.syncState && a.rtState == b.rtState
           && a.syncStateStr == b.syncStateStr && a.syncErrorStr == b.syncErrorStr
           && a.transferRate == b.transferRate && a.transferPercentage == b.transferPercentage
           && a.hasDataTransfer == b.hasDataTransfer;
}

LumivarRepoBaseItem::LumivarRepoBaseItem()
{
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
}

RepoItem::RepoItem(const ServerRepo &repo, const LocalRepo &local)
    : m_repo(repo), m_localRepo(local)
{ }

QVariant RepoItem::data(int role) const
{
    if (role == Qt::DisplayRole)
        return m_repo.name;
    return QVariant();
}

bool RepoItem::repoDownloadable() const
{
    if (m_localRepo.isValid())
        return false;
    if (!m_cloneTask.isValid())
        return true;
    const QString &state = m_cloneTask.state;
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
    return m_matchedCount >= 0 ? m_matchedCount : rowCount();
}
