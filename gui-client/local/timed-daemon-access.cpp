/*
 * Runs each daemon request on a separate call thread while the GUI-thread caller waits on a
 * condition variable for at most the time limit. The generic call has the job pack its outputs
 * into one Result value, which the call thread writes into a shared Answer. The wrappers unpack
 * that value into the caller's out-parameters and turn a missing answer into -1 or false. A shared
 * stuck flag is set by the waiter when time runs out and cleared by the late job, so calls fail at
 * once while an earlier call is still out.
 */
#include "timed-daemon-access.h"

#include "daemon-call-thread.h"
#include "rpc-daemon-access.h"

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace {

// What the waiting caller and the call thread share.
template<typename Result>
struct Answer
{
    std::mutex mutex;
    std::condition_variable ready;
    // done, not the optional, is the wait's predicate. An unreachable daemon still finishes with
    // an empty value, and the flag tells that finish apart from a spurious wake-up.
    bool done = false;
    std::optional<Result> value;
};

} // namespace

QString daemonNotRunningText()
{
    return QCoreApplication::translate("TimedDaemonAccess", "the sync daemon is not running");
}

TimedDaemonAccess::TimedDaemonAccess(int timeLimitMs)
    : m_timeLimitMs(timeLimitMs),
      m_calls(std::make_unique<DaemonCallThread>()),
      m_stuck(std::make_shared<std::atomic<bool>>(false))
{ }

TimedDaemonAccess::~TimedDaemonAccess() = default;

void TimedDaemonAccess::resetConnection()
{
    m_calls->resetClient();
}

template<typename Result>
std::optional<Result> TimedDaemonAccess::call(std::function<Result(DaemonAccess *daemon)> job)
{
    if (m_stuck->load())
        return std::nullopt;
    // The answer and the stuck flag are shared pointers captured by value, so the job can still
    // write them after the caller timed out, or after this object was destroyed.
    auto answer = std::make_shared<Answer<Result>>();
    std::shared_ptr<std::atomic<bool>> stuck = m_stuck;
    m_calls->runWithClient<int>(
            [answer, stuck, job = std::move(job)](LumivarRpcClient *rpc) {
                std::optional<Result> value;
                // With a null client the job is skipped and the empty value is delivered, which
                // the wrappers report like a timeout.
                if (rpc) {
                    RpcDaemonAccess daemon(rpc);
                    value = job(&daemon);
                }
                {
                    // value and done are set under the mutex, so the waiter's predicate never sees
                    // done before the value is in place.
                    std::lock_guard<std::mutex> lock(answer->mutex);
                    answer->value = std::move(value);
                    answer->done = true;
                }
                answer->ready.notify_all();
                // Clearing the flag after any answer is what lets later calls reach the daemon
                // again. For example, with a 3000 ms limit and a job that takes 5000 ms, calls
                // fail at once from 3000 ms until 5000 ms, and then go through again.
                stuck->store(false);
                return 0;
            },
            nullptr);
    std::unique_lock<std::mutex> lock(answer->mutex);
    // With a predicate, wait_for ignores spurious wake-ups, and it returns at once when the job
    // finished before the wait began.
    if (!answer->ready.wait_for(lock, std::chrono::milliseconds(m_timeLimitMs),
                                [&answer] { return answer->done; })) {
        m_stuck->store(true);
        qWarning("the daemon did not answer within %d ms", m_timeLimitMs);
        return std::nullopt;
    }
    // The lock is still held and done is true, so the call thread no longer touches the value that
    // is moved out here.
    return std::move(answer->value);
}

int TimedDaemonAccess::listLocalRepos(std::vector<DaemonRepo> *repos)
{
    using Result = std::pair<int, std::vector<DaemonRepo>>;
    const std::optional<Result> result = call<Result>([](DaemonAccess *daemon) {
        Result out;
        out.first = daemon->listLocalRepos(&out.second);
        return out;
    });
    // A timeout and a negative daemon result both return -1 and leave *repos untouched.
    if (!result || result->first < 0)
        return -1;
    *repos = result->second;
    return result->first;
}

