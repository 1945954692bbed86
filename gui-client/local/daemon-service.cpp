/*
 * Runs the GUI's calls to the sync daemon off the GUI thread: each call becomes a Job on one of
 * kLanes lanes, each lane a Worker with its own queue, detached thread and RPC client, while the
 * caller's continuation waits in m_pending under the job's id. post() queues the job and arms a
 * QTimer for its limit. The lane thread runs the work and posts the result back to deliverOne(),
 * while onTimeLimit() gives up on jobs that overrun; whichever comes first takes the pending
 * entry, so a call finishes once. Connection jobs, the daemon manager's signals and broken
 * connections move m_linkUp, and updateAnswering() turns isAnswering() into answeringChanged,
 * failing queued work when it turns false. The typed calls at the end build their work from the
 * client's methods through ask() and send().
 */
#include "daemon-service.h"

#include "activity-requests.h"
#include "daemon-manager.h"
#include "lumivar-rpc-client.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using JobClock = std::chrono::steady_clock;

// One unit of lane work, moved into a lane's queue by queueJob and out of it by runJobs; calls
// carry work, while connection jobs use withWaits and fresh instead.
struct DaemonService::Job
{
    // Key into m_pending; ids come from ++m_nextId, so the first is 1 and 0 can stand for none in
    // Worker::running.
    quint64 id = 0;
    // A connection job is never dropped: it is how the service comes back.
    bool connect = false;
    // A feed's round: nobody waits for it once the service goes.
    bool round = false;
    // Runs on the lane thread with the lane's client, or with null when no connection is open, and
    // returns the payload that deliverOne hands to the pending finish.
    Work work;
    // Connection jobs only: without waits, the new client is given a connect wait that does
    // nothing.
    bool withWaits = false;
    // Connection jobs only: drop the current client and connect anew even if its connection is
    // open.
    bool fresh = false;
    // Its time limit (0: none), and when it ends for a job still queued.
    int limitMs = 0;
    // Set by post only for a positive limit; runJobs and the destructor compare it with the clock
    // once the service is gone.
    JobClock::time_point deadline = JobClock::time_point::max();
};

struct DaemonService::Worker
{
    // What a lane hands back; deliverOne pops these in order, one per queued deliverOne call.
    struct Result
    {
        quint64 id = 0;
        Payload payload;
        // The call found the connection broken.
        bool broken = false;
    };

    // This worker's index into m_workers, sent back with each deliverOne call.
    int lane = 0;
    // Guards every field here except makeClient and client, which only the lane thread touches
    // once it runs.
    std::mutex mutex;
    // Wakes runJobs for a new job or for stopping.
    std::condition_variable wake;
    // Notified whenever a job ended, for the destructor's last calls.
    std::condition_variable idle;
    // Jobs in arrival order; runJobs takes from the front, while onTimeLimit, dropQueued and the
    // destructor remove from anywhere.
    std::deque<Job> jobs;
    // Finished jobs' payloads, taken over by the GUI thread one at a time.
    std::deque<Result> results;
    // The job on the thread now (0: none), whether it is a call (not a
    // connection or a round), and when its current daemon call's limit ends.
    quint64 running = 0;
    bool runningCall = false;
    // Copied from the job at its start, so nextCall can restart runningDeadline without the job
    // itself.
    int runningLimitMs = 0;
    JobClock::time_point runningDeadline = JobClock::time_point::max();
    // Set only by the destructor; runJobs leaves its loop on it.
    bool stopping = false;
    // Set when queueJob first starts the thread, so a lane gets its thread with its first job.
    bool threadRunning = false;
    // Where results go; cleared by the service's destructor, so that
    // nothing is posted to an object on its way out.
    QObject *receiver = nullptr;
    // The long lane connects its own client when a job needs one, at
    // once, and anew after the daemon was restarted.
    bool connectsItself = false;
    // Set on the GUI thread by onDaemonDead and onDaemonRestarted, read and cleared by runJobs
    // when the next job starts.
    bool renewClient = false;

    // Lane thread only (makeClient is set before the thread starts).
    ClientFactory makeClient;
    // Reset when a call finds its connection closed and when the thread ends.
    std::unique_ptr<LumivarRpcClient> client;
};

namespace {

// The lane whose thread this is (a Worker), for nextCall().
thread_local void *t_lane = nullptr;

} // namespace

// The generic call; the wrappers below and the web-API area's calls use it.
template<typename T>
void DaemonService::ask(Lane lane, int limitMs, QObject *context, Reply<T> done,
                        std::function<void(LumivarRpcClient &, DaemonReply<T> &)> work,
                        std::function<void(const DaemonReply<T> &)> apply)
{
    // The finish closure runs on the GUI thread: from deliverOne with the payload, or from giveUp
    // with a null payload and an error.
    Pending pending;
    pending.lane = lane;
    // Tracks the caller's context so done is skipped once it is deleted; with a null context, done
    // is called whenever it is set.
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    pending.finish = [guard, hasContext, done = std::move(done),
                      apply = std::move(apply)](Payload *payload, const QString &error) {
        DaemonReply<T> reply;
        if (payload)
            reply = std::move(std::any_cast<DaemonReply<T> &>(*payload));
        // An unanswered reply gets an error here: with a payload, the lane had no open connection
        // or lost it during the call, so it is the not-running text; without one, it is giveUp's
        // reason, such as the timed-out or too-long text.
        if (!reply.answered)
            reply.error = payload ? notRunningText() : error;
        // apply runs whether or not the call was answered, so each apply checks answered or
        // succeeded itself.
        if (apply)
            apply(reply);
        // Checked after `apply`: a receiver of the signals it emitted may
        // have deleted the context.
        if (done && (!hasContext || guard))
            done(reply);
    };
    // The reply travels back to the GUI thread as a std::any holding DaemonReply<T>, which finish
    // casts back out.
    post(lane, limitMs, std::move(pending),
         [work = std::move(work)](LumivarRpcClient *rpc) -> Payload {
             DaemonReply<T> reply;
             // No open connection: the reply stays unanswered and finish supplies the not-running
             // text.
             if (!rpc)
                 return reply;
             reply.answered = true;
             work(*rpc, reply);
             // A connection that closed during the work voids everything the work wrote, so a
             // half-read reply is not taken for an answer; on a plain failure, only the value is
             // cleared, keeping result and error.
             if (!rpc->isConnectionOpen())
                 reply = DaemonReply<T>();
             else if (!reply.succeeded())
                 reply.value = T{};
             return reply;
         });
}

