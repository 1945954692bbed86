/*
 * Watches one library's clone task in the daemon on a repeating QTimer and ends with a single
 * signal once the task reaches "done", "error" or "canceled". Each tick fetches the RPC client
 * from the source, reads the full task list, and looks only at the first task with this library's
 * id. Anything else, including a missing client or a failed call, leaves the timer running for the
 * next tick.
 */
#include "clone-task-watcher.h"

#include "clone-task.h"
#include "local-repo.h"
#include "lumivar-rpc-client.h"

#include <QTimer>

#include <algorithm>
#include <vector>

CloneTaskWatcher::CloneTaskWatcher(RpcClientSource rpcClient, const QString &repoId,
                                   QObject *parent)
    : QObject(parent),
      m_rpcClient(std::move(rpcClient)),
      m_repoId(repoId),
      m_timer(new QTimer(this))
{
    // The timer is only configured here; nothing is polled until start().
    m_timer->setInterval(kDefaultIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &CloneTaskWatcher::checkDownloadProgress);
}

void CloneTaskWatcher::setInterval(int milliseconds)
{
    m_timer->setInterval(milliseconds);
}

void CloneTaskWatcher::start()
{
    m_timer->start();
}

void CloneTaskWatcher::stop()
{
    m_timer->stop();
}

bool CloneTaskWatcher::isActive() const
{
    return m_timer->isActive();
}

void CloneTaskWatcher::checkDownloadProgress()
{
    // An empty source function counts the same as a null client: the tick returns and the timer
    // keeps running.
    LumivarRpcClient *rpc = m_rpcClient ? m_rpcClient() : nullptr;
    std::vector<CloneTask> tasks;
    if (!rpc || rpc->getCloneTasks(&tasks) < 0)
        return;
    // Only the first task whose repoId matches is looked at; any later one for the same library is
    // ignored.
    const auto task = std::find_if(tasks.begin(), tasks.end(),
                                   [this](const CloneTask &t) { return t.repoId == m_repoId; });
    if (task == tasks.end())
        return;

    if (task->state == QLatin1String("done")) {
        // The timer is stopped before the signal, so no further tick runs even while a receiver is
        // still handling it.
        stop();
        LocalRepo repo;
        // The call's return value is not checked; the worktree emitted is whatever the record
        // holds after the call.
        rpc->getLocalRepo(m_repoId, &repo);
        emit finished(repo.worktree);
    } else if (task->state == QLatin1String("error")) {
        stop();
        emit failed(task->errorStr);
    } else if (task->state == QLatin1String("canceled")) {
        stop();
        emit canceled();
    }
}
