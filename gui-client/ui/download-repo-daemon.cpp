/*
 * Hands a library to the sync daemon without holding the GUI thread. The base class answers every
 * task at once as not answered. The RPC subclass runs the clone or download call through its
 * DaemonCallThread under its time limit and gives `done` either the daemon's result and error, or
 * the not-answered default when no client is available.
 */
#include "download-repo-daemon.h"

#include "daemon-call-thread.h"
#include "lumivar-rpc-client.h"

DownloadRepoDaemon::DownloadRepoDaemon(QObject *parent) : QObject(parent) { }

void DownloadRepoDaemon::addDownloadTask(bool, const RepoCloneOptions &,
                                         std::function<void(const DaemonCallResult &)> done)
{
    if (done)
        done(DaemonCallResult::notAnswered());
}

RpcDownloadRepoDaemon::RpcDownloadRepoDaemon(int timeLimitMs, QObject *parent)
    : DownloadRepoDaemon(parent), m_timeLimitMs(timeLimitMs), m_calls(new DaemonCallThread(this))
{ }

void RpcDownloadRepoDaemon::addDownloadTask(bool clone, const RepoCloneOptions &options,
                                            std::function<void(const DaemonCallResult &)> done)
{
    m_calls->runWithTimeLimit<DaemonCallResult>(
            this, m_timeLimitMs,
            [clone, options](LumivarRpcClient *rpc) {
                // A missing client is treated like the time-out: the same not-answered result.
                if (!rpc)
                    return DaemonCallResult::notAnswered();
                DaemonCallResult result;
                // Set before the call, so an error the daemon reports still counts as an answer.
                result.answered = true;
                result.result = clone ? rpc->cloneRepo(options, &result.error)
                                      : rpc->downloadRepo(options, &result.error);
                return result;
            },
            DaemonCallResult::notAnswered(), done);
}