// The web-API area's calls: each one a question of the service, with the
// library records read together with their server and account.
class DaemonService::LibraryCalls : public DaemonLibraries
{
public:
    // The service owns this object through m_libraryCalls, so the raw pointer lives as long as it
    // does.
    explicit LibraryCalls(DaemonService *service) : m_service(service) { }

    // The list is shared with the other list asks of the moment; the
    // property reads follow as a job of their own, each read with its own
    // limit.
    void listSyncedRepos(QObject *context, Reply<std::vector<DaemonRepo>> done) override
    {
        // The list callback can come after the service or the context is gone, so both are checked
        // before anything else.
        QPointer<DaemonService> service(m_service);
        QPointer<QObject> guard(context);
        const bool hasContext = context != nullptr;
        m_service->withList([service, guard, hasContext,
                             done = std::move(done)](const ListReply &list, bool, bool) {
            if (!service || (hasContext && !guard))
                return;
            // A failed list is passed on as is: only the DaemonAnswer part is copied, leaving the
            // repo vector empty.
            if (!list.succeeded()) {
                DaemonReply<std::vector<DaemonRepo>> failed;
                static_cast<DaemonAnswer &>(failed) = list;
                if (done)
                    done(failed);
                return;
            }
            // Copied into the second job's closure, since the list reply is not kept past this
            // callback.
            const std::vector<LocalRepo> repos = list.value;
            // The guard, checked above, goes back in as the context, so ask checks it again when
            // the property reads finish.
            service->ask<std::vector<DaemonRepo>>(
                    Lane::Questions, service->m_questionLimitMs, guard, done,
                    [repos](LumivarRpcClient &rpc, DaemonReply<std::vector<DaemonRepo>> &reply) {
                        // Set first, so the whole read counts as answered even if single property
                        // reads fail; only a closed connection turns it into not running, through
                        // ask.
                        reply.result = 0;
                        for (const LocalRepo &repo : repos)
                            reply.value.push_back(read(rpc, repo));
                    });
        });
    }

    void listDownloadingRepoIds(QObject *context, Reply<QStringList> done) override
    {
        m_service->ask<QStringList>(Lane::Questions, m_service->m_questionLimitMs, context,
                                    std::move(done),
                                    [](LumivarRpcClient &rpc, DaemonReply<QStringList> &reply) {
                                        std::vector<CloneTask> tasks;
                                        // The client's return value becomes the result, and the
                                        // ids come from whatever tasks it wrote.
                                        reply.result = rpc.getCloneTasks(&tasks);
                                        for (const CloneTask &task : tasks)
                                            reply.value << task.repoId;
                                    });
    }

    void findSyncedRepo(const QString &repoId, QObject *context, Reply<DaemonRepo> done) override
    {
        m_service->ask<DaemonRepo>(Lane::Questions, m_service->m_questionLimitMs, context,
                                   std::move(done),
                                   [repoId](LumivarRpcClient &rpc, DaemonReply<DaemonRepo> &reply) {
                                       LocalRepo repo;
                                       // The client tells "not synced" from a failure by
                                       // nothing but the connection.
                                       reply.result = 0;
                                       // Only a found repo gets its properties read; otherwise the
                                       // reply succeeds with a default DaemonRepo.
                                       if (rpc.getLocalRepo(repoId, &repo) == 0)
                                           reply.value = read(rpc, repo);
                                   });
    }

    void removeRepo(const QString &repoId, QObject *context, Done done) override
    {
        m_service->removeRepo(repoId, context, std::move(done));
    }

    void removeRepoTokensByAccount(const QUrl &server, const QString &username, QObject *context,
                                   Done done) override
    {
        m_service->removeRepoTokensByAccount(server, username, context, std::move(done));
    }

    void updateReposServerHost(const QUrl &oldServer, const QUrl &newServer, QObject *context,
                               Done done) override
    {
        // The new server goes on to the service as a string, while the old one stays a QUrl.
        m_service->updateReposServerHost(oldServer, newServer.toString(), context, std::move(done));
    }

    void setRepoToken(const QString &repoId, const QString &token, QObject *context,
                      Done done) override
    {
        m_service->setRepoToken(repoId, token, context, std::move(done));
    }

    void setServerProperty(const QString &serverUrl, const QString &key, const QString &value,
                           QObject *context, Done done) override
    {
        m_service->setServerProperty(serverUrl, key, value, context, std::move(done));
    }

private:
    // The token itself stays here: only whether there is one goes out.
    // Each read has its own limit.
    static DaemonRepo read(LumivarRpcClient &rpc, const LocalRepo &repo)
    {
        // Starts from the listed id, name and worktree; the other fields come from the property
        // reads below.
        DaemonRepo out{repo.id, repo.name, repo.worktree};
        QString token;
        // Each key is paired with where its value goes; the token lands in a local so that only
        // its presence leaves this function.
        const std::pair<const char *, QString *> reads[] = {{"server-url", &out.serverUrl},
                                                            {"email", &out.email},
                                                            {"username", &out.username},
                                                            {"token", &token}};
        for (const auto &[key, value] : reads) {
            // Restarts the running job's limit before every read: with a 5000 ms limit, three
            // repos make twelve reads of up to 5000 ms each, not 5000 ms for all of them, and
            // onTimeLimit re-arms itself until a single read overruns.
            nextCall();
            // The return value is not checked; a field keeps whatever the call left in it.
            rpc.getRepoProperty(repo.id, QString::fromLatin1(key), value);
        }
        out.hasToken = !token.isEmpty();
        return out;
    }

