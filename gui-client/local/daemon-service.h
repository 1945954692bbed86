/*
 * DaemonService: the client's one way to the sync daemon.
 *
 * The service's calls go out on two lanes, each a thread with its own
 * LumivarRpcClient (its own pipe connections): the questions lane (every
 * question, the account and configuration calls, the feeds' rounds) and
 * the long lane (library commands, downloads, the commit diff, key
 * generation), so that no question waits behind long work. Every call
 * returns at once; its answer reaches `done` exactly once, on the GUI
 * thread, never inside the call itself, and never once `context` is
 * destroyed (checked again after any signal the answer emits first). The
 * service also keeps what the views share of
 * the daemon, the read model (the synced libraries and their states, the
 * download tasks, the transfer rates, the file sync errors): each part, a
 * feed, is refreshed only while some object follows it, at the shortest
 * interval a follower asks for, and its changes are announced by signals.
 * Any number of views then cost one refresh.
 *
 *     DaemonService daemon(&daemonManager);          // built by the root
 *     connect(&daemon, &DaemonService::connected, ...);
 *     daemon.connectDaemon();                         // once the daemon answered
 *
 *     daemon.getLocalRepo(id, this, [this](const DaemonReply<LocalRepo> &r) {
 *         if (r.answered && r.value.isValid())        // synced here
 *             ...;
 *     });
 *     daemon.followLibraries(this, [this] { return shownIds(); });    // 1000 ms
 *     connect(&daemon, &DaemonService::librariesChanged, this, &View::onStates);
 *     daemon.follow(DaemonService::Feed::TransferRates, this, 1000,
 *                   [this] { return isVisible(); });
 *
 * Time limits: 3000 ms for questions and for account and configuration
 * calls, 10000 ms for library commands (removeRepo, setRepoProperty,
 * syncRepoImmediately, cloneRepo, cancelCloneTask, removeCloneTask,
 * unsyncReposByAccount), checkPathForClone, generateMagicAndRandomKey and
 * the commit diff. A call's limit counts from when its lane starts it, and
 * a job of many daemon calls (a feed round, listSyncedRepos' property
 * reads) gives each call its own limit. A call that waited its whole limit
 * queued behind other work is answered with answered = false and
 * timedOutText(), and never sent: the daemon is busy, not gone. A call of
 * the long lane running past its own limit fails alone: it is answered
 * with answered = false and tooLongText() (the daemon may still finish it;
 * its late answer reaches nobody), and the calls queued behind it wait
 * their own limits. A call of the questions lane running past its own
 * limit is answered with answered = false and notRunningText(); from then
 * until it returns, the service is "not answering": new calls are answered
 * at once the same way, calls queued and not yet started (on both lanes)
 * are answered so and never sent (a write the user was told failed never
 * lands late), and feed rounds are skipped. When that call returns,
 * answeringChanged(true) comes and every followed feed refreshes at once.
 * On each lane calls are sent one after another in the order made (the
 * lanes are not ordered with each other); answers come one per event-loop
 * turn, so a `done` that opens a modal box cannot reorder the answers that
 * follow.
 *
 * The daemon's library list is asked once for any number of asks at the
 * same moment: listLocalRepos, listSyncedRepos and a Libraries round made
 * while a list read is out share it (such answers may come before those
 * of calls made earlier). A list already read is not reused: the daemon
 * may have changed it since. The
 * service's own commands update the read model when answered: removeRepo
 * drops the library (librariesChanged), unsyncReposByAccount, cloneRepo
 * and downloadRepo make the next question ask the daemon (and refresh the
 * libraries), syncRepoImmediately forgets that library's state; a list
 * asked before such a change is not taken in.
 *
 * Connection. connectDaemon() connects on the questions lane with the usual
 * 22 attempts 500 ms apart, then connected() or connectFailed(); the long
 * lane connects its own client when its first call comes (without waits
 * between attempts), and anew after the daemon's death or restart. Until
 * connected, and from the daemon's death until it is connected again, the
 * service is not answering either. It follows the DaemonManager handed in:
 * daemonDead makes it not answering; daemonRestarted makes it connect anew
 * (the same attempts), then reconnected() comes and the followed feeds
 * refresh. A call that finds the connection broken without the manager
 * saying so is answered as not running, and the service tries to connect
 * again at once (without waits between attempts).
 *
 * The read model. Each round of a followed feed makes these calls:
 *   Libraries      the daemon's library list (shared, see above), then for
 *                  each wanted library it syncs its sync task (and its
 *                  transfer while syncing), as a job of its own; a follower
 *                  names the libraries whose states it shows
 *   CloneTasks     the download tasks (with each fetching task's transfer)
 *   TransferRates  the upload rate, then the download rate (not asked once
 *                  the upload rate failed: the rates are then unknown)
 *   SyncErrors     the newest 50 file sync errors
 * A round is skipped while the last round of its feed is still out.
 * getLocalRepo answers from the read model, without a call, when the last
 * Libraries round (within its interval) read that library's state, or
 * listed the daemon's libraries without it (not synced).
 *
 * Destroying the service answers nothing more. It first lets the calls
 * already made reach the daemon (the account store's quit removes sync
 * tokens just before), each only within its time limit, and waits for them
 * no longer than 2000 ms (less when a question's limit is shorter): at
 * once when none is queued or in progress, at most that long on a hung
 * daemon, so that a quit stays within a few seconds. The feeds'
 * rounds are not waited for. A call still in progress then keeps its lane
 * until it returns (the DaemonManager, destroyed after the service, kills
 * the daemon); then the lane's thread frees its client and ends. Nothing
 * waits for it.
 *
 * GUI thread only; the lanes' threads are the service's own business. Tests
 * build it over an in-process daemon (tests/client/support/daemon-tables.h).
 */