int TimedDaemonAccess::getLocalRepo(const QString &repoId, DaemonRepo *repo)
{
    using Result = std::pair<int, DaemonRepo>;
    const std::optional<Result> result = call<Result>([repoId](DaemonAccess *daemon) {
        Result out;
        out.first = daemon->getLocalRepo(repoId, &out.second);
        return out;
    });
    if (!result || result->first < 0)
        return -1;
    *repo = result->second;
    return result->first;
}

int TimedDaemonAccess::getCloneTasks(std::vector<DaemonCloneTask> *tasks)
{
    using Result = std::pair<int, std::vector<DaemonCloneTask>>;
    const std::optional<Result> result = call<Result>([](DaemonAccess *daemon) {
        Result out;
        out.first = daemon->getCloneTasks(&out.second);
        return out;
    });
    if (!result || result->first < 0)
        return -1;
    // Unlike the other wrappers, this one appends the tasks to what the vector already holds
    // instead of replacing it.
    tasks->insert(tasks->end(), result->second.begin(), result->second.end());
    return result->first;
}

int TimedDaemonAccess::getRepoProperty(const QString &repoId, const QString &name, QString *value)
{
    using Result = std::pair<int, QString>;
    const std::optional<Result> result = call<Result>([repoId, name](DaemonAccess *daemon) {
        Result out;
        out.first = daemon->getRepoProperty(repoId, name, &out.second);
        return out;
    });
    if (!result || result->first < 0)
        return -1;
    *value = result->second;
    return result->first;
}

int TimedDaemonAccess::removeRepo(const QString &repoId)
{
    const std::optional<int> result
            = call<int>([repoId](DaemonAccess *daemon) { return daemon->removeRepo(repoId); });
    // A timeout or an unreachable daemon gives -1, the same as a failed removal.
    return result.value_or(-1);
}

int TimedDaemonAccess::removeRepoTokensByAccount(const QUrl &server, const QString &username,
                                                 QString *error)
{
    using Result = std::pair<int, QString>;
    const std::optional<Result> result = call<Result>([server, username](DaemonAccess *daemon) {
        Result out;
        out.first = daemon->removeRepoTokensByAccount(server, username, &out.second);
        return out;
    });
    // Only the two wrappers that take an error string report a missing answer with the not-running
    // text; a negative daemon result passes on the daemon's own error.
    if (!result) {
        *error = daemonNotRunningText();
        return -1;
    }
    if (result->first < 0)
        *error = result->second;
    return result->first;
}

int TimedDaemonAccess::updateReposServerHost(const QUrl &oldServer, const QUrl &newServer,
                                             QString *error)
{
    using Result = std::pair<int, QString>;
    const std::optional<Result> result = call<Result>([oldServer, newServer](DaemonAccess *daemon) {
        Result out;
        out.first = daemon->updateReposServerHost(oldServer, newServer, &out.second);
        return out;
    });
    if (!result) {
        *error = daemonNotRunningText();
        return -1;
    }
    if (result->first < 0)
        *error = result->second;
    return result->first;
}

int TimedDaemonAccess::setRepoToken(const QString &repoId, const QString &token)
{
    const std::optional<int> result = call<int>(
            [repoId, token](DaemonAccess *daemon) { return daemon->setRepoToken(repoId, token); });
    return result.value_or(-1);
}

bool TimedDaemonAccess::setServerProperty(const QString &serverUrl, const QString &key,
                                          const QString &value)
{
    const std::optional<bool> result = call<bool>([serverUrl, key, value](DaemonAccess *daemon) {
        return daemon->setServerProperty(serverUrl, key, value);
    });
    // A timeout answers false, like a refused property.
    return result.value_or(false);
}
