/*
 * RpcDaemonAccess: the web-API area's DaemonAccess (api/daemon-access.h)
 * over a LumivarRpcClient, which it does not own.
 *
 * The application controller registers one over its main client once the
 * daemon is ready, and again after it replaced the client (or null while it
 * has none):
 *
 *     m_daemonAccess = std::make_unique<RpcDaemonAccess>(m_rpcClient);
 *     setDaemonAccess(m_daemonAccess.get());
 *
 * The shell extension's threads make their own over their own client and
 * hand it to AccountManager::findAccountByRepo. Libraries and clone tasks
 * are handed over as DaemonRepo and DaemonCloneTask; listing libraries does
 * not look up their accounts (the account store, which asks, knows them).
 * Thread-safe as far as the client is: calls of several threads are
 * serialised on the client's connection.
 */
#ifndef TV_CLIENT_RPC_DAEMON_ACCESS_H
#define TV_CLIENT_RPC_DAEMON_ACCESS_H

#include "daemon-access.h"

#include <vector>

class CloneTask;
class AccountManager;
class LocalRepo;
class LumivarRpcClient;

class RpcDaemonAccess : public DaemonAccess
{
public:
    explicit RpcDaemonAccess(LumivarRpcClient *client) : m_client(client) { }

    int listLocalRepos(std::vector<DaemonRepo> *repos) override;
    int getLocalRepo(const QString &repoId, DaemonRepo *repo) override;
    int getCloneTasks(std::vector<DaemonCloneTask> *tasks) override;
    int getRepoProperty(const QString &repoId, const QString &name, QString *value) override;
    int removeRepo(const QString &repoId) override;
    int removeRepoTokensByAccount(const QUrl &server, const QString &username,
                                  QString *error) override;
    int updateReposServerHost(const QUrl &oldServer, const QUrl &newServer,
                              QString *error) override;
    int setRepoToken(const QString &repoId, const QString &token) override;
    bool setServerProperty(const QString &serverUrl, const QString &key,
                           const QString &value) override;

    static DaemonRepo toDaemonRepo(const LocalRepo &repo);
    static DaemonCloneTask toDaemonCloneTask(const CloneTask &task);

private:
    LumivarRpcClient *m_client;
};

// Gives each library the account it belongs to
// (AccountManager::findAccountByRepo, asking the daemon through `client`),
// an empty Account to a library of no known account, and to all without
// `accounts`. Any thread the client may be called on.
void assignRepoAccounts(std::vector<LocalRepo> *repos, AccountManager *accounts,
                        LumivarRpcClient *client);

#endif