    DaemonService *m_service;
};

DaemonService::DaemonService(DaemonManager *manager, ClientFactory makeClient, QObject *parent)
    : QObject(parent), m_libraryCalls(std::make_unique<LibraryCalls>(this))
{
    // Without a factory, every lane builds a plain LumivarRpcClient; a caller can pass its own.
    if (!makeClient)
        makeClient = [] {
            return std::make_unique<LumivarRpcClient>();
        };
    // Every lane gets its Worker up front, but its thread starts only with its first job, in
    // queueJob.
    for (int lane = 0; lane < kLanes; ++lane) {
        m_workers[lane] = std::make_shared<Worker>();
        m_workers[lane]->lane = lane;
        // Results are posted to this object until the destructor clears receiver.
        m_workers[lane]->receiver = this;
        m_workers[lane]->makeClient = makeClient;
    }
    // Only the long lane connects by itself; the questions lane's client comes from the connect
    // jobs queued by connectNow.
    worker(Lane::Long).connectsItself = true;
    initFeeds();
    // With no manager, a dead daemon is noticed only through broken calls in deliverOne.
    if (manager) {
        connect(manager, &DaemonManager::daemonDead, this, &DaemonService::onDaemonDead);
        connect(manager, &DaemonManager::daemonRestarted, this, &DaemonService::onDaemonRestarted);
    }
}

// How long the service, when it goes, lets the calls already made go out.
constexpr int kQuitWaitMs = 2000;

DaemonService::~DaemonService()
{
    // The calls already made still go out: the account store's quit, just
    // before, removes the sync tokens of the accounts that do not sign in by
    // themselves. Each is sent only within its time limit, and the wait
    // ends within kQuitWaitMs: the event loop is over by now, and a hung
    // daemon keeps the process at most that long, so that the whole quit
    // stays within a few seconds. The feeds' rounds are of no use any more.
    const JobClock::time_point now = JobClock::now();
    // Raised below to the latest deadline still in play, then capped.
    JobClock::time_point until = now;
    for (const std::shared_ptr<Worker> &lane : m_workers) {
        std::lock_guard<std::mutex> lock(lane->mutex);
        // From here the lane threads push no results and skip any queued job whose deadline has
        // passed.
        lane->receiver = nullptr;
        lane->results.clear();
        // Connection jobs and feed rounds go; calls stay, to be sent if their deadline allows.
        std::erase_if(lane->jobs, [](const Job &job) { return job.connect || job.round; });
        for (const Job &job : lane->jobs)
            until = std::max(until, job.deadline);
        // A running connection or round adds no wait; only a running call does.
        if (lane->runningCall)
            until = std::max(until, lane->runningDeadline);
    }
    // Capped at the smaller of the question limit and kQuitWaitMs: with a 5000 ms question limit
    // and one call due in 300 ms, the wait ends in 300 ms; a call queued with no limit has the max
    // deadline, so the wait is cut to 2000 ms.
    until = std::min(until,
                     now + std::chrono::milliseconds(std::min(m_questionLimitMs, kQuitWaitMs)));
    for (const std::shared_ptr<Worker> &lane : m_workers) {
        std::unique_lock<std::mutex> lock(lane->mutex);
        // All lanes share one until, so waiting on them in turn still ends by that moment overall.
        lane->idle.wait_until(lock, until,
                              [&lane] { return lane->jobs.empty() && !lane->runningCall; });
        // Whatever is still queued is dropped; a call still running finishes on its detached
        // thread, which then breaks out because receiver is null and stopping is set.
        lane->stopping = true;
        lane->jobs.clear();
        lane->wake.notify_all();
    }
}

// The error of a call that got no answer: the daemon was not answering, the connection was lost
// during the call, or the call ran past its limit on a lane other than the long one.
QString DaemonService::notRunningText()
{
    return QCoreApplication::translate("DaemonService", "the sync daemon is not running");
}

// The error of a call that waited its whole limit in its lane's queue without being sent.
QString DaemonService::timedOutText()
{
    return QCoreApplication::translate("DaemonService",
                                       "the sync daemon is busy and did not answer in time");
}

// The error of a long-lane call that was still running when its limit passed.
QString DaemonService::tooLongText()
{
    return QCoreApplication::translate("DaemonService",
                                       "the sync daemon did not finish the command in time "
                                       "(it may still finish it)");
}

// Only calls made after this take the new limits; queued and running ones keep what post gave
// them.
void DaemonService::setTimeLimits(int questionMs, int commandMs)
{
    m_questionLimitMs = questionMs;
    m_commandLimitMs = commandMs;
}

DaemonLibraries *DaemonService::libraries()
{
    // Owned by the service and destroyed with it.
    return m_libraryCalls.get();
}

// --- Jobs ---------------------------------------------------------------

void DaemonService::queueJob(Lane lane, Job job)
{
    // The GUI thread and the lane thread share the Worker; the lock covers the queue and
    // threadRunning.
    const std::shared_ptr<Worker> &w = m_workers[int(lane)];
    std::lock_guard<std::mutex> lock(w->mutex);
    w->jobs.push_back(std::move(job));
    if (!w->threadRunning) {
        w->threadRunning = true;
        // Detached: a call to a daemon that never answers must hold neither
        // whoever destroys the service nor the end of the program.
        std::thread(&DaemonService::runJobs, w).detach();
    }
    // Wakes the lane thread, whether it was just started or is waiting.
    w->wake.notify_one();
}

