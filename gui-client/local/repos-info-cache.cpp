#include "repos-info-cache.h"

#include "account-manager.h"
#include "lumivar-rpc-client.h"
#include "rpc-daemon-access.h"

#include <QDateTime>

#include <utility>

namespace {

quint64 systemClock()
{
    return quint64(QDateTime::currentMSecsSinceEpoch());
}

} // namespace

ReposInfoCache::ReposInfoCache(QObject *parent)
    : QObject(parent), m_rpc(std::make_unique<LumivarRpcClient>()), m_clock(systemClock)
{ }

ReposInfoCache::~ReposInfoCache() = default;

void ReposInfoCache::setClock(Clock clock)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clock = clock ? std::move(clock) : Clock(systemClock);
}

void ReposInfoCache::start()
{
    replaceConnection();
}

std::vector<LocalRepo> ReposInfoCache::getReposInfo(quint64 timestamp)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const quint64 now = m_clock();
    if (m_cacheTime != 0 && timestamp < m_cacheTime && now - m_cacheTime < kMaxAgeMs)
        return m_repos;

    std::vector<LocalRepo> repos;
    m_rpc->listLocalRepos(&repos);
    assignRepoAccounts(&repos, accountManager(), m_rpc.get());
    for (LocalRepo &repo : repos)
        m_rpc->getSyncStatus(repo);
    m_repos = std::move(repos);
    m_cacheTime = m_clock();
    return m_repos;
}

bool ReposInfoCache::getRepoFileStatus(const QString &repoId, const QString &path, bool isDir,
                                       QString *status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rpc->getRepoFileStatus(repoId, path, isDir, status) == 0;
}

void ReposInfoCache::onDaemonRestarted()
{
    replaceConnection();
}

void ReposInfoCache::replaceConnection()
{
    // Connecting waits for the daemon up to seconds: the extension's
    // questions meanwhile are answered over the old connection (failing
    // fast when it is dead), never kept waiting for the lock.
    auto fresh = std::make_unique<LumivarRpcClient>();
    fresh->tryConnectDaemon();
    std::unique_ptr<LumivarRpcClient> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        old = std::exchange(m_rpc, std::move(fresh));
    }
}