#ifndef TV_CLIENT_DAEMON_SERVICE_H
#define TV_CLIENT_DAEMON_SERVICE_H

#include "clone-task.h"
#include "daemon-libraries.h"
#include "file-sync-error.h"
#include "local-repo.h"
#include "repo-clone-options.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class CommitDetails;
class DaemonManager;
class LumivarRpcClient;
class QTimer;

class DaemonService : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(const DaemonAnswer &)>;
    template<typename T>
    using Reply = std::function<void(const DaemonReply<T> &)>;
    // Makes each lane's client, unconnected (tests: one whose waits
    // between connection attempts they count).
    using ClientFactory = std::function<std::unique_ptr<LumivarRpcClient>()>;

    enum class Feed { Libraries, CloneTasks, TransferRates, SyncErrors };

    // The daemon's transfer rates in bytes per second; not known while the
    // service is not answering or before the first round.
    struct Rates
    {
        bool known = false;
        int upload = 0;
        int download = 0;
        bool operator==(const Rates &other) const = default;
    };

    // New key material for an encrypted library (generateMagicAndRandomKey).
    struct KeyMaterial
    {
        QString magic;
        QString pwdHash;
        QString randomKey;
        QString salt;
    };

    // A notification the daemon queued ({"type", "content"}).
    struct Notification
    {
        QString type;
        QString content;
    };

    static constexpr int kQuestionLimitMs = 3000;
    static constexpr int kCommandLimitMs = 10000;

    // `manager` may be null (nothing to follow). Nothing is connected yet.
    explicit DaemonService(DaemonManager *manager, ClientFactory makeClient = {},
                           QObject *parent = nullptr);
    // Returns at once; see above.
    ~DaemonService() override;

    // "the sync daemon is not running": the error of a call without an
    // answer while the daemon is away or hung.
    static QString notRunningText();
    // The error of a call that waited its whole limit behind other work
    // of a daemon that still answers: it was never sent.
    static QString timedOutText();
    // The error of a call of the long lane (a library command, a download,
    // the commit diff, a key) that ran past its own limit: it was sent,
    // and the daemon may yet finish it.
    static QString tooLongText();

    // Shorter time limits, for tests.
    void setTimeLimits(int questionMs, int commandMs);

    // Connects on the questions lane; connected() or connectFailed() follows.
    void connectDaemon();
    // Connected at least once (the daemon manager's limit of restarts).
    bool isConnected() const { return m_everConnected; }
    // Connected, and no call of the questions' lane is over its time limit.
    bool isAnswering() const { return m_linkUp && m_hungOn.isEmpty(); }
    // Some call made has not had its answer yet (queued, out, or answered
    // and waiting for its turn on the GUI thread).
    bool hasCallsOut() const { return !m_pending.empty(); }

    // The web-API area's way to the daemon, over this service.
    DaemonLibraries *libraries();

    // Feeds. A follower follows until it unfollows or is destroyed;
    // following again replaces its interval and hooks. `wanted`, when
    // given, is asked at every round: false leaves the follower out of it,
    // and a round nobody wants is not made. A new follower gets a round at
    // once (on the next event-loop turn).
    //
    // Libraries: `wantedIds` names the libraries whose sync states the
    // follower shows (the tree: the rows of expanded categories); the list
    // itself is read in every round.
    void followLibraries(QObject *follower, std::function<QStringList()> wantedIds,
                         int intervalMs = 1000, std::function<bool()> wanted = {});
    // CloneTasks, TransferRates, SyncErrors (Libraries: without states).
    void follow(Feed feed, QObject *follower, int intervalMs, std::function<bool()> wanted = {});
    void unfollow(QObject *follower);
    // A round now (after a command, or a new server list), or as soon as the
    // round that is out returns; followed or not.
    void refreshNow(Feed feed);

    // The read model: what the last rounds read.
    bool librariesRead() const { return m_librariesRead; }
    // The libraries in the daemon's order; a state only where a round read
    // one (else the record's defaults).
    const std::vector<LocalRepo> &localRepos() const { return m_localRepos; }
    // Invalid: not listed (not synced here, or not read yet).
    LocalRepo localRepo(const QString &repoId) const;
    bool cloneTasksRead() const { return m_cloneTasksRead; }
    const std::vector<CloneTask> &cloneTasks() const { return m_cloneTasks; }
    Rates transferRates() const { return m_rates; }
    bool syncErrorsRead() const { return m_syncErrorsRead; }
    const std::vector<FileSyncError> &syncErrors() const { return m_syncErrors; }

    // The daemon's calls, named as LumivarRpcClient names them (see there
    // for what each does). `result` is the client's result (0 or the
    // daemon's, negative on failure; 0 for calls whose failures the client
    // ignores); `error` the daemon's message where the client gives one.

    // Libraries. listLocalRepos also refreshes the read model's list;
    // getLocalRepo's result is -1 (answered, invalid value) for a library
    // the daemon does not sync. readLocalRepo is getLocalRepo without the
    // read model: it always asks the daemon, for a command that must not
    // rest on a list read before a change the client did not make (a
    // download that ended a moment ago, say).
    void listLocalRepos(QObject *context, Reply<std::vector<LocalRepo>> done);
    void getLocalRepo(const QString &repoId, QObject *context, Reply<LocalRepo> done);
    void readLocalRepo(const QString &repoId, QObject *context, Reply<LocalRepo> done);
    void hasLocalRepo(const QString &repoId, QObject *context, Reply<bool> done);
    void removeRepo(const QString &repoId, QObject *context, Done done);
    void getRepoProperty(const QString &repoId, const QString &key, QObject *context,
                         Reply<QString> done);
    void setRepoProperty(const QString &repoId, const QString &key, const QString &value,
                         QObject *context, Done done);
    void setRepoToken(const QString &repoId, const QString &token, QObject *context, Done done);
    void setRepoAutoSync(const QString &repoId, bool autoSync, QObject *context, Done done);
    void syncRepoImmediately(const QString &repoId, QObject *context, Done done);

    // Accounts and servers.
    void unsyncReposByAccount(const QUrl &serverUrl, const QString &username, QObject *context,
                              Done done);
    void removeRepoTokensByAccount(const QUrl &serverUrl, const QString &username, QObject *context,
                                   Done done);
    void updateReposServerHost(const QUrl &oldServerUrl, const QString &newServerUrl,
                               QObject *context, Done done);
    void setServerProperty(const QString &serverUrl, const QString &key, const QString &value,
                           QObject *context, Done done);

    // Configuration, automatic sync and rate limits.
    void getConfig(const QString &key, QObject *context, Reply<QString> done);
    void getConfigInt(const QString &key, QObject *context, Reply<int> done);
    void setConfig(const QString &key, const QString &value, QObject *context, Done done);
    void setConfigInt(const QString &key, int value, QObject *context, Done done);
    void setAutoSync(bool autoSync, QObject *context, Done done);
    void setUploadRateLimit(int limit, QObject *context, Done done);
    void setDownloadRateLimit(int limit, QObject *context, Done done);

    // Downloads.
    void downloadRepo(const RepoCloneOptions &options, QObject *context, Done done);
    void cloneRepo(const RepoCloneOptions &options, QObject *context, Done done);
    void checkPathForClone(const QString &path, QObject *context, Done done);
    void cancelCloneTask(const QString &repoId, QObject *context, Done done);
    void removeCloneTask(const QString &repoId, QObject *context, Done done);
    void generateMagicAndRandomKey(int encVersion, const QString &repoId, const QString &password,
                                   const QString &pwdHashAlgo, const QString &pwdHashParams,
                                   QObject *context, Reply<KeyMaterial> done);

    // Files, errors and notifications. getSyncNotification: result 0 with
    // the notification now the caller's, -1 when none is queued.
    void markFileLockState(const QString &repoId, const QString &path, bool lock, QObject *context,
                           Done done);
    void deleteFileSyncError(int id, QObject *context, Done done);
    void getSyncNotification(QObject *context, Reply<Notification> done);
    void addDelConfirmation(const QString &confirmationId, bool resync, QObject *context,
                            Done done);
    void getCommitDiff(const QString &repoId, const QString &previousCommitId,
                       const QString &commitId, QObject *context, Reply<CommitDetails> done);