void DaemonService::nextCall()
{
    // Null on any thread where runJobs did not set it, so a call outside a lane's work does
    // nothing.
    auto *lane = static_cast<Worker *>(t_lane);
    if (!lane)
        return;
    std::lock_guard<std::mutex> lock(lane->mutex);
    // A job with no limit keeps its max deadline.
    if (lane->runningLimitMs > 0)
        lane->runningDeadline = JobClock::now() + std::chrono::milliseconds(lane->runningLimitMs);
}

void DaemonService::runJobs(std::shared_ptr<Worker> worker)
{
    // Lets nextCall find this worker from inside a job's work.
    t_lane = worker.get();
    for (;;) {
        Job job;
        bool renew = false;
        {
            std::unique_lock<std::mutex> lock(worker->mutex);
            // Stopping wins over queued jobs: once it is set, no further job starts.
            worker->wake.wait(lock, [&] { return worker->stopping || !worker->jobs.empty(); });
            if (worker->stopping)
                break;
            job = std::move(worker->jobs.front());
            worker->jobs.pop_front();
            // The service went: a call whose limit passed is not sent.
            if (!worker->receiver && JobClock::now() >= job.deadline) {
                // Skipped jobs still notify idle, so the destructor's wait sees the queue shrink.
                worker->idle.notify_all();
                continue;
            }
            worker->running = job.id;
            // Only calls count for the destructor's wait; connection jobs and rounds do not.
            worker->runningCall = !job.connect && !job.round;
            // A job's limit counts from its start; one of many daemon calls
            // restarts it at each (nextCall).
            worker->runningLimitMs = job.limitMs;
            // Counts from now, not from post, so a call that sat in the queue gets its full limit
            // once sent, and the earlier post timer re-arms in onTimeLimit.
            worker->runningDeadline
                    = job.limitMs > 0 ? JobClock::now() + std::chrono::milliseconds(job.limitMs)
                                      : JobClock::time_point::max();
            // Taken and cleared under the lock, so a restart noticed during one job applies to the
            // next one.
            renew = std::exchange(worker->renewClient, false);
        }
        Worker::Result result;
        result.id = job.id;
        if (job.connect) {
            // A fresh connect, or a client whose connection closed, is dropped before connecting
            // again; an open client is kept and reported as connected.
            if (job.fresh || (worker->client && !worker->client->isConnectionOpen()))
                worker->client.reset();
            if (!worker->client) {
                std::unique_ptr<LumivarRpcClient> fresh = worker->makeClient();
                if (fresh && !job.withWaits)
                    fresh->setConnectWait([](int) {});
                // Only a client that connected replaces the old one; if it fails, the lane is left
                // with no client.
                if (fresh && fresh->tryConnectDaemon())
                    worker->client = std::move(fresh);
            }
            // The payload is a bool: whether the lane now holds a client.
            result.payload = worker->client != nullptr;
        } else {
            // The long lane reconnects before the work on a restart flag, a missing client or a
            // closed connection, each time with the connect wait that does nothing.
            if (worker->connectsItself
                && (renew || !worker->client || !worker->client->isConnectionOpen())) {
                worker->client.reset();
                std::unique_ptr<LumivarRpcClient> fresh = worker->makeClient();
                if (fresh) {
                    fresh->setConnectWait([](int) {});
                    if (fresh->tryConnectDaemon())
                        worker->client = std::move(fresh);
                }
            }
            // The work sees null rather than a closed client, and ask turns that into an
            // unanswered reply.
            LumivarRpcClient *rpc = worker->client && worker->client->isConnectionOpen()
                                            ? worker->client.get()
                                            : nullptr;
            result.payload = job.work(rpc);
            // A connection that closed during the work marks the result broken, so deliverOne can
            // take the link down, and the client is dropped.
            if (rpc && !rpc->isConnectionOpen()) {
                result.broken = true;
                worker->client.reset();
            }
        }
        // The job's closures go here, on the lane's thread, before the
        // result is handed over.
        job = Job();
        std::lock_guard<std::mutex> lock(worker->mutex);
        worker->running = 0;
        worker->runningCall = false;
        worker->runningLimitMs = 0;
        // The destructor's wait checks the queue and runningCall, now false.
        worker->idle.notify_all();
        // Once the destructor has cleared receiver, the result is dropped and the loop goes on to
        // later jobs until stopping is set.
        if (worker->receiver) {
            worker->results.push_back(std::move(result));
            // One queued deliverOne per result, run on the receiver's thread, takes the oldest
            // result.
            QMetaObject::invokeMethod(worker->receiver, "deliverOne", Qt::QueuedConnection,
                                      Q_ARG(int, worker->lane));
        } else if (worker->stopping) {
            break;
        }
    }
    // The client is released on this thread, the only one that used it.
    worker->client.reset();
    t_lane = nullptr;
}

quint64 DaemonService::post(Lane lane, int limitMs, Pending pending, Work work, bool round)
{
    // Ids rise for the service's life and are shared with connectNow.
    const quint64 id = ++m_nextId;
    pending.lane = lane;
    m_pending.emplace(id, std::move(pending));
    // While the daemon is not answering, nothing is queued: the caller hears so on a later turn of
    // the event loop, not from inside this call.
    if (!isAnswering()) {
        QMetaObject::invokeMethod(
                this, [this, id] { giveUp(id, notRunningText()); }, Qt::QueuedConnection);
        return id;
    }
    Job job;
    job.id = id;
    job.round = round;
    job.work = std::move(work);
    // A negative limit counts as none.
    job.limitMs = std::max(0, limitMs);
    if (limitMs > 0)
        job.deadline = JobClock::now() + std::chrono::milliseconds(limitMs);
    queueJob(lane, std::move(job));
    if (limitMs > 0)
        QTimer::singleShot(limitMs, this, [this, id] { onTimeLimit(id); });
    return id;
}

