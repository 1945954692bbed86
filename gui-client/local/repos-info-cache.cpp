#include "repos-info-cache.h"

#include "account-manager.h"
#include "daemon-libraries.h"
#include "lumivar-rpc-client.h"

#include <QDateTime>
#include <QScopeGuard>

#include <chrono>
#include <condition_variable>
#include <thread>
#include <utility>

namespace {

// How often a question waiting for the first connection looks whether
// the cache was closed.
constexpr int kCloseCheckMs = 50;

quint64 systemClock()
{
    return quint64(QDateTime::currentMSecsSinceEpoch());
}

} // namespace

struct ReposInfoCache::Link
{
    // A std::mutex, which the thread sanitizer follows. It guards the
    // fields here and is never held over a daemon call: the turn is.
    std::mutex mutex;
    // Notified when a connection ended being made.
    std::condition_variable made;
    // A question has its turn: it alone uses `rpc` and the cache's list,
    // with the mutex let go. Notified when a turn ends.
    bool inTurn = false;
    std::condition_variable turnEnded;
    std::unique_ptr<LumivarRpcClient> rpc = std::make_unique<LumivarRpcClient>();
    // The last connection asked for (the GUI thread counts, without the
    // mutex) and the newest one that ended being made (under the mutex).
    std::atomic<int> wanted{0};
    std::atomic<int> ended{0};
    bool everConnected = false;

    // Closed: attempts to connect follow without their waits, questions
    // stop waiting for a connection, and the client is interrupted.
    std::mutex waitMutex;
    std::condition_variable wake;
    std::atomic<bool> closing{false};
    // Held while `rpc` is swapped and while close interrupts it: close
    // cannot wait for the turn, which a question holds while its call waits.
    std::mutex swapMutex;
};

ReposInfoCache::ReposInfoCache(AccountManager *accounts, QObject *parent)
    : QObject(parent), m_link(std::make_shared<Link>()), m_clock(systemClock), m_accounts(accounts)
{
    // Moving an account to a new address moves its libraries too.
    if (m_accounts)
        connect(m_accounts, &AccountManager::accountsChanged, this, [this] { ++m_recordsAge; });
}

ReposInfoCache::~ReposInfoCache()
{
    close();
}

void ReposInfoCache::close()
{
    Link &link = *m_link;
    {
        std::lock_guard<std::mutex> lock(link.waitMutex);
        link.closing = true;
    }
    link.wake.notify_all();
    {
        // A connection swapped in later sees the flag and is interrupted
        // by the thread that made it.
        std::lock_guard<std::mutex> lock(link.swapMutex);
        link.rpc->interrupt();
    }
    // Without the mutex, for which close() never waits: the questions
    // waiting for a first connection look at the flag every kCloseCheckMs.
    link.made.notify_all();
}

void ReposInfoCache::setClock(Clock clock)
{
    Link &link = *m_link;
    std::unique_lock<std::mutex> lock(link.mutex);
    link.turnEnded.wait(lock, [&link] { return !link.inTurn; });
    m_clock = clock ? std::move(clock) : Clock(systemClock);
}

void ReposInfoCache::start()
{
    replaceConnection();
}

bool ReposInfoCache::isConnecting() const
{
    return m_link->ended != m_link->wanted;
}

LumivarRpcClient *ReposInfoCache::takeTurn()
{
    Link &link = *m_link;
    std::unique_lock<std::mutex> lock(link.mutex);
    auto ready = [&link] {
        return link.everConnected || link.ended == link.wanted || link.closing;
    };
    // In turns: close() notifies without the mutex, so a notification may
    // come between a look at the flag and the wait.
    while (!ready())
        link.made.wait_for(lock, std::chrono::milliseconds(kCloseCheckMs));
    if (!link.turnEnded.wait_for(lock, std::chrono::milliseconds(kTurnWaitMs),
                                 [&link] { return !link.inTurn; }))
        return nullptr;
    link.inTurn = true;
    return link.rpc.get();
}

void ReposInfoCache::endTurn()
{
    Link &link = *m_link;
    {
        std::lock_guard<std::mutex> lock(link.mutex);
        link.inTurn = false;
    }
    link.turnEnded.notify_all();
}

std::vector<LocalRepo> ReposInfoCache::getReposInfo(quint64 timestamp, bool *busy)
{
    LumivarRpcClient *rpc = takeTurn();
    if (busy)
        *busy = !rpc;
    if (!rpc)
        return {};
    const auto turn = qScopeGuard([this] { endTurn(); });
    const quint64 now = m_clock();
    if (m_cacheTime != 0 && timestamp < m_cacheTime && now - m_cacheTime < kMaxAgeMs)
        return m_repos;

    std::vector<LocalRepo> repos;
    rpc->listLocalRepos(&repos);
    for (LocalRepo &repo : repos) {
        repo.account = accountOf(*rpc, repo);
        rpc->getSyncStatus(repo);
    }
    m_repos = std::move(repos);
    m_cacheTime = m_clock();
    return m_repos;
}

bool ReposInfoCache::getRepoFileStatus(const QString &repoId, const QString &path, bool isDir,
                                       QString *status, bool *busy)
{
    LumivarRpcClient *rpc = takeTurn();
    if (busy)
        *busy = !rpc;
    if (!rpc)
        return false;
    const auto turn = qScopeGuard([this] { endTurn(); });
    return rpc->getRepoFileStatus(repoId, path, isDir, status) == 0;
}

Account ReposInfoCache::accountOf(LumivarRpcClient &rpc, const LocalRepo &repo)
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
        if (rpc.getRepoProperty(repo.id, QStringLiteral("server-url"), &record.serverUrl) < 0)
            return Account();
        rpc.getRepoProperty(repo.id, QStringLiteral("email"), &record.email);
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
    // Connecting waits for the daemon up to seconds, which the GUI thread
    // must not; nor may the lock, which the extension's questions need
    // meanwhile. Detached: nothing waits for a daemon that does not come.
    const int wanted = ++m_link->wanted;
    std::thread([link = m_link, wanted] {
        auto fresh = std::make_unique<LumivarRpcClient>();
        fresh->setConnectWait([&link](int milliseconds) {
            std::unique_lock<std::mutex> lock(link->waitMutex);
            link->wake.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                [&link] { return link->closing.load(); });
        });
        const bool connected = fresh->tryConnectDaemon();
        fresh->setConnectWait({});
        std::unique_ptr<LumivarRpcClient> old;
        {
            // Between turns: a question uses the client without the mutex.
            // A call out to a daemon that stopped answering keeps this
            // thread, as it keeps the question's.
            std::unique_lock<std::mutex> lock(link->mutex);
            link->turnEnded.wait(lock, [&link] { return !link->inTurn; });
            std::lock_guard<std::mutex> swap(link->swapMutex);
            if (link->closing)
                fresh->interrupt();
            // The newest connection that ended wins; an older one ending
            // later goes.
            if (wanted > link->ended) {
                old = std::exchange(link->rpc, std::move(fresh));
                link->ended = wanted;
                link->everConnected = link->everConnected || connected;
            } else {
                old = std::move(fresh);
            }
        }
        link->made.notify_all();
    }).detach();
}
