/*
 * DaemonLibraries: what the web-API area asks of the sync daemon, without
 * waiting for it.
 *
 * The account store and the repository service need to know which
 * libraries the daemon syncs and for which account, to make it drop or take
 * sync tokens, forget libraries, move libraries to a new server address and
 * remember per-server flags. The daemon is reached by the local-services
 * area, which this area cannot see, so the calls go through this interface;
 * the daemon service implements it (DaemonService::libraries(),
 * local/daemon-service.h) and whoever builds a user hands it in:
 *
 *     AccountManager accounts(daemon.libraries());
 *     ...
 *     m_daemon->findSyncedRepo(repoId, this, [this](const DaemonReply<DaemonRepo> &r) {
 *         if (r.answered && !r.value.id.isEmpty())
 *             openLocal(r.value.worktree);       // synced here
 *         else
 *             openCloudCopy();                   // not synced, or no answer
 *     });
 *
 * Every call returns at once. Its `done` runs exactly once, later, on the
 * thread that asked (the GUI thread), within the call's time limit: with
 * the daemon's answer, or with answered = false when there is no daemon or
 * it did not answer in time. `done` never runs once `context` is destroyed,
 * so a caller passes itself (or an object that lives as long as the
 * answer matters). Tokens never leave the local area: a library record only
 * says whether one is stored.
 *
 * Tests hand in a fake that answers from memory.
 */
#ifndef TV_CLIENT_DAEMON_LIBRARIES_H
#define TV_CLIENT_DAEMON_LIBRARIES_H

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <vector>

class QObject;

// What every answer from the daemon carries.
struct DaemonAnswer
{
    // False: no daemon, or no answer within the time limit.
    bool answered = false;
    // The daemon's result: 0 or more on success, negative on failure.
    int result = -1;
    // Why it failed: the daemon's message (where the daemon gives one),
    // or "the sync daemon is not running" without an answer.
    QString error;

    bool succeeded() const { return answered && result >= 0; }
};

// An answer with a value; `value` stays at its default unless succeeded().
template<typename T>
struct DaemonReply : DaemonAnswer
{
    T value{};
};

// One library the daemon syncs, with the server and account the daemon
// recorded for it. An empty id: not synced on this computer.
struct DaemonRepo
{
    QString id;
    QString name;
    // The local folder the library is synced to.
    QString worktree;
    // The library's "server-url", "email" and "username" properties, and
    // whether its "token" property holds a token. Empty and false where
    // the answer did not read them.
    QString serverUrl;
    QString email;
    QString username;
    bool hasToken = false;
};

class DaemonLibraries
{
public:
    using Done = std::function<void(const DaemonAnswer &)>;
    template<typename T>
    using Reply = std::function<void(const DaemonReply<T> &)>;

    virtual ~DaemonLibraries() = default;

    // The libraries the daemon syncs, in the daemon's order, each with its
    // server, account and token flag read afresh: one list and four
    // properties per library, so callers ask once per list refresh,
    // sign-in or removal, never on a timer. A library whose properties
    // could not be read keeps them empty.
    virtual void listSyncedRepos(QObject *context, Reply<std::vector<DaemonRepo>> done) = 0;

    // The ids of the libraries the daemon is downloading: every download
    // task in its list, whatever its state.
    virtual void listDownloadingRepoIds(QObject *context, Reply<QStringList> done) = 0;

    // The library `repoId` with its server and account; an empty id when
    // the daemon does not sync it (still succeeded()).
    virtual void findSyncedRepo(const QString &repoId, QObject *context, Reply<DaemonRepo> done)
            = 0;

    // Makes the daemon stop syncing the library and forget it; its folder
    // stays.
    virtual void removeRepo(const QString &repoId, QObject *context, Done done) = 0;

    // Clears the sync tokens of every library synced from `server` by
    // `username` and cancels that account's download tasks.
    virtual void removeRepoTokensByAccount(const QUrl &server, const QString &username,
                                           QObject *context, Done done)
            = 0;

    // Moves every library synced from `oldServer` to `newServer` (each
    // given as its root: scheme, host, port and the path "/").
    virtual void updateReposServerHost(const QUrl &oldServer, const QUrl &newServer,
                                       QObject *context, Done done)
            = 0;

    // Hands a library its sync token, which lets it sync again.
    virtual void setRepoToken(const QString &repoId, const QString &token, QObject *context,
                              Done done)
            = 0;

    // Sets a per-server key of the daemon (the account store's "is_pro").
    virtual void setServerProperty(const QString &serverUrl, const QString &key,
                                   const QString &value, QObject *context, Done done)
            = 0;
};

#endif