// Each pending entry is taken once: whichever of deliverOne and the various giveUp paths comes
// first finishes the call, and later ones find nothing.
bool DaemonService::takePending(quint64 id, Pending *pending)
{
    auto it = m_pending.find(id);
    if (it == m_pending.end())
        return false;
    *pending = std::move(it->second);
    m_pending.erase(it);
    return true;
}

// Answers on a later turn of the event loop, as a daemon reply would arrive, and not at all if a
// given context was deleted in the meantime.
void DaemonService::answerSoon(QObject *context, std::function<void()> answer)
{
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    QMetaObject::invokeMethod(
            this,
            [guard, hasContext, answer = std::move(answer)] {
                if (!hasContext || guard)
                    answer();
            },
            Qt::QueuedConnection);
}

// Finishes the call with a null payload, so ask's finish reports this error and leaves the reply
// unanswered.
void DaemonService::giveUp(quint64 id, const QString &error)
{
    Pending pending;
    if (takePending(id, &pending) && pending.finish)
        pending.finish(nullptr, error);
}

void DaemonService::deliverOne(int lane)
{
    Worker::Result result;
    {
        Worker &w = *m_workers[lane];
        std::lock_guard<std::mutex> lock(w.mutex);
        // Extra deliverOne calls find the queue empty and return.
        if (w.results.empty())
            return;
        result = std::move(w.results.front());
        w.results.pop_front();
    }
    // An answer, even a late one, takes the job out of the hung set that onTimeLimit filled.
    m_hungOn.remove(result.id);
    // Only the first broken result while the link is up starts a reconnect; later ones see
    // m_linkUp false.
    if (result.broken && m_linkUp) {
        // The daemon went without the manager saying so (yet): a quick try
        // finds a daemon that is still there; a restarted one comes back
        // through onDaemonRestarted.
        m_linkUp = false;
        // No waits, a fresh client and not explicit, so a failure raises no connectFailed.
        connectNow(false, true, false);
    }
    Pending pending;
    // Not found when the time limit already gave up on this call; the late payload is then
    // dropped.
    const bool found = takePending(result.id, &pending);
    QPointer<DaemonService> self(this);
    // Runs before finish, so the caller sees answeringChanged first; the signal may delete this
    // object, hence self.
    updateAnswering();
    // The caller's context is checked by `finish`, after this signal too.
    if (self && found && pending.finish)
        pending.finish(&result.payload, QString());
}

void DaemonService::onTimeLimit(quint64 id)
{
    const auto it = m_pending.find(id);
    // Already finished, either answered or given up.
    if (it == m_pending.end())
        return;
    const Lane lane = it->second.lane;
    Worker &w = worker(lane);
    bool queued = false;
    bool hung = false;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        auto job = std::find_if(w.jobs.begin(), w.jobs.end(),
                                [id](const Job &j) { return j.id == id; });
        if (job != w.jobs.end()) {
            // Removed before being sent.
            w.jobs.erase(job);
            queued = true;
        } else if (w.running == id) {
            const JobClock::time_point now = JobClock::now();
            if (now < w.runningDeadline) {
                // Still within its own limit (it waited in the queue first,
                // or it is one of many calls): asked again when it ends.
                const auto left
                        = std::chrono::ceil<std::chrono::milliseconds>(w.runningDeadline - now);
                // Re-armed for the time left, rounded up, plus 1 ms: with 1200 ms left, the next
                // check comes 1201 ms later.
                QTimer::singleShot(int(left.count()) + 1, this, [this, id] { onTimeLimit(id); });
                return;
            }
            // Running past its own deadline: the daemon may be stuck on it.
            hung = true;
        } else if (std::any_of(w.results.begin(), w.results.end(),
                               [id](const Worker::Result &result) { return result.id == id; })) {
            // Answered in time; the answer only waits for its turn.
            return;
        }
    }
    if (queued) {
        // It waited its whole limit behind other work: the daemon
        // answers, it is only busy. Never sent.
        giveUp(id, timedOutText());
        return;
    }
    if (hung && lane == Lane::Long) {
        // Long work (a clone on a slow disk, the diff of a large commit)
        // can outlast its limit on a daemon that answers: it fails alone,
        // and the questions' lane says whether the daemon is there. The
        // calls queued behind it wait their own limits.
        giveUp(id, tooLongText());
        return;
    }
    // A hung call on any lane but the long one counts against the daemon through m_hungOn and is
    // given up as not running; a call found nowhere in the lane skips the insert but is given up
    // the same way.
    if (hung)
        m_hungOn.insert(id);
    QPointer<DaemonService> self(this);
    // May emit answeringChanged and drop queued work, and the signal can delete this object.
    updateAnswering();
    if (self)
        giveUp(id, notRunningText());
}

void DaemonService::updateAnswering()
{
    const bool answering = isAnswering();
    // Acts only on a change, so repeated calls emit nothing.
    if (answering == m_answering)
        return;
    m_answering = answering;
    QPointer<DaemonService> self(this);
    if (!answering) {
        // On going down, queued calls are dropped and forgetRates runs before the signal.
        dropQueued();
        forgetRates();
        if (!self)
            return;
    }
    emit answeringChanged(answering);
    // On coming back, the followed feeds are refreshed after listeners have heard of the change.
    if (self && answering)
        refreshFollowedFeeds();
}

