/*
 * Runs library commands against the sync daemon. The base RepoCommandsDaemon calls `done` before
 * returning, with a not-running result or empty key material. RpcRepoCommandsDaemon sends each
 * command through `call`, which wraps a job for its DaemonCallThread so that a missing client and
 * a passed time limit both yield notRunning(). Every job but key generation goes through `answer`,
 * which discards the daemon's reply when the connection closed during the call.
 */
#include "repo-commands-daemon.h"

#include "daemon-call-thread.h"
#include "lumivar-rpc-client.h"
#include "timed-daemon-access.h"

namespace {

// Gives answered false and result -1 from the struct defaults, with the shared not-running text.
DaemonCommandResult notRunning()
{
    DaemonCommandResult result;
    result.error = daemonNotRunningText();
    return result;
}

// A call that made it to the daemon: its result, unless the connection
// broke on the way (then nothing it said is to be believed).
DaemonCommandResult answer(LumivarRpcClient *rpc, int ret, const QString &error = QString())
{
    // Checked after the call, so a reply from a connection that broke on the way is replaced by
    // the not-running result.
    if (!rpc->isConnectionOpen())
        return notRunning();
    DaemonCommandResult result;
    result.answered = true;
    result.result = ret;
    result.error = error;
    return result;
}

} // namespace

RepoCommandsDaemon::RepoCommandsDaemon(QObject *parent) : QObject(parent) { }

void RepoCommandsDaemon::removeRepo(const QString &, Done done)
{
    // The base class answers before the method returns.
    done(notRunning());
}

void RepoCommandsDaemon::getRepoProperty(const QString &, const QString &, Done done)
{
    done(notRunning());
}

void RepoCommandsDaemon::setRepoProperty(const QString &, const QString &, const QString &,
                                         Done done)
{
    done(notRunning());
}

void RepoCommandsDaemon::syncRepoNow(const QString &, Done done)
{
    done(notRunning());
}

void RepoCommandsDaemon::cancelCloneTask(const QString &, Done done)
{
    done(notRunning());
}

void RepoCommandsDaemon::checkPathForClone(const QString &, Done done)
{
    done(notRunning());
}

void RepoCommandsDaemon::generateKeyMaterial(int, const QString &, const QString &, const QString &,
                                             const QString &,
                                             std::function<void(const RepoKeyMaterial &)> done)
{
    // Default key material: ok false, all strings empty.
    done(RepoKeyMaterial());
}

void RepoCommandsDaemon::cloneRepo(const RepoCloneOptions &, Done done)
{
    done(notRunning());
}

RpcRepoCommandsDaemon::RpcRepoCommandsDaemon(int timeLimitMs, QObject *parent)
    : RepoCommandsDaemon(parent), m_timeLimitMs(timeLimitMs), m_calls(new DaemonCallThread(this))
{ }

void RpcRepoCommandsDaemon::call(std::function<DaemonCommandResult(LumivarRpcClient *)> job,
                                 Done done)
{
    m_calls->runWithTimeLimit<DaemonCommandResult>(
            this, m_timeLimitMs,
            [job = std::move(job)](LumivarRpcClient *rpc) { return rpc ? job(rpc) : notRunning(); },
            notRunning(), std::move(done));
}

void RpcRepoCommandsDaemon::removeRepo(const QString &repoId, Done done)
{
    call([repoId](LumivarRpcClient *rpc) { return answer(rpc, rpc->removeRepo(repoId)); },
         std::move(done));
}

void RpcRepoCommandsDaemon::getRepoProperty(const QString &repoId, const QString &key, Done done)
{
    call(
            [repoId, key](LumivarRpcClient *rpc) {
                QString value;
                // The value is copied in even when answer() replaced the result, so callers check
                // succeeded() before using it.
                DaemonCommandResult result = answer(rpc, rpc->getRepoProperty(repoId, key, &value));
                result.value = value;
                return result;
            },
            std::move(done));
}

void RpcRepoCommandsDaemon::setRepoProperty(const QString &repoId, const QString &key,
                                            const QString &value, Done done)
{
    call(
            [repoId, key, value](LumivarRpcClient *rpc) {
                return answer(rpc, rpc->setRepoProperty(repoId, key, value));
            },
            std::move(done));
}

void RpcRepoCommandsDaemon::syncRepoNow(const QString &repoId, Done done)
{
    call(
            [repoId](LumivarRpcClient *rpc) {
                // The daemon's return value is ignored, so success only means the connection was
                // still open afterwards.
                rpc->syncRepoImmediately(repoId);
                return answer(rpc, 0);
            },
            std::move(done));
}

void RpcRepoCommandsDaemon::cancelCloneTask(const QString &repoId, Done done)
{
    call(
            [repoId](LumivarRpcClient *rpc) {
                QString error;
                const int ret = rpc->cancelCloneTask(repoId, &error);
                return answer(rpc, ret, error);
            },
            std::move(done));
}

void RpcRepoCommandsDaemon::checkPathForClone(const QString &path, Done done)
{
    call(
            [path](LumivarRpcClient *rpc) {
                QString error;
                const int ret = rpc->checkPathForClone(path, &error);
                return answer(rpc, ret, error);
            },
            std::move(done));
}

void RpcRepoCommandsDaemon::generateKeyMaterial(int encVersion, const QString &repoId,
                                                const QString &password, const QString &pwdHashAlgo,
                                                const QString &pwdHashParams,
                                                std::function<void(const RepoKeyMaterial &)> done)
{
    m_calls->runWithTimeLimit<RepoKeyMaterial>(
            this, m_timeLimitMs,
            [=](LumivarRpcClient *rpc) {
                RepoKeyMaterial keys;
                // No client or a time-out gives ok false. This path has no connection check like
                // the one in answer().
                if (!rpc)
                    return keys;
                // ok is true only for a 0 return. The client writes the four strings in place.
                keys.ok = rpc->generateMagicAndRandomKey(encVersion, repoId, password, pwdHashAlgo,
                                                         pwdHashParams, &keys.magic, &keys.pwdHash,
                                                         &keys.randomKey, &keys.salt)
                          == 0;
                return keys;
            },
            RepoKeyMaterial(), std::move(done));
}

void RpcRepoCommandsDaemon::cloneRepo(const RepoCloneOptions &options, Done done)
{
    call(
            [options](LumivarRpcClient *rpc) {
                QString error;
                // The options are copied into the job, so the caller's struct may go away before
                // the job runs.
                const int ret = rpc->cloneRepo(options, &error);
                return answer(rpc, ret, error);
            },
            std::move(done));
}
