/*
 * ServerRepoOwners: who owns each library of the server's list, readable
 * from any thread.
 *
 * The repository service (api/repo-service.h) keeps the current account's
 * server library list on the GUI thread and replaces it whenever a listing
 * arrives; the extension pipe's connection threads need one fact of it (is
 * a synced library shared with the user by someone else?) while that
 * happens. So the GUI thread hands each new list over here, and the threads
 * read this table under its lock, never the service's list:
 *
 *     connect(&repos, &RepoService::refreshSuccess, ...
 *             [owners](const std::vector<ServerRepo> &repos) { owners->replace(repos); });
 *     QString owner;
 *     if (owners->find(repoId, &owner) && owner != account.username) ...
 *
 * The owner is the listing's "owner" value, for a library shared through a
 * group its "share_from" value (ServerRepo::owner).
 */
#ifndef TV_CLIENT_SERVER_REPO_OWNERS_H
#define TV_CLIENT_SERVER_REPO_OWNERS_H

#include "server-repo.h"

#include <QHash>
#include <QString>

#include <mutex>
#include <vector>

class ServerRepoOwners
{
public:
    // Forgets the old list and keeps the owners of `repos`. Any thread.
    void replace(const std::vector<ServerRepo> &repos);
    // True with `owner` set when the list holds `repoId`. Any thread.
    bool find(const QString &repoId, QString *owner) const;

private:
    mutable std::mutex m_mutex;
    QHash<QString, QString> m_owners;
};

#endif