// Keeps connection jobs, since they are how the link comes back; every other queued job is failed
// as not running.
void DaemonService::dropQueued()
{
    std::vector<quint64> dropped;
    for (const std::shared_ptr<Worker> &lane : m_workers) {
        std::lock_guard<std::mutex> lock(lane->mutex);
        std::deque<Job> kept;
        for (Job &job : lane->jobs) {
            if (job.connect)
                kept.push_back(std::move(job));
            else
                dropped.push_back(job.id);
        }
        lane->jobs.swap(kept);
    }
    // Given up on a later turn of the event loop, outside the lane locks and after updateAnswering
    // has emitted its signal.
    for (quint64 id : dropped)
        QMetaObject::invokeMethod(
                this, [this, id] { giveUp(id, notRunningText()); }, Qt::QueuedConnection);
}

// --- Connection ---------------------------------------------------------

void DaemonService::connectDaemon()
{
    // The explicit connect: with waits, keeping an open client, and raising connectFailed if it
    // fails.
    connectNow(true, false, true);
}

void DaemonService::connectNow(bool withWaits, bool fresh, bool explicitConnect)
{
    const quint64 id = ++m_nextId;
    Pending pending;
    // The null-payload case does nothing; connect jobs get no timer and dropQueued keeps them.
    pending.finish = [this, explicitConnect](Payload *payload, const QString &) {
        if (payload)
            onConnectDone(std::any_cast<bool>(*payload), explicitConnect);
    };
    m_pending.emplace(id, std::move(pending));
    Job job;
    job.id = id;
    job.connect = true;
    job.withWaits = withWaits;
    job.fresh = fresh;
    // Always queued on the questions lane, bypassing post, so it is queued even while the daemon
    // is not answering.
    queueJob(Lane::Questions, std::move(job));
}

void DaemonService::onConnectDone(bool ok, bool explicitConnect)
{
    if (!ok) {
        if (explicitConnect)
            emit connectFailed();
        return;
    }
    // A connect finishing while the link is already up changes nothing, so connected or
    // reconnected is emitted once each time the link comes up.
    if (m_linkUp)
        return;
    // The first link ever emits connected; each later one emits reconnected.
    const bool first = !m_everConnected;
    m_everConnected = true;
    m_linkUp = true;
    QPointer<DaemonService> self(this);
    if (first)
        emit connected();
    else
        emit reconnected();
    if (self)
        updateAnswering();
}

void DaemonService::onDaemonDead()
{
    m_linkUp = false;
    {
        Worker &w = worker(Lane::Long);
        std::lock_guard<std::mutex> lock(w.mutex);
        // The long lane's next job drops its client and connects anew.
        w.renewClient = true;
    }
    updateAnswering();
}

void DaemonService::onDaemonRestarted()
{
    {
        Worker &w = worker(Lane::Long);
        std::lock_guard<std::mutex> lock(w.mutex);
        w.renewClient = true;
    }
    // With waits and a fresh client, since the old client was connected before the restart.
    connectNow(true, true, false);
}

// --- Calls --------------------------------------------------------------

namespace {

// A client call's result as an answer's: a bool says whether it worked.
int daemonCallResult(int result)
{
    // An int result passes through; the bool overload maps to the same convention, 0 for success.
    return result;
}

int daemonCallResult(bool succeeded)
{
    return succeeded ? 0 : -1;
}

// The work of a call whose result is all it tells.
template<typename Method, typename... Args>
std::function<void(LumivarRpcClient &, DaemonAnswer &)> plainCall(Method method, Args... args)
{
    return [method, args...](LumivarRpcClient &rpc, DaemonAnswer &answer) {
        // The arguments were copied into the closure when it was built, so the work does not reach
        // back to the caller's objects.
        answer.result = daemonCallResult((rpc.*method)(args...));
    };
}

// The work of a call that also says why it failed, through its last argument.
template<typename Method, typename... Args>
std::function<void(LumivarRpcClient &, DaemonAnswer &)> explainedCall(Method method, Args... args)
{
    return [method, args...](LumivarRpcClient &rpc, DaemonAnswer &answer) {
        // The client writes its reason into the answer's error, which finish keeps for an answered
        // failure.
        answer.result = (rpc.*method)(args..., &answer.error);
    };
}

// The work of a question whose value the call writes through its last argument.
template<typename T, typename Method, typename... Args>
std::function<void(LumivarRpcClient &, DaemonReply<T> &)> readingCall(Method method, Args... args)
{
    return [method, args...](LumivarRpcClient &rpc, DaemonReply<T> &reply) {
        // The value is written straight into the reply; ask clears it if the result is a failure.
        reply.result = (rpc.*method)(args..., &reply.value);
    };
}

} // namespace

void DaemonService::send(Lane lane, int limitMs, QObject *context, Done done,
                         std::function<void(LumivarRpcClient &, DaemonAnswer &)> work,
                         std::function<void(const DaemonAnswer &)> apply)
{
    // Runs an answer-only call through ask<bool>; the work sees only the DaemonAnswer part, so it
    // never sets the bool value.
    Reply<bool> reply;
    // An empty done or apply stays empty, so ask skips it.
    if (done)
        reply = [done = std::move(done)](const DaemonReply<bool> &answer) {
            done(answer);
        };
    std::function<void(const DaemonReply<bool> &)> applyReply;
    if (apply)
        applyReply = [apply = std::move(apply)](const DaemonReply<bool> &answer) {
            apply(answer);
        };
    ask<bool>(
            lane, limitMs, context, std::move(reply),
            [work = std::move(work)](LumivarRpcClient &rpc, DaemonReply<bool> &answer) {
                work(rpc, answer);
            },
            std::move(applyReply));
}

void DaemonService::listLocalRepos(QObject *context, Reply<std::vector<LocalRepo>> done)
{
    // Shared with the other list asks of the moment; the answer also
    // refreshes the read model's list, for any caller.
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    // The two bool arguments of the list callback are not used here.
    withList([guard, hasContext, done = std::move(done)](const ListReply &reply, bool, bool) {
        if (done && (!hasContext || guard))
            done(reply);
    });
}

