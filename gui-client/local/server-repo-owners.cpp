#include "server-repo-owners.h"

void ServerRepoOwners::replace(const std::vector<ServerRepo> &repos)
{
    QHash<QString, QString> owners;
    // The first listing of an id counts, as in the service's own look-up.
    for (const ServerRepo &repo : repos)
        if (!owners.contains(repo.id))
            owners.insert(repo.id, repo.owner);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_owners.swap(owners);
}

bool ServerRepoOwners::find(const QString &repoId, QString *owner) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_owners.constFind(repoId);
    if (it == m_owners.constEnd())
        return false;
    *owner = it.value();
    return true;
}
