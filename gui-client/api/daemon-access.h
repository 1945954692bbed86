/*
 * DaemonAccess: what the web-API area needs of the sync daemon.
 *
 * The account store asks the daemon which libraries it syncs and for whom,
 * makes it drop or take sync tokens, stop syncing libraries and remember
 * per-server flags; the account settings dialog (shell) moves libraries to
 * a new server address; the repository service also asks for one library and
 * for the libraries being downloaded. The daemon is reached over RPC by the local-services
 * area, which this area cannot see; so the calls go through this interface,
 * which that area implements over its RPC client and whoever builds a user
 * of it hands in:
 *
 *     RpcDaemonAccess daemon(&rpcClient);   // local/
 *     accounts->setDaemonAccess(&daemon);   // the application controller
 *
 * The base class itself fails every call (-1, false, an error text), as an
 * unreachable daemon would; it stands in until one is handed in. Tests hand
 * in a fake that records the calls.
 *
 * Calls are synchronous and may block until the daemon answers. An
 * implementation wrapping one RPC client guards it itself; the shell
 * extension's threads hand their own DaemonAccess (over their own RPC
 * client) to AccountManager::findAccountByRepo. No call logs a token.
 */
#ifndef TV_CLIENT_DAEMON_ACCESS_H
#define TV_CLIENT_DAEMON_ACCESS_H

#include "daemon-libraries.h"

#include <QString>
#include <QUrl>

#include <vector>

// DaemonRepo (daemon-libraries.h): one library the daemon syncs. The calls
// here fill its id, name and folder only.

// One clone (download) task of the daemon, as far as this area reads it.
struct DaemonCloneTask
{
    // The library being downloaded.
    QString repoId;
};

class DaemonAccess
{
public:
    virtual ~DaemonAccess() = default;

    // Empties `repos` and fills it with the daemon's libraries in the
    // daemon's order: 0. -1, with `repos` untouched, when the daemon could
    // not be asked.
    virtual int listLocalRepos(std::vector<DaemonRepo> *repos);

    // Fills `repo` with the daemon's library `repoId`: 0. -1, with `repo`
    // untouched, when the daemon has no such library or could not be asked;
    // callers test the id (empty: not synced on this computer).
    virtual int getLocalRepo(const QString &repoId, DaemonRepo *repo);

    // Appends the daemon's clone tasks to `tasks`: 0. -1, with nothing
    // appended, when the daemon could not be asked.
    virtual int getCloneTasks(std::vector<DaemonCloneTask> *tasks);

    // A library's property ("server-url", "email", "username", "token"):
    // 0 with `value` set (empty when the daemon has no value), -1 with
    // `value` untouched when the daemon could not be asked.
    virtual int getRepoProperty(const QString &repoId, const QString &name, QString *value);

    // Makes the daemon stop syncing the library and forget it; the local
    // folder stays. The daemon's result: 0, or -1.
    virtual int removeRepo(const QString &repoId);

    // Clears the sync tokens of every library synced from `server` by
    // `username` and cancels that account's clone tasks. The daemon's
    // result; negative with `error` set on failure.
    virtual int removeRepoTokensByAccount(const QUrl &server, const QString &username,
                                          QString *error);

    // Moves every library synced from the server `oldServer` to `newServer`
    // (each given as its root: scheme, host, port and the path "/"), when
    // the user changed an account's server address. The daemon's result;
    // negative with `error` set on failure (empty when the daemon gave no
    // reason).
    virtual int updateReposServerHost(const QUrl &oldServer, const QUrl &newServer, QString *error);

    // Hands a library its sync token, which lets it sync again. The
    // daemon's result; -1 when the daemon could not be asked.
    virtual int setRepoToken(const QString &repoId, const QString &token);

    // Sets a per-server key of the daemon (the account store sets "is_pro"
    // to "true" or "false"). True on success.
    virtual bool setServerProperty(const QString &serverUrl, const QString &key,
                                   const QString &value);
};

#endif