void DaemonService::getLocalRepo(const QString &repoId, QObject *context, Reply<LocalRepo> done)
{
    // The read model may answer without a daemon call; the daemon is asked only when it does not.
    if (answerFromModel(repoId, context, done))
        return;
    readLocalRepo(repoId, context, std::move(done));
}

void DaemonService::readLocalRepo(const QString &repoId, QObject *context, Reply<LocalRepo> done)
{
    ask<LocalRepo>(Lane::Questions, m_questionLimitMs, context, std::move(done),
                   readingCall<LocalRepo>(&LumivarRpcClient::getLocalRepo, repoId));
}

void DaemonService::hasLocalRepo(const QString &repoId, QObject *context, Reply<bool> done)
{
    getLocalRepo(repoId, context, [done = std::move(done)](const DaemonReply<LocalRepo> &reply) {
        DaemonReply<bool> has;
        static_cast<DaemonAnswer &>(has) = reply;
        // Any answer counts as success here, and the value says whether a valid repo came back;
        // only an unanswered reply fails, keeping its error.
        has.result = reply.answered ? 0 : -1;
        has.value = reply.value.isValid();
        if (done)
            done(has);
    });
}

void DaemonService::removeRepo(const QString &repoId, QObject *context, Done done)
{
    QPointer<DaemonService> self(this);
    send(Lane::Long, m_commandLimitMs, context, std::move(done),
         plainCall(&LumivarRpcClient::removeRepo, repoId), [self, repoId](const DaemonAnswer &a) {
             if (self && a.succeeded())
                 self->forgetLibrary(repoId);
         });
}

void DaemonService::getRepoProperty(const QString &repoId, const QString &key, QObject *context,
                                    Reply<QString> done)
{
    ask<QString>(Lane::Questions, m_questionLimitMs, context, std::move(done),
                 readingCall<QString>(&LumivarRpcClient::getRepoProperty, repoId, key));
}

void DaemonService::setRepoProperty(const QString &repoId, const QString &key, const QString &value,
                                    QObject *context, Done done)
{
    // Goes on the long lane with the command limit, while the token and server property setters
    // use the questions lane.
    send(Lane::Long, m_commandLimitMs, context, std::move(done),
         plainCall(&LumivarRpcClient::setRepoProperty, repoId, key, value));
}

void DaemonService::setRepoToken(const QString &repoId, const QString &token, QObject *context,
                                 Done done)
{
    send(Lane::Questions, m_questionLimitMs, context, std::move(done),
         plainCall(&LumivarRpcClient::setRepoToken, repoId, token));
}

void DaemonService::setRepoAutoSync(const QString &repoId, bool autoSync, QObject *context,
                                    Done done)
{
    send(Lane::Questions, m_questionLimitMs, context, std::move(done),
         [repoId, autoSync](LumivarRpcClient &rpc, DaemonAnswer &answer) {
             // The call's own return is not checked: reaching the daemon counts as success, and a
             // closed connection still fails through ask.
             rpc.setRepoAutoSync(repoId, autoSync);
             answer.result = 0;
         });
}

void DaemonService::syncRepoImmediately(const QString &repoId, QObject *context, Done done)
{
    // The state read last is over: the next question asks the daemon.
    QPointer<DaemonService> self(this);
    send(
            Lane::Long, m_commandLimitMs, context, std::move(done),
            [repoId](LumivarRpcClient &rpc, DaemonAnswer &answer) {
                rpc.syncRepoImmediately(repoId);
                answer.result = 0;
            },
            [self, repoId](const DaemonAnswer &) {
                // Runs even when unanswered, so the next state question always asks the daemon.
                if (self)
                    self->m_statesRead.remove(repoId);
            });
}

void DaemonService::unsyncReposByAccount(const QUrl &serverUrl, const QString &username,
                                         QObject *context, Done done)
{
    // Which libraries went is the daemon's to say: the next question asks it.
    QPointer<DaemonService> self(this);
    send(Lane::Long, m_commandLimitMs, context, std::move(done),
         explainedCall(&LumivarRpcClient::unsyncReposByAccount, serverUrl, username),
         [self](const DaemonAnswer &answer) {
             // Invalidated on any answer, failures included.
             if (self && answer.answered)
                 self->invalidateList();
         });
}

void DaemonService::removeRepoTokensByAccount(const QUrl &serverUrl, const QString &username,
                                              QObject *context, Done done)
{
    send(Lane::Questions, m_questionLimitMs, context, std::move(done),
         explainedCall(&LumivarRpcClient::removeRepoTokensByAccount, serverUrl, username));
}

void DaemonService::updateReposServerHost(const QUrl &oldServerUrl, const QString &newServerUrl,
                                          QObject *context, Done done)
{
    send(Lane::Questions, m_questionLimitMs, context, std::move(done),
         explainedCall(&LumivarRpcClient::updateReposServerHost, oldServerUrl, newServerUrl));
}

void DaemonService::setServerProperty(const QString &serverUrl, const QString &key,
                                      const QString &value, QObject *context, Done done)
{
    send(Lane::Questions, m_questionLimitMs, context, std::move(done),
         plainCall(&LumivarRpcClient::setServerProperty, serverUrl, key, value));
}

void DaemonService::getConfig(const QString &key, QObject *context, Reply<QString> done)
{
    ask<QString>(Lane::Questions, m_questionLimitMs, context, std::move(done),
                 readingCall<QString>(&LumivarRpcClient::getConfig, key));
}

void DaemonService::getConfigInt(const QString &key, QObject *context, Reply<int> done)
{
    ask<int>(Lane::Questions, m_questionLimitMs, context, std::move(done),
             readingCall<int>(&LumivarRpcClient::getConfigInt, key));
}

