#include "repos-info-cache.h"

#include "account-manager.h"
#include "daemon-libraries.h"
#include "lumivar-rpc-client.h"

#include <QDateTime>

#include <utility>

namespace {

quint64 systemClock()
{
    return quint64(QDateTime::currentMSecsSinceEpoch());
}

} // namespace

ReposInfoCache::ReposInfoCache(AccountManager *accounts, QObject *parent)
    : QObject(parent),
      m_rpc(std::make_unique<LumivarRpcClient>()),
      m_clock(systemClock),
      m_accounts(accounts)
{
    // Moving an account to a new address moves its libraries too.
    if (m_accounts)
        connect(m_accounts, &AccountManager::accountsChanged, this, [this] { ++m_recordsAge; });
}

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
    for (LocalRepo &repo : repos) {
        repo.account = accountOf(repo);
        m_rpc->getSyncStatus(repo);
    }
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

Account ReposInfoCache::accountOf(const LocalRepo &repo)
{
    if (!m_accounts)
        return Account();
    const int age = m_recordsAge;
    if (age != m_recordsRead) {
        m_records.clear();
        m_recordsRead = age;
    }
    auto known = m_records.constFind(repo.id);
    if (known == m_records.constEnd()) {
        Record record;
        // A library without an answer is asked again next time; the
        // e-mail is optional.
        if (m_rpc->getRepoProperty(repo.id, QStringLiteral("server-url"), &record.serverUrl) < 0)
            return Account();
        m_rpc->getRepoProperty(repo.id, QStringLiteral("email"), &record.email);
        known = m_records.insert(repo.id, record);
    }
    DaemonRepo recorded{repo.id, repo.name, repo.worktree};
    recorded.serverUrl = known->serverUrl;
    recorded.email = known->email;
    return m_accounts->accountForRepo(recorded);
}

void ReposInfoCache::onDaemonRestarted()
{
    ++m_recordsAge;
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
