/*
 * Answers the default-library dialog's questions about the sync daemon. The base class answers at
 * once as a daemon that is not running. The RPC subclass runs each question on its
 * DaemonCallThread and turns the worker's answer struct into a signal on the GUI thread. Watching
 * is driven by a QTimer whose ticks call checkDownloadProgress. m_watchedRepo and the timer's
 * active state let a late look be recognised and dropped.
 */
#include "default-library-daemon.h"

#include "clone-task.h"
#include "daemon-call-thread.h"
#include "local-repo.h"
#include "lumivar-rpc-client.h"

#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

// Filled on the worker thread; the default value is also the fallback passed to runWithTimeLimit,
// so a question without an answer reads as "not synced".
struct LocalRepoAnswer
{
    bool synced = false;
    QString worktree;
};

// `answered` separates "no client" (refused with notRunningText) from the daemon's own result; a
// negative `result` means the daemon refused and `error` holds its text.
struct DownloadAnswer
{
    bool answered = false;
    int result = -1;
    QString error;
};

// One look at a watched download.
struct CloneTaskLook
{
    // The task's state word; empty without an answer or a task of the
    // library.
    QString state;
    QString errorText;
    QString worktree;
};

} // namespace

DefaultLibraryDaemon::DefaultLibraryDaemon(QObject *parent) : QObject(parent) { }

// The signal is emitted before the call returns, so its connections must exist before the call.
void DefaultLibraryDaemon::findLocalRepo(const QString &)
{
    emit localRepoFound(false, QString());
}

void DefaultLibraryDaemon::downloadRepo(const RepoCloneOptions &)
{
    emit downloadRefused(notRunningText());
}

void DefaultLibraryDaemon::setWatchInterval(int) { }

void DefaultLibraryDaemon::watchDownload(const QString &) { }

void DefaultLibraryDaemon::stopWatching() { }

QString DefaultLibraryDaemon::notRunningText()
{
    return tr("The sync daemon is not running");
}

// The timer only gets its interval here; it does not run until watchDownload starts it.
RpcDefaultLibraryDaemon::RpcDefaultLibraryDaemon(int timeLimitMs, QObject *parent)
    : DefaultLibraryDaemon(parent),
      m_timeLimitMs(timeLimitMs),
      m_calls(new DaemonCallThread(this)),
      m_watchTimer(new QTimer(this))
{
    m_watchTimer->setInterval(kDefaultWatchIntervalMs);
    connect(m_watchTimer, &QTimer::timeout, this, &RpcDefaultLibraryDaemon::checkDownloadProgress);
}

void RpcDefaultLibraryDaemon::findLocalRepo(const QString &repoId)
{
    // Answered at once as a daemon that syncs nothing, rather than queueing behind the question
    // still out.
    if (m_calls->isBusy()) {
        emit localRepoFound(false, QString());
        return;
    }
    m_calls->runWithTimeLimit<LocalRepoAnswer>(
            this, m_timeLimitMs,
            [repoId](LumivarRpcClient *rpc) {
                LocalRepoAnswer answer;
                LocalRepo repo;
                // Synced needs all three: a client, a call returning 0 and a valid repo; anything
                // else leaves the default, unsynced answer.
                if (rpc && rpc->getLocalRepo(repoId, &repo) == 0 && repo.isValid()) {
                    answer.synced = true;
                    answer.worktree = repo.worktree;
                }
                return answer;
            },
            LocalRepoAnswer(),
            [this](LocalRepoAnswer answer) {
                emit localRepoFound(answer.synced, answer.worktree);
            });
}

void RpcDefaultLibraryDaemon::downloadRepo(const RepoCloneOptions &options)
{
    // Queued behind a question that got no answer, the download would
    // reach the daemon whenever that one returns, long after it was
    // reported as failed.
    if (m_calls->isBusy()) {
        emit downloadRefused(notRunningText());
        return;
    }
    m_calls->runWithTimeLimit<DownloadAnswer>(
            this, m_timeLimitMs,
            [options](LumivarRpcClient *rpc) {
                DownloadAnswer answer;
                // No client leaves `answered` false, which the reply below turns into the
                // not-running refusal.
                if (!rpc)
                    return answer;
                answer.answered = true;
                answer.result = rpc->downloadRepo(options, &answer.error);
                return answer;
            },
            DownloadAnswer(),
            [this](DownloadAnswer answer) {
                // Three outcomes: no answer (or the time limit's default) is not running, a
                // negative result carries the daemon's message, and anything else counts as
                // started.
                if (!answer.answered)
                    emit downloadRefused(notRunningText());
                else if (answer.result < 0)
                    emit downloadRefused(answer.error);
                else
                    emit downloadStarted();
            });
}

void RpcDefaultLibraryDaemon::setWatchInterval(int milliseconds)
{
    m_watchTimer->setInterval(milliseconds);
}

// A second call switches to the new library and restarts the timer, so the first look comes one
// full interval later.
void RpcDefaultLibraryDaemon::watchDownload(const QString &repoId)
{
    m_watchedRepo = repoId;
    m_watchTimer->start();
}

void RpcDefaultLibraryDaemon::stopWatching()
{
    m_watchTimer->stop();
    // Clearing the id also makes any look still out fail the id check in its reply.
    m_watchedRepo.clear();
}

bool RpcDefaultLibraryDaemon::isWatching() const
{
    return m_watchTimer->isActive();
}

void RpcDefaultLibraryDaemon::checkDownloadProgress()
{
    // A look still out (a daemon that does not answer) is not queued
    // behind: the next tick asks again.
    if (m_calls->isBusy())
        return;
    // Copied so that both the worker and the reply compare against the library watched when the
    // look was asked.
    const QString repoId = m_watchedRepo;
    m_calls->runWithClient<CloneTaskLook>(
            [repoId](LumivarRpcClient *rpc) {
                CloneTaskLook look;
                std::vector<CloneTask> tasks;
                // A failed task list leaves the state empty, which the reply treats like any
                // unfinished state: the next tick asks again.
                if (!rpc || rpc->getCloneTasks(&tasks) < 0)
                    return look;
                const auto task
                        = std::find_if(tasks.begin(), tasks.end(), [&repoId](const CloneTask &t) {
                              return t.repoId == repoId;
                          });
                if (task == tasks.end())
                    return look;
                look.state = task->state;
                look.errorText = task->errorStr;
                if (look.state == QLatin1String("done")) {
                    LocalRepo repo;
                    // Its result is not checked; the worktree is taken from whatever the repo
                    // holds after the call.
                    rpc->getLocalRepo(repoId, &repo);
                    look.worktree = repo.worktree;
                }
                return look;
            },
            [this, repoId](CloneTaskLook look) {
                // Stopped or watching another library since it was asked.
                if (!isWatching() || repoId != m_watchedRepo)
                    return;
                if (look.state == QLatin1String("done")) {
                    // The watch is stopped before emitting, so a slot that starts a new watch is
                    // not undone afterwards.
                    stopWatching();
                    emit downloadFinished(look.worktree);
                } else if (look.state == QLatin1String("error")) {
                    stopWatching();
                    emit downloadFailed(look.errorText);
                } else if (look.state == QLatin1String("canceled")) {
                    // A canceled task never moves on: watching it longer
                    // would poll for ever.
                    stopWatching();
                    emit downloadCanceled();
                }
            });
}