signals:
    /** Emitted when connectDaemon() connected, the first time: start-up may go on. */
    void connected();
    /** Emitted when connectDaemon() gave up after its attempts. */
    void connectFailed();
    /** Emitted when the connection is open again after the daemon's death or restart. */
    void reconnected();
    /** Emitted when the daemon stops or starts answering in time (isAnswering()). */
    void answeringChanged(bool answering);
    /** Emitted when a round changed the list of synced libraries or the states of `repoIds`
     * (added, removed or changed libraries). */
    void librariesChanged(const QStringList &repoIds);
    /** Emitted when a round changed the download tasks. */
    void cloneTasksChanged();
    /** Emitted when the transfer rates changed, or became known or unknown. */
    void transferRatesChanged();
    /** Emitted when a round changed the file sync errors. */
    void syncErrorsChanged();

private slots:
    // Hands one finished job's result of lane `lane` to its caller.
    void deliverOne(int lane);
    void onDaemonDead();
    void onDaemonRestarted();
    void onFollowerGone();

private:
    struct Worker;
    struct Job;
    class LibraryCalls;
    using Payload = std::any;
    // Each lane is a thread with its own connection: questions and feed
    // rounds on one, long work (library commands, diffs, key generation)
    // on the other, so that no question waits behind it.
    enum class Lane { Questions = 0, Long = 1 };
    static constexpr int kLanes = 2;
    using ListReply = DaemonReply<std::vector<LocalRepo>>;
    // Takes a list of the daemon's libraries: `current` false when one of
    // the service's own commands changed the read model after it was
    // asked, `applied` when the read model took it already.
    using ListDone = std::function<void(const ListReply &, bool current, bool applied)>;
    // A job's work on its lane's thread; `rpc` is null when no connection
    // is open. Its payload goes back to the GUI thread.
    using Work = std::function<Payload(LumivarRpcClient *rpc)>;

    // A job still to be answered.
    struct Pending
    {
        Lane lane = Lane::Questions;
        // Takes the job's payload, or null and why there is none (no
        // answer in time, or not sent). It runs whatever became of the
        // caller (the service's own bookkeeping) and answers the caller
        // only while its context lives.
        std::function<void(Payload *payload, const QString &error)> finish;
    };

    struct Follower
    {
        QPointer<QObject> object;
        Feed feed = Feed::Libraries;
        int intervalMs = 1000;
        std::function<bool()> wanted;
        std::function<QStringList()> wantedIds;
    };

    struct FeedState
    {
        QTimer *timer = nullptr;
        // A round is out; another was asked for meanwhile; one is due on
        // the next event-loop turn.
        bool out = false;
        bool again = false;
        bool kicked = false;
    };
    static constexpr int kFeeds = 4;

    // The generic calls: `work` runs on the lane's thread with the client
    // and fills the reply, which reaches `done` as described above.
    // `apply`, when given, takes every reply first (answered or not), on
    // the GUI thread, even when `context` went: the read model's share of
    // the service's own commands.
    template<typename T>
    void ask(Lane lane, int limitMs, QObject *context, Reply<T> done,
             std::function<void(LumivarRpcClient &, DaemonReply<T> &)> work,
             std::function<void(const DaemonReply<T> &)> apply = {});
    void send(Lane lane, int limitMs, QObject *context, Done done,
              std::function<void(LumivarRpcClient &, DaemonAnswer &)> work,
              std::function<void(const DaemonAnswer &)> apply = {});
    // Queues a job; `pending` receives its payload, or nothing once its
    // limit passed, or at once while the service is not answering.
    // `round`: a feed's round.
    quint64 post(Lane lane, int limitMs, Pending pending, Work work, bool round = false);
    void queueJob(Lane lane, Job job);
    Worker &worker(Lane lane) { return *m_workers[int(lane)]; }
    // Removes the job's entry; false when there is none.
    bool takePending(quint64 id, Pending *pending);
    // Answers on the next event-loop turn, unless `context` went meanwhile.
    void answerSoon(QObject *context, std::function<void()> answer);
    void giveUp(quint64 id, const QString &error);
    void onTimeLimit(quint64 id);
    // On a lane's thread, in a job: the daemon call that follows gets the
    // job's whole limit again (a job of many calls gives each its own).
    static void nextCall();
    // A connection job: with the 500 ms waits between attempts or without,
    // on a new client or the current one; `explicitConnect`: connectDaemon.
    void connectNow(bool withWaits, bool fresh, bool explicitConnect);
    void onConnectDone(bool ok, bool explicitConnect);
    // Emits answeringChanged when isAnswering() changed: answers and drops
    // the queued calls when it went false, refreshes the feeds when true.
    void updateAnswering();
    void dropQueued();
    static void runJobs(std::shared_ptr<Worker> worker);

    // The daemon's library list for `then`: the list being read, else a
    // new read. `forRound`: only a Libraries round wants it, which applies
    // it with the states it reads.
    void withList(ListDone then, bool forRound = false);
    void onListRead(const ListReply &reply, quint64 editAtPost);
    // The service's own commands, answered: the read model follows them.
    void forgetLibrary(const QString &repoId);
    void invalidateList();

    // Feeds (daemon-feeds.cpp).
    void initFeeds();
    FeedState &feedState(Feed feed) { return m_feeds[int(feed)]; }
    void addFollower(const Follower &follower);
    void pruneFollowers();
    void scheduleFeed(Feed feed);
    void kickFeed(Feed feed);
    void onFeedTick(Feed feed);
    void startRound(Feed feed);
    void readStates(const std::vector<LocalRepo> &listed, const QSet<QString> &ids, int windowMs,
                    bool listNew);
    void roundEnded(Feed feed);
    void refreshFollowedFeeds();
    bool wantedBy(Feed feed, QSet<QString> *wantedIds);
    int feedInterval(Feed feed) const;
    // `statesRead`: null for a list without states; `listRead`: `listed`
    // is a list the daemon just gave (else the read model's own, with new
    // states).
    void applyLibraries(const std::vector<LocalRepo> &listed, const QSet<QString> *statesRead,
                        int windowMs, bool listRead = true);
    void forgetRates();
    bool answerFromModel(const QString &repoId, QObject *context, const Reply<LocalRepo> &done);
    // The synced library `repoId` of the last list, or null.
    const LocalRepo *findLocalRepo(const QString &repoId) const;

    std::shared_ptr<Worker> m_workers[kLanes];
    std::map<quint64, Pending> m_pending;
    quint64 m_nextId = 0;
    int m_questionLimitMs = kQuestionLimitMs;
    int m_commandLimitMs = kCommandLimitMs;
    bool m_everConnected = false;
    bool m_linkUp = false;
    // The questions' lane's jobs that kept it when a call ran over its own
    // limit: the daemon does not answer.
    QSet<quint64> m_hungOn;
    bool m_answering = false;
    std::unique_ptr<LibraryCalls> m_libraryCalls;

    std::vector<Follower> m_followers;
    FeedState m_feeds[kFeeds];
    QElapsedTimer m_clock;
    // A library-list read is out, who waits for it, and whether it must
    // fill the read model when it comes.
    bool m_listOut = false;
    std::vector<ListDone> m_listWaiters;
    bool m_listApplyNow = false;
    // Counts the service's own changes of the read model: a list asked
    // before one is not taken in.
    quint64 m_modelEdit = 0;
    bool m_librariesRead = false;
    std::vector<LocalRepo> m_localRepos;
    QHash<QString, qsizetype> m_localRepoAt; // library id -> its place in m_localRepos
    // When the list and the states were last read, and for how long they
    // count as fresh (the round's interval).
    qint64 m_listReadAt = -1;
    int m_listWindowMs = 0;
    qint64 m_statesReadAt = -1;
    int m_statesWindowMs = 0;
    QSet<QString> m_statesRead;
    bool m_cloneTasksRead = false;
    std::vector<CloneTask> m_cloneTasks;
    Rates m_rates;
    bool m_syncErrorsRead = false;
    std::vector<FileSyncError> m_syncErrors;
};

#endif
