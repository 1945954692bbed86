/*
 * DaemonCallThread: daemon calls that must not hold the GUI thread.
 *
 * A daemon call blocks its caller until the daemon answers, and a daemon
 * that is stopped, hung or still starting does not answer. The client's
 * periodic callers (the tray's refresh, the readiness probe, the
 * notification poller) therefore make their calls on a thread of their own
 * and get the result back on the GUI thread, so that the windows and the
 * tray keep answering whatever the daemon does:
 *
 *     m_calls = new DaemonCallThread(this);
 *     ...every second:
 *     if (m_calls->isBusy())            // the last call still waits: skip
 *         return;
 *     m_calls->runWithClient<int>(
 *             [](LumivarRpcClient *rpc) {   // on the call thread
 *                 int rate = 0;
 *                 return rpc && rpc->getUploadRate(&rate) == 0 ? rate : -1;
 *             },
 *             [this](int rate) { ... });     // back on the GUI thread
 *
 * Jobs run one after another in the order given. `runWithClient` hands a
 * job the thread's own LumivarRpcClient: connected at its first job (a few
 * quick attempts, no waiting between them), and made anew for the next job
 * once a call found its connection broken (the daemon ended or was
 * restarted) or after resetClient. The job gets null when the daemon could
 * not be reached; the next job tries again. `run` runs any function there,
 * without the client.
 *
 * A question asked from the GUI thread needs one answer within a time
 * limit, whatever the daemon does: `runWithTimeLimit` answers with the
 * call's result, or with the caller's "no answer" value once the limit
 * passed first (the late result is then dropped), and never once the
 * receiver is gone:
 *
 *     m_calls->runWithTimeLimit<Found>(
 *             this, 3000,
 *             [repoId](LumivarRpcClient *rpc) { ... },   // on the call thread
 *             Found(),                                    // no answer in time
 *             [this](Found found) { emit repoFound(found.synced); });
 *
 * `done` runs on this object's thread, never after this object was
 * destroyed. Destroying it does not wait: a call still in progress keeps
 * the thread until it returns, then the thread drops the queued jobs and
 * ends by itself.
 *
 * The object itself belongs to the thread that made it (the GUI thread).
 */
#ifndef TV_CLIENT_DAEMON_CALL_THREAD_H
#define TV_CLIENT_DAEMON_CALL_THREAD_H

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <utility>

class LumivarRpcClient;

class DaemonCallThread : public QObject
{
    Q_OBJECT

public:
    explicit DaemonCallThread(QObject *parent = nullptr);
    // Returns at once; see above.
    ~DaemonCallThread() override;

    // Queues `job` for the thread; `done` gets its result here.
    template<typename Result>
    void run(std::function<Result()> job, std::function<void(Result)> done)
    {
        post([job = std::move(job), done = std::move(done)]() -> std::function<void()> {
            Result result = job();
            return [done, result = std::move(result)]() mutable {
                if (done)
                    done(std::move(result));
            };
        });
    }

    // Queues `job` with the thread's client (null: the daemon could not be
    // reached).
    template<typename Result>
    void runWithClient(std::function<Result(LumivarRpcClient *rpc)> job,
                       std::function<void(Result)> done)
    {
        std::shared_ptr<Shared> shared = m_shared;
        run<Result>([shared, job = std::move(job)]() { return job(client(*shared)); },
                    std::move(done));
    }

    // Queues `job` with the thread's client; `done` gets exactly one answer
    // on this object's thread: the job's result, or `timedOut` once
    // `timeLimitMs` passed without it. Nothing is answered once `receiver`
    // (or this object) is destroyed. `returned`, when given, runs when the
    // job's result comes back, also after a timeout (before `done` when in
    // time): a caller that must not ask again while a call is still out
    // waits for it.
    template<typename Result>
    void runWithTimeLimit(QObject *receiver, int timeLimitMs,
                          std::function<Result(LumivarRpcClient *rpc)> job, Result timedOut,
                          std::function<void(Result)> done, std::function<void()> returned = {})
    {
        auto answered = std::make_shared<bool>(false);
        QPointer<QObject> guard(receiver);
        runWithClient<Result>(std::move(job), [guard, answered, done, returned](Result result) {
            if (guard && returned)
                returned();
            if (!guard || std::exchange(*answered, true))
                return;
            done(std::move(result));
        });
        QPointer<DaemonCallThread> self(this);
        QTimer::singleShot(timeLimitMs, receiver,
                           [self, answered, done, timedOut = std::move(timedOut)]() mutable {
                               if (!self || std::exchange(*answered, true))
                                   return;
                               done(std::move(timedOut));
                           });
    }

    // True from a run until its `done` has run: a job is queued or running.
    bool isBusy() const;

    // The next job with a client gets a new connection (after the daemon
    // was restarted).
    void resetClient();

private slots:
    // Runs the `done` of the jobs finished so far.
    void deliverResults();

private:
    struct Shared;
    using Job = std::function<std::function<void()>()>;

    void post(Job job);
    // The call thread's client, connected or replaced as needed; null when
    // the daemon cannot be reached. Call thread only.
    static LumivarRpcClient *client(Shared &shared);
    static void loop(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> m_shared;
};

#endif