void DaemonService::setConfig(const QString &key, const QString &value, QObject *context, Done done)
{
    send(Lane::Questions, m_questionLimitMs, context, std::move(done),
         plainCall(&LumivarRpcClient::setConfig, key, value));
}

void DaemonService::setConfigInt(const QString &key, int value, QObject *context, Done done)
{
    send(Lane::Questions, m_questionLimitMs, context, std::move(done),
         plainCall(&LumivarRpcClient::setConfigInt, key, value));
}

void DaemonService::setAutoSync(bool autoSync, QObject *context, Done done)
{
    send(Lane::Questions, m_questionLimitMs, context, std::move(done),
         plainCall(&LumivarRpcClient::setAutoSync, autoSync));
}

void DaemonService::setUploadRateLimit(int limit, QObject *context, Done done)
{
    send(Lane::Questions, m_questionLimitMs, context, std::move(done),
         plainCall(&LumivarRpcClient::setUploadRateLimit, limit));
}

void DaemonService::setDownloadRateLimit(int limit, QObject *context, Done done)
{
    send(Lane::Questions, m_questionLimitMs, context, std::move(done),
         plainCall(&LumivarRpcClient::setDownloadRateLimit, limit));
}

void DaemonService::downloadRepo(const RepoCloneOptions &options, QObject *context, Done done)
{
    QPointer<DaemonService> self(this);
    send(Lane::Long, m_questionLimitMs, context, std::move(done),
         explainedCall(&LumivarRpcClient::downloadRepo, options),
         [self](const DaemonAnswer &answer) {
             // The list is invalidated only on success.
             if (self && answer.succeeded())
                 self->invalidateList();
         });
}

void DaemonService::cloneRepo(const RepoCloneOptions &options, QObject *context, Done done)
{
    QPointer<DaemonService> self(this);
    send(Lane::Long, m_commandLimitMs, context, std::move(done),
         explainedCall(&LumivarRpcClient::cloneRepo, options), [self](const DaemonAnswer &answer) {
             if (self && answer.succeeded())
                 self->invalidateList();
         });
}

void DaemonService::checkPathForClone(const QString &path, QObject *context, Done done)
{
    send(Lane::Long, m_commandLimitMs, context, std::move(done),
         explainedCall(&LumivarRpcClient::checkPathForClone, path));
}

void DaemonService::cancelCloneTask(const QString &repoId, QObject *context, Done done)
{
    send(Lane::Long, m_commandLimitMs, context, std::move(done),
         explainedCall(&LumivarRpcClient::cancelCloneTask, repoId));
}

void DaemonService::removeCloneTask(const QString &repoId, QObject *context, Done done)
{
    send(Lane::Long, m_commandLimitMs, context, std::move(done),
         explainedCall(&LumivarRpcClient::removeCloneTask, repoId));
}

void DaemonService::generateMagicAndRandomKey(int encVersion, const QString &repoId,
                                              const QString &password, const QString &pwdHashAlgo,
                                              const QString &pwdHashParams, QObject *context,
                                              Reply<KeyMaterial> done)
{
    // Writes all four outputs into the reply's KeyMaterial; ask clears them if the result is a
    // failure.
    ask<KeyMaterial>(Lane::Long, m_commandLimitMs, context, std::move(done),
                     [=](LumivarRpcClient &rpc, DaemonReply<KeyMaterial> &reply) {
                         KeyMaterial &keys = reply.value;
                         reply.result = rpc.generateMagicAndRandomKey(
                                 encVersion, repoId, password, pwdHashAlgo, pwdHashParams,
                                 &keys.magic, &keys.pwdHash, &keys.randomKey, &keys.salt);
                     });
}

void DaemonService::markFileLockState(const QString &repoId, const QString &path, bool lock,
                                      QObject *context, Done done)
{
    send(Lane::Questions, m_questionLimitMs, context, std::move(done),
         plainCall(&LumivarRpcClient::markFileLockState, repoId, path, lock));
}

void DaemonService::deleteFileSyncError(int id, QObject *context, Done done)
{
    send(Lane::Questions, m_questionLimitMs, context, std::move(done),
         plainCall(&LumivarRpcClient::deleteFileSyncError, id));
}

void DaemonService::getSyncNotification(QObject *context, Reply<Notification> done)
{
    ask<Notification>(Lane::Questions, m_questionLimitMs, context, std::move(done),
                      [](LumivarRpcClient &rpc, DaemonReply<Notification> &reply) {
                          DaemonRpc::Json notification;
                          // On a false return, result is left as it was and the reply gets no type
                          // or content.
                          if (!rpc.getSyncNotification(&notification))
                              return;
                          // json_object_get and json_string_value give null for a missing or
                          // non-string field, which becomes an empty string.
                          auto text = [&notification](const char *name) {
                              return QString::fromUtf8(
                                      json_string_value(json_object_get(notification.get(), name)));
                          };
                          reply.result = 0;
                          reply.value.type = text("type");
                          reply.value.content = text("content");
                      });
}

void DaemonService::addDelConfirmation(const QString &confirmationId, bool resync, QObject *context,
                                       Done done)
{
    send(Lane::Questions, m_questionLimitMs, context, std::move(done),
         plainCall(&LumivarRpcClient::addDelConfirmation, confirmationId, resync));
}

void DaemonService::getCommitDiff(const QString &repoId, const QString &previousCommitId,
                                  const QString &commitId, QObject *context,
                                  Reply<CommitDetails> done)
{
    ask<CommitDetails>(Lane::Long, m_commandLimitMs, context, std::move(done),
                       [=](LumivarRpcClient &rpc, DaemonReply<CommitDetails> &reply) {
                           // The bool return is mapped to 0 or -1, as daemonCallResult does.
                           reply.result = rpc.getCommitDiff(repoId, previousCommitId, commitId,
                                                            &reply.value)
                                                  ? 0
                                                  : -1;
                       });
}
