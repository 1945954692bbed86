/*
 * Asks the sync daemon what the library tree and the details dialog need. The base class answers
 * each read at once with a default reply, whose answered flag stays false, and ignores read-only
 * updates. RpcRepoTreeDaemon wraps each request in a lambda that runWithClient runs with an RPC
 * client, which may be null, and hands the returned reply to done. readState is the step the reads
 * share: it fetches a library's LocalRepo and, while the library syncs, its transfer figures.
 */
#include "repo-tree-daemon.h"

#include "daemon-call-thread.h"
#include "lumivar-rpc-client.h"

namespace {

// The state of a library the daemon knows; false when it does not know it
// (or the call failed).
bool readState(LumivarRpcClient *rpc, const QString &repoId, RepoDaemonState *state)
{
    LocalRepo local;
    // A nonzero return and an invalid record both mean the library is not synced here; callers
    // then leave it out.
    if (rpc->getLocalRepo(repoId, &local) != 0 || !local.isValid())
        return false;
    state->local = local;
    if (local.syncState == LocalRepo::SyncStateSyncing) {
        RepoTransfer &transfer = state->transfer;
        // A failed transfer read leaves known false, so the row shows no percentage.
        transfer.known
                = rpc->getRepoTransferInfo(repoId, &transfer.rate, &transfer.percentage) == 0;
    }
    return true;
}

void updateReadonly(LumivarRpcClient *rpc, const ReadonlyMark &mark)
{
    static const QString key = QStringLiteral("is-readonly");
    QString value;
    // A property that cannot be read is skipped without a log line.
    if (rpc->getRepoProperty(mark.repoId, key, &value) != 0)
        return;
    // Only the exact string "true" reads as read-only; when that already matches the mark, nothing
    // is written or logged.
    if ((value == QLatin1String("true")) == mark.readonly)
        return;
    const QString wanted = mark.readonly ? QStringLiteral("true") : QStringLiteral("false");
    qWarning("repo %s %s permission changed to %s", mark.repoId.toUtf8().constData(),
             mark.name.left(40).toUtf8().constData(), mark.permission.toUtf8().constData());
    // The change is logged before the write, so a write that fails logs a second warning.
    if (rpc->setRepoProperty(mark.repoId, key, wanted) < 0)
        qWarning("failed to set is-readonly of repo %s to %s", mark.repoId.toUtf8().constData(),
                 wanted.toUtf8().constData());
}

} // namespace

RepoTreeDaemon::RepoTreeDaemon(QObject *parent) : QObject(parent) { }

void RepoTreeDaemon::readRepoStates(const QStringList &, bool,
                                    std::function<void(const RepoStatesReply &)> done)
{
    if (done)
        done(RepoStatesReply());
}

void RepoTreeDaemon::updateReadonlyProperties(const std::vector<ReadonlyMark> &) { }

void RepoTreeDaemon::readRepoDetail(const QString &,
                                    std::function<void(const RepoDetailReply &)> done)
{
    if (done)
        done(RepoDetailReply());
}

RpcRepoTreeDaemon::RpcRepoTreeDaemon(QObject *parent)
    : RepoTreeDaemon(parent), m_calls(new DaemonCallThread(this))
{ }

void RpcRepoTreeDaemon::readRepoStates(const QStringList &repoIds, bool withCloneTasks,
                                       std::function<void(const RepoStatesReply &)> done)
{
    m_calls->runWithClient<RepoStatesReply>(
            [repoIds, withCloneTasks](LumivarRpcClient *rpc) {
                RepoStatesReply reply;
                // A null client means the daemon could not be asked: the empty reply goes out with
                // answered false.
                if (!rpc)
                    return reply;
                for (const QString &id : repoIds) {
                    RepoDaemonState state;
                    if (readState(rpc, id, &state))
                        reply.repos.insert(id, state);
                }
                // The tasks are read once, after all per-library reads.
                if (withCloneTasks)
                    rpc->getCloneTasks(&reply.cloneTasks);
                // A daemon that went away answers every read with a failure,
                // which would read as "nothing synced".
                reply.answered = rpc->isConnectionOpen();
                return reply;
            },
            std::move(done));
}

void RpcRepoTreeDaemon::updateReadonlyProperties(const std::vector<ReadonlyMark> &marks)
{
    // An empty list queues no call.
    if (marks.empty())
        return;
    // With no callback, failures show only in the log.
    m_calls->runWithClient<bool>(
            [marks](LumivarRpcClient *rpc) {
                if (!rpc)
                    return false;
                for (const ReadonlyMark &mark : marks)
                    updateReadonly(rpc, mark);
                return true;
            },
            nullptr);
}

void RpcRepoTreeDaemon::readRepoDetail(const QString &repoId,
                                       std::function<void(const RepoDetailReply &)> done)
{
    m_calls->runWithClient<RepoDetailReply>(
            [repoId](LumivarRpcClient *rpc) {
                RepoDetailReply reply;
                if (!rpc)
                    return reply;
                // A synced library also gets its sync interval; otherwise the download tasks are
                // searched and the first one with this id is kept.
                if (readState(rpc, repoId, &reply.state)) {
                    reply.intervalRead
                            = rpc->getRepoProperty(repoId, QStringLiteral("sync-interval"),
                                                   &reply.syncInterval)
                              == 0;
                } else {
                    std::vector<CloneTask> tasks;
                    rpc->getCloneTasks(&tasks);
                    for (const CloneTask &task : tasks) {
                        if (task.repoId == repoId) {
                            reply.cloneTask = task;
                            break;
                        }
                    }
                }
                reply.answered = rpc->isConnectionOpen();
                return reply;
            },
            std::move(done));
}
