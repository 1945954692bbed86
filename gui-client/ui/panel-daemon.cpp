/*
 * Asks the sync daemon for transfer rates and account actions without blocking the GUI thread. The
 * base PanelDaemon answers at once with default or "not running" results. RpcPanelDaemon runs each
 * question as a job on its own DaemonCallThread under a time limit. The job receives a possibly
 * null RPC client, and its result, or a fallback on time-out, goes to `done`.
 */
#include "panel-daemon.h"

#include "daemon-call-thread.h"
#include "local-repo.h"
#include "lumivar-rpc-client.h"
#include "repo-owner.h"

#include <vector>

namespace {

// The account's server URL with its path set to "/", the form passed to both account calls.
QUrl serverRoot(const Account &account)
{
    QUrl url = account.serverUrl;
    url.setPath(QStringLiteral("/"));
    return url;
}

} // namespace

PanelDaemon::PanelDaemon(QObject *parent) : QObject(parent) { }

void PanelDaemon::readTransferRates(std::function<void(const TransferRates &)> done)
{
    // Answers at once with default rates, answered false.
    if (done)
        done(TransferRates());
}

void PanelDaemon::removeRepoTokensByAccount(const Account &,
                                            std::function<void(const AccountCallResult &)> done)
{
    AccountCallResult result;
    result.error = daemonNotRunningText();
    if (done)
        done(result);
}

void PanelDaemon::unsyncReposByAccount(const Account &account,
                                       std::function<void(const AccountCallResult &)> done)
{
    // Without a daemon, both account calls give the same not-running answer.
    removeRepoTokensByAccount(account, std::move(done));
}

RpcPanelDaemon::RpcPanelDaemon(int timeLimitMs, QObject *parent)
    : PanelDaemon(parent), m_timeLimitMs(timeLimitMs), m_calls(new DaemonCallThread(this))
{ }

void RpcPanelDaemon::readTransferRates(std::function<void(const TransferRates &)> done)
{
    // A round already out makes this call return without ever calling `done`.
    if (m_ratesOut)
        return;
    m_ratesOut = true;
    m_calls->runWithTimeLimit<TransferRates>(
            this, m_timeLimitMs,
            [](LumivarRpcClient *rpc) {
                TransferRates rates;
                // With no client, the job returns the default rates, answered false, the same as a
                // time-out.
                if (!rpc)
                    return rates;
                rates.answered = true;
                int upload = 0;
                int download = 0;
                // The download rate is read only when the upload read returned 0, and ok needs
                // both reads to succeed.
                rates.ok = rpc->getUploadRate(&upload) == 0 && rpc->getDownloadRate(&download) == 0;
                rates.upload = upload;
                rates.download = download;
                return rates;
            },
            TransferRates(), done,
            // The round is over only once the call returned: a hung call
            // keeps later rounds from queueing up behind it.
            [this] { m_ratesOut = false; });
}

void RpcPanelDaemon::removeRepoTokensByAccount(const Account &account,
                                               std::function<void(const AccountCallResult &)> done)
{
    callForAccount(account, false, std::move(done));
}

void RpcPanelDaemon::unsyncReposByAccount(const Account &account,
                                          std::function<void(const AccountCallResult &)> done)
{
    callForAccount(account, true, std::move(done));
}

void RpcPanelDaemon::callForAccount(const Account &account, bool unsync,
                                    std::function<void(const AccountCallResult &)> done)
{
    // The answer used when the time limit passes: answered false, with the not-running text.
    AccountCallResult timedOut;
    timedOut.error = daemonNotRunningText();
    m_calls->runWithTimeLimit<AccountCallResult>(
            this, m_timeLimitMs,
            [account, unsync](LumivarRpcClient *rpc) {
                AccountCallResult result;
                if (!rpc) {
                    result.error = daemonNotRunningText();
                    return result;
                }
                result.answered = true;
                std::vector<LocalRepo> repos;
                // Library names are gathered before the account call. If listing fails, the list
                // stays empty but the call is still made. Failed property reads leave those fields
                // as they were.
                if (rpc->listLocalRepos(&repos) == 0) {
                    for (const LocalRepo &repo : repos) {
                        DaemonRepo record{repo.id, repo.name, repo.worktree};
                        rpc->getRepoProperty(repo.id, QStringLiteral("server-url"),
                                             &record.serverUrl);
                        rpc->getRepoProperty(repo.id, QStringLiteral("email"), &record.email);
                        if (isRepoOfAccount(record, account))
                            result.libraries.append(repo.name);
                    }
                }
                const QUrl server = serverRoot(account);
                // The client fills result.error. The answered field is already true even when the
                // result is negative.
                result.result = unsync ? rpc->unsyncReposByAccount(server, account.username,
                                                                   &result.error)
                                       : rpc->removeRepoTokensByAccount(server, account.username,
                                                                        &result.error);
                return result;
            },
            timedOut, done);
}
