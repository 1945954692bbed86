/*
 * Adapts the RPC client to the DaemonAccess interface: library and clone-task records are cut down
 * to the fields DaemonRepo and DaemonCloneTask carry, list reads report any failure as -1, and
 * property, token and server calls pass the client's result on. assignRepoAccounts wraps a client
 * in a short-lived adapter for the account store's look-ups.
 */
#include "rpc-daemon-access.h"

#include "account-manager.h"
#include "lumivar-rpc-client.h"

DaemonRepo RpcDaemonAccess::toDaemonRepo(const LocalRepo &repo)
{
    // Only id, name and worktree carry over.
    return DaemonRepo{repo.id, repo.name, repo.worktree};
}

DaemonCloneTask RpcDaemonAccess::toDaemonCloneTask(const CloneTask &task)
{
    return DaemonCloneTask{task.repoId};
}

int RpcDaemonAccess::listLocalRepos(std::vector<DaemonRepo> *repos)
{
    std::vector<LocalRepo> local;
    // On failure the caller's vector is left as it was.
    if (m_client->listLocalRepos(&local) < 0)
        return -1;
    repos->clear();
    for (const LocalRepo &repo : local)
        repos->push_back(toDaemonRepo(repo));
    return 0;
}

int RpcDaemonAccess::getLocalRepo(const QString &repoId, DaemonRepo *repo)
{
    LocalRepo local;
    if (m_client->getLocalRepo(repoId, &local) < 0)
        return -1;
    *repo = toDaemonRepo(local);
    return 0;
}

int RpcDaemonAccess::getCloneTasks(std::vector<DaemonCloneTask> *tasks)
{
    std::vector<CloneTask> local;
    if (m_client->getCloneTasks(&local) < 0)
        return -1;
    // Appended after whatever `tasks` already holds.
    for (const CloneTask &task : local)
        tasks->push_back(toDaemonCloneTask(task));
    return 0;
}

int RpcDaemonAccess::getRepoProperty(const QString &repoId, const QString &name, QString *value)
{
    return m_client->getRepoProperty(repoId, name, value);
}

int RpcDaemonAccess::removeRepo(const QString &repoId)
{
    // Any negative result becomes -1, anything else 0.
    return m_client->removeRepo(repoId) < 0 ? -1 : 0;
}

int RpcDaemonAccess::removeRepoTokensByAccount(const QUrl &server, const QString &username,
                                               QString *error)
{
    return m_client->removeRepoTokensByAccount(server, username, error);
}

int RpcDaemonAccess::updateReposServerHost(const QUrl &oldServer, const QUrl &newServer,
                                           QString *error)
{
    // The new address goes to the client as a string, the old one as a URL.
    return m_client->updateReposServerHost(oldServer, newServer.toString(), error);
}

int RpcDaemonAccess::setRepoToken(const QString &repoId, const QString &token)
{
    return m_client->setRepoToken(repoId, token);
}

bool RpcDaemonAccess::setServerProperty(const QString &serverUrl, const QString &key,
                                        const QString &value)
{
    return m_client->setServerProperty(serverUrl, key, value);
}

void assignRepoAccounts(std::vector<LocalRepo> *repos, AccountManager *accounts,
                        LumivarRpcClient *client)
{
    // Lives only for this loop; the account store asks the daemon through it.
    RpcDaemonAccess daemon(client);
    for (LocalRepo &repo : *repos)
        repo.account = accounts ? accounts->findAccountByRepo(repo.id, &daemon) : Account();
}
