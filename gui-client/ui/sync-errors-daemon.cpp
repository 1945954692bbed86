/*
 * Answers the sync errors list's questions to the daemon. The base class replies at once as if no
 * daemon were running. RpcSyncErrorsDaemon runs each question on its DaemonCallThread under
 * m_timeLimitMs. Each call passes a work function for that thread, the answer to use when time
 * runs out, and the GUI-thread continuation.
 */
#include "sync-errors-daemon.h"

#include "daemon-call-thread.h"
#include "lumivar-rpc-client.h"

SyncErrorsDaemon::SyncErrorsDaemon(QObject *parent) : QObject(parent) { }

void SyncErrorsDaemon::readErrors(int, std::function<void(const SyncErrorsReply &)> done)
{
    if (done)
        done(SyncErrorsReply());
}

void SyncErrorsDaemon::deleteErrors(const QList<int> &ids,
                                    std::function<void(const SyncErrorsDeleted &)> done)
{
    SyncErrorsDeleted result;
    // Failure is reported only when there was something to delete; an empty list counts as done
    // with deleted 0.
    result.failed = !ids.isEmpty();
    if (done)
        done(result);
}

void SyncErrorsDaemon::findLocalRepo(const QString &, std::function<void(const LocalRepo &)> done)
{
    if (done)
        done(LocalRepo());
}

RpcSyncErrorsDaemon::RpcSyncErrorsDaemon(int timeLimitMs, QObject *parent)
    : SyncErrorsDaemon(parent), m_timeLimitMs(timeLimitMs), m_calls(new DaemonCallThread(this))
{ }

void RpcSyncErrorsDaemon::readErrors(int limit, std::function<void(const SyncErrorsReply &)> done)
{
    m_calls->runWithTimeLimit<SyncErrorsReply>(
            this, m_timeLimitMs,
            [limit](LumivarRpcClient *rpc) {
                SyncErrorsReply reply;
                // A null client leaves ok false and the list empty, which the caller reads as a
                // failed round.
                if (rpc)
                    reply.ok = rpc->getSyncErrors(&reply.errors, 0, limit);
                return reply;
            },
            SyncErrorsReply(),
            [done](SyncErrorsReply reply) {
                // The texts are translated here, on the GUI thread.
                for (FileSyncError &error : reply.errors)
                    error.updateErrorStr();
                if (done)
                    done(reply);
            });
}

void RpcSyncErrorsDaemon::deleteErrors(const QList<int> &ids,
                                       std::function<void(const SyncErrorsDeleted &)> done)
{
    SyncErrorsDeleted timedOut;
    // Same rule as the base class: when there are no ids, running out of time is not a failure.
    timedOut.failed = !ids.isEmpty();
    m_calls->runWithTimeLimit<SyncErrorsDeleted>(
            this, m_timeLimitMs,
            [ids](LumivarRpcClient *rpc) {
                SyncErrorsDeleted result;
                // Stops at the first failed id, so deleted counts the ids removed from the front;
                // for example, ids {4, 7, 9} with 7 failing give deleted 1 and failed true.
                for (int id : ids) {
                    if (!rpc || !rpc->deleteFileSyncError(id)) {
                        result.failed = true;
                        break;
                    }
                    ++result.deleted;
                }
                return result;
            },
            timedOut, done);
}

void RpcSyncErrorsDaemon::findLocalRepo(const QString &repoId,
                                        std::function<void(const LocalRepo &)> done)
{
    m_calls->runWithTimeLimit<LocalRepo>(
            this, m_timeLimitMs,
            [repoId](LumivarRpcClient *rpc) {
                LocalRepo repo;
                // A null client or any nonzero result gives a default LocalRepo, never a partly
                // filled one.
                if (!rpc || rpc->getLocalRepo(repoId, &repo) != 0)
                    return LocalRepo();
                return repo;
            },
            LocalRepo(), done);
}
