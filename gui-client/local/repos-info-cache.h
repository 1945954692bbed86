/*
 * ReposInfoCache: the synced libraries as the file-manager extension's pipe
 * sees them, kept for 2000 ms, and the sync status of single paths.
 *
 * The extension asks for the library list and for path states all the
 * time, from every process that shows files; the cache keeps those
 * questions from reaching the daemon more often than needed. It has its own
 * daemon RPC client, apart from the daemon service's, which the questions
 * of the connection threads use in turns, one at a time, daemon calls
 * included. A question waits for its turn at most kTurnWaitMs (1000 ms, as
 * long as the extension waits for a reply) and then gives up without
 * asking, reported as `busy`: a daemon that stopped answering holds the one
 * thread whose call is out, and every other question is let go.
 * Connecting (start, a restart) takes up to seconds of attempts; it runs on
 * a thread of its own, never on the GUI thread, outside the turns, and only
 * the finished client is swapped in between two turns. Until the cache was
 * connected once, questions wait for the connection being made (the
 * connection threads may wait; there is nothing to answer over yet); after
 * a restart they keep their answer time over the old connection (failing
 * fast, since it is dead) until the new one is in.
 *
 *     ReposInfoCache cache(&accounts);                 // built by the application root
 *     cache.start();                                   // GUI thread, returns at once
 *     connect(daemonManager, &DaemonManager::daemonRestarted,
 *             &cache, &ReposInfoCache::onDaemonRestarted);  // followDaemonRestarts does it
 *     ...on a connection thread:
 *     bool busy = false;
 *     std::vector<LocalRepo> repos = cache.getReposInfo(timestamp, &busy);
 *     QString status;
 *     cache.getRepoFileStatus(repoId, "/docs/a.txt", false, &status, &busy);
 *
 * The list is served from the cache only to a caller whose time stamp (the
 * time of the list it last received, 0 for none) is older than the cache,
 * and for at most 2000 ms; every other call refreshes it: the daemon's
 * libraries with their accounts, then each library's sync state. A
 * library's account is the account store's answer (accountForRepo) for the
 * server address and e-mail the daemon recorded for it, which are read once
 * per library and read again after a change of the account list or a
 * restart of the daemon. A clock set back refreshes too (the age, an
 * unsigned difference, is then huge). A failed daemon call leaves an empty
 * list, cached like any other.
 *
 * After a daemon restart the old connection is dead: onDaemonRestarted
 * has the RPC client replaced with a new, connected one. The cached list
 * stays until it ages out. A connection that cannot be made is not fatal:
 * calls then fail (an empty list, no status) until the next restart.
 *
 * close() (at the application's quit, before the extension's threads are
 * joined, and when the cache is destroyed) ends the cache's use of the
 * daemon: a question waiting for the first connection, or in a call to a
 * daemon that stopped answering, returns at once with the failed answer,
 * and so does every later one (those waiting for their turn get it when
 * that call returns); a connection still being made goes on without its
 * waits between attempts and is ended when it comes in. Nothing waits for
 * the daemon.
 */
#ifndef TV_CLIENT_REPOS_INFO_CACHE_H
#define TV_CLIENT_REPOS_INFO_CACHE_H

#include "local-repo.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class AccountManager;
class LumivarRpcClient;

class ReposInfoCache : public QObject
{
    Q_OBJECT

public:
    // `accounts` (null: no library has an account) must outlive the cache.
    explicit ReposInfoCache(AccountManager *accounts, QObject *parent = nullptr);
    ~ReposInfoCache() override;

    // Has the cache's RPC client connected (LumivarRpcClient::tryConnectDaemon:
    // up to 22 attempts 500 ms apart) on a thread of its own, without ending
    // the program on failure. GUI thread; returns at once.
    void start();
    // A connection asked for by start() or a restart is still being made.
    // Any thread.
    bool isConnecting() const;
    // Ends the cache's use of the daemon (above); for good. GUI thread;
    // returns at once.
    void close();

    // A copy of the library list, refreshed first unless `timestamp`
    // (milliseconds since the epoch) is below the time of a list at most
    // 2000 ms old. Any thread. `busy` (when given) tells whether the turn
    // did not come within kTurnWaitMs: the list is then empty, and nothing
    // was asked or cached.
    std::vector<LocalRepo> getReposInfo(quint64 timestamp, bool *busy = nullptr);

    // The daemon's status word of `path` (inside the library, '/'-separated)
    // in `status`: true; false when the daemon could not answer (the RPC
    // client has logged it) or, with `busy` set, when the turn did not come
    // within kTurnWaitMs (nothing asked or logged). Any thread.
    bool getRepoFileStatus(const QString &repoId, const QString &path, bool isDir, QString *status,
                           bool *busy = nullptr);

    // Milliseconds since the epoch (the system clock unless set); tests set
    // a clock they move by hand.
    using Clock = std::function<quint64()>;
    void setClock(Clock clock);

    // How long a list is served (2000 ms).
    static constexpr quint64 kMaxAgeMs = 2000;
    // How long a question waits for another's daemon call (1000 ms).
    static constexpr int kTurnWaitMs = 1000;

public slots:
    // The daemon was started again: a new RPC client, connected as start()
    // does. GUI thread; returns at once.
    void onDaemonRestarted();

private:
    struct Link;
    // Has a new client connected on a thread of its own, and swapped in.
    void replaceConnection();
    // Takes the turn and gives the client to use in it; until the cache
    // was connected once, waits first for a connection being made. Null
    // when another turn went on beyond kTurnWaitMs.
    LumivarRpcClient *takeTurn();
    void endTurn();
    // The library's account, its server address and e-mail read first
    // unless known. In a turn.
    Account accountOf(LumivarRpcClient &rpc, const LocalRepo &repo);

    // The client and the turns, shared with the threads that connect.
    std::shared_ptr<Link> m_link;
    std::vector<LocalRepo> m_repos;
    // Milliseconds since the epoch of the last refresh; 0: never filled.
    quint64 m_cacheTime = 0;
    Clock m_clock;
    AccountManager *m_accounts;
    // Each library's "server-url" and "email" as the daemon recorded them;
    // forgotten when m_recordsAge moved on (the GUI thread moves it, and
    // never waits for a turn).
    struct Record
    {
        QString serverUrl;
        QString email;
    };
    QHash<QString, Record> m_records;
    std::atomic<int> m_recordsAge{0};
    int m_recordsRead = 0;
};

#endif
