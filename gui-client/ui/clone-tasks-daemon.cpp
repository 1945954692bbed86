/*
 * Runs the download-task questions for the sync daemon. The base CloneTasksDaemon answers each one
 * at once as a daemon that is not running. RpcCloneTasksDaemon hands each question to its own
 * DaemonCallThread, together with a time limit, a worker function, a fallback answer and the
 * caller's `done`. Each worker gets a LumivarRpcClient, which may be null, and builds a
 * CloneTasksReply or DaemonCallResult from the client's return codes. callOne is shared by cancel
 * and remove. The fallback passed after each worker is the same answer notAnswered gives, so a
 * timeout and a missing client look alike to callers.
 */
#include "clone-tasks-daemon.h"

#include "daemon-call-thread.h"
#include "lumivar-rpc-client.h"
#include "timed-daemon-access.h"

DaemonCallResult DaemonCallResult::notAnswered()
{
    // The error text says why nothing was answered; `answered` and `result` keep their defaults,
    // false and -1, so succeeded() is false.
    DaemonCallResult result;
    result.error = daemonNotRunningText();
    return result;
}

namespace {

DaemonCallResult callOne(LumivarRpcClient *rpc, const QString &repoId, bool remove)
{
    // A null client means there is no daemon to ask, and it gets the same answer as a timeout.
    if (!rpc)
        return DaemonCallResult::notAnswered();
    DaemonCallResult result;
    // `answered` is set before the call, so a daemon that was reached but failed still counts as
    // answered, and its negative result and error text say why.
    result.answered = true;
    result.result = remove ? rpc->removeCloneTask(repoId, &result.error)
                           : rpc->cancelCloneTask(repoId, &result.error);
    return result;
}

} // namespace

CloneTasksDaemon::CloneTasksDaemon(QObject *parent) : QObject(parent) { }

void CloneTasksDaemon::readTasks(std::function<void(const CloneTasksReply &)> done)
{
    // `ok` stays false and the task list stays empty.
    if (done)
        done(CloneTasksReply());
}

void CloneTasksDaemon::cancelTask(const QString &,
                                  std::function<void(const DaemonCallResult &)> done)
{
    if (done)
        done(DaemonCallResult::notAnswered());
}

void CloneTasksDaemon::removeTask(const QString &,
                                  std::function<void(const DaemonCallResult &)> done)
{
    if (done)
        done(DaemonCallResult::notAnswered());
}

void CloneTasksDaemon::removeTasks(const QStringList &repoIds,
                                   std::function<void(const std::vector<DaemonCallResult> &)> done)
{
    // One not-answered result per id, so callers can still pair results with ids by position; two
    // ids give two entries.
    if (done)
        done(std::vector<DaemonCallResult>(repoIds.size(), DaemonCallResult::notAnswered()));
}

RpcCloneTasksDaemon::RpcCloneTasksDaemon(int timeLimitMs, QObject *parent)
    : CloneTasksDaemon(parent), m_timeLimitMs(timeLimitMs), m_calls(new DaemonCallThread(this))
{ }

void RpcCloneTasksDaemon::readTasks(std::function<void(const CloneTasksReply &)> done)
{
    m_calls->runWithTimeLimit<CloneTasksReply>(
            this, m_timeLimitMs,
            [](LumivarRpcClient *rpc) {
                CloneTasksReply reply;
                // Only a return of 0 counts as read; a null client or any other code leaves `ok`
                // false.
                if (rpc)
                    reply.ok = rpc->getCloneTasks(&reply.tasks) == 0;
                return reply;
            },
            CloneTasksReply(),
            [done](CloneTasksReply reply) {
                // The texts are translated here, on the GUI thread.
                for (CloneTask &task : reply.tasks)
                    task.updateStateStr();
                if (done)
                    done(reply);
            });
}

void RpcCloneTasksDaemon::cancelTask(const QString &repoId,
                                     std::function<void(const DaemonCallResult &)> done)
{
    m_calls->runWithTimeLimit<DaemonCallResult>(
            this, m_timeLimitMs,
            [repoId](LumivarRpcClient *rpc) { return callOne(rpc, repoId, false); },
            DaemonCallResult::notAnswered(), done);
}

void RpcCloneTasksDaemon::removeTask(const QString &repoId,
                                     std::function<void(const DaemonCallResult &)> done)
{
    m_calls->runWithTimeLimit<DaemonCallResult>(
            this, m_timeLimitMs,
            [repoId](LumivarRpcClient *rpc) { return callOne(rpc, repoId, true); },
            DaemonCallResult::notAnswered(), done);
}

void RpcCloneTasksDaemon::removeTasks(
        const QStringList &repoIds, std::function<void(const std::vector<DaemonCallResult> &)> done)
{
    m_calls->runWithTimeLimit<std::vector<DaemonCallResult>>(
            this, m_timeLimitMs,
            [repoIds](LumivarRpcClient *rpc) {
                // Each id is removed in turn inside one worker, so the whole batch shares a single
                // time limit. On a timeout, `done` gets the fallback for every id, including any
                // that were already removed.
                std::vector<DaemonCallResult> results;
                for (const QString &id : repoIds)
                    results.push_back(callOne(rpc, id, true));
                return results;
            },
            std::vector<DaemonCallResult>(repoIds.size(), DaemonCallResult::notAnswered()), done);
}
