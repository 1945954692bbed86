// The daemon service's read model: followers, rounds and what they read.
#include "daemon-service.h"

#include "lumivar-rpc-client.h"

#include <QHash>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// What a view shows of a library: a change of any of these is announced.
bool sameLibraryShown(const LocalRepo &a, const LocalRepo &b)
{
    // The tray also reads whether the folder is usable.
    return sameLocalRepoState(a, b) && a.worktreeInvalid == b.worktreeInvalid;
}

// A library listed in a round that did not read its state keeps the state
// read before.
void keepLibraryState(LocalRepo *repo, const LocalRepo &old)
{
    // These are the fields that a state read fills. A round that only listed the libraries carries
    // no fresh values for them, so the old ones are copied over.
    repo->syncState = old.syncState;
    repo->rtState = old.rtState;
    repo->syncStateStr = old.syncStateStr;
    repo->syncErrorStr = old.syncErrorStr;
    repo->transferPercentage = old.transferPercentage;
    repo->transferRate = old.transferRate;
    repo->hasDataTransfer = old.hasDataTransfer;
}

bool sameSyncError(const FileSyncError &a, const FileSyncError &b)
{
    return a.id == b.id && a.repoId == b.repoId && a.repoName == b.repoName && a.path == b.path
           && a.timestamp == b.timestamp && a.errorId == b.errorId && a.errorStr == b.errorStr;
}

template<typename T, typename Same>
bool sameRecords(const std::vector<T> &a, const std::vector<T> &b, Same same)
{
    // The four-iterator form compares lengths too, so lists of different sizes are never the same.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

// Keeps the records a round read, unless the same are kept already; true
// when they were taken (the first list read always is).
template<typename T, typename Same>
bool takeRecords(std::vector<T> &read, std::vector<T> *kept, bool *keptRead, Same same)
{
    // When nothing has been kept yet, even an empty list is taken, so the first successful read is
    // always announced.
    if (*keptRead && sameRecords(read, *kept, same))
        return false;
    *kept = std::move(read);
    *keptRead = true;
    return true;
}

// answered is set from the connection after all state reads; statesRead names every library whose
// state was asked for.
struct LibrariesRound
{
    bool answered = false;
    std::vector<LocalRepo> repos;
    QSet<QString> statesRead;
};

template<typename T>
struct FeedRound
{
    // Set only when the call succeeded; otherwise value stays default-constructed.
    bool answered = false;
    T value{};
};

// The freshness window used when no follower gives an interval, and for a list applied outside a
// round.
constexpr int kDefaultWindowMs = 1000;
// The time of a list that no longer counts as read.
constexpr qint64 kNeverRead = std::numeric_limits<qint64>::min() / 2;

} // namespace

void DaemonService::initFeeds()
{
    // m_clock is the time base for the read times that answerFromModel compares against its
    // windows.
    m_clock.start();
    // There is one timer per feed, created stopped; scheduleFeed starts it once the feed has a
    // follower.
    for (int i = 0; i < kFeeds; ++i) {
        m_feeds[i].timer = new QTimer(this);
        const Feed feed = Feed(i);
        connect(m_feeds[i].timer, &QTimer::timeout, this, [this, feed] { onFeedTick(feed); });
    }
}

void DaemonService::followLibraries(QObject *follower, std::function<QStringList()> wantedIds,
                                    int intervalMs, std::function<bool()> wanted)
{
    addFollower(Follower{follower, Feed::Libraries, intervalMs, std::move(wanted),
                         std::move(wantedIds)});
}

void DaemonService::follow(Feed feed, QObject *follower, int intervalMs,
                           std::function<bool()> wanted)
{
    addFollower(Follower{follower, feed, intervalMs, std::move(wanted), {}});
}

void DaemonService::addFollower(const Follower &follower)
{
    if (!follower.object)
        return;
    // An object has at most one entry per feed: following again replaces its interval and hooks.
    std::erase_if(m_followers, [&follower](const Follower &f) {
        return f.object == follower.object && f.feed == follower.feed;
    });
    m_followers.push_back(follower);
    // UniqueConnection keeps one destroyed connection per object, even when it follows several
    // feeds.
    connect(follower.object, &QObject::destroyed, this, &DaemonService::onFollowerGone,
            Qt::UniqueConnection);
    // The timer is rescheduled for the new interval, and a round is kicked so the follower need
    // not wait a full interval.
    scheduleFeed(follower.feed);
    kickFeed(follower.feed);
}

void DaemonService::unfollow(QObject *follower)
{
    // Entries whose object is already null are dropped in the same pass.
    std::erase_if(m_followers,
                  [follower](const Follower &f) { return !f.object || f.object == follower; });
    if (follower)
        disconnect(follower, &QObject::destroyed, this, &DaemonService::onFollowerGone);
    // Every feed is rescheduled because the object may have followed several, and a feed left with
    // no followers stops its timer.
    for (int i = 0; i < kFeeds; ++i)
        scheduleFeed(Feed(i));
}

void DaemonService::onFollowerGone()
{
    pruneFollowers();
    for (int i = 0; i < kFeeds; ++i)
        scheduleFeed(Feed(i));
}

void DaemonService::pruneFollowers()
{
    std::erase_if(m_followers, [](const Follower &f) { return !f.object; });
}

int DaemonService::feedInterval(Feed feed) const
{
    // The feed's interval is the smallest among its live followers, raised to at least 1; 0 means
    // no follower. For example, followers at 500 and 2000 ms give 500.
    int interval = 0;
    for (const Follower &f : m_followers) {
        if (f.object && f.feed == feed && (interval == 0 || f.intervalMs < interval))
            interval = std::max(1, f.intervalMs);
    }
    return interval;
}

void DaemonService::scheduleFeed(Feed feed)
{
    QTimer *timer = feedState(feed).timer;
    const int interval = feedInterval(feed);
    // A timer already running at the same interval is left alone, so rescheduling does not push
    // its next tick back.
    if (interval == 0)
        timer->stop();
    else if (!timer->isActive() || timer->interval() != interval)
        timer->start(interval);
}

void DaemonService::kickFeed(Feed feed)
{
    FeedState &state = feedState(feed);
    // Kicks made before the zero-delay call runs collapse into one tick.
    if (state.kicked)
        return;
    state.kicked = true;
    // With this as the context object, the call is dropped if the service is destroyed first.
    QTimer::singleShot(0, this, [this, feed] {
        feedState(feed).kicked = false;
        onFeedTick(feed);
    });
}

bool DaemonService::wantedBy(Feed feed, QSet<QString> *wantedIds)
{
    // A copy: a hook may follow or unfollow.
    const std::vector<Follower> followers = m_followers;
    bool wanted = false;
    for (const Follower &f : followers) {
        // A follower counts unless its wanted hook says no; the ids of every counting follower are
        // merged.
        if (!f.object || f.feed != feed || (f.wanted && !f.wanted()))
            continue;
        wanted = true;
        if (wantedIds && f.wantedIds) {
            const QStringList ids = f.wantedIds();
            for (const QString &id : ids)
                wantedIds->insert(id);
        }
    }
    return wanted;
}

void DaemonService::onFeedTick(Feed feed)
{
    // A round still out is not followed by a second one.
    if (!isAnswering() || feedState(feed).out || !wantedBy(feed, nullptr))
        return;
    startRound(feed);
}

void DaemonService::refreshNow(Feed feed)
{
    FeedState &state = feedState(feed);
    // A refresh while a round is out asks for exactly one more round after it, however many
    // refreshes arrive.
    if (state.out)
        state.again = true;
    else
        startRound(feed);
}

void DaemonService::refreshFollowedFeeds()
{
    for (int i = 0; i < kFeeds; ++i) {
        if (feedInterval(Feed(i)) > 0)
            kickFeed(Feed(i));
    }
}

void DaemonService::roundEnded(Feed feed)
{
    FeedState &state = feedState(feed);
    state.out = false;
    // The again flag is consumed here, so at most one extra round follows.
    if (std::exchange(state.again, false))
        startRound(feed);
}

void DaemonService::startRound(Feed feed)
{
    // Nothing is marked out when the daemon is not answering, so later ticks can still start a
    // round.
    if (!isAnswering())
        return;
    FeedState &state = feedState(feed);
    state.out = true;
    if (feed == Feed::Libraries) {
        // The list (shared with any other list ask of the moment), then
        // the wanted libraries' states.
        QSet<QString> ids;
        wantedBy(feed, &ids);
        const int interval = feedInterval(feed);
        // The window is how long this round's data counts as fresh for answerFromModel.
        const int window = interval > 0 ? interval : kDefaultWindowMs;
        withList(
                [this, ids, window](const ListReply &list, bool current, bool applied) {
                    // A stale list that succeeded sets again, so a new round starts as soon as
                    // this one ends.
                    if (!list.succeeded() || !current) {
                        // A list from before the service's own change: once more.
                        if (list.succeeded())
                            feedState(Feed::Libraries).again = true;
                        roundEnded(Feed::Libraries);
                        return;
                    }
                    // The list is applied with the states only if onListRead did not already apply
                    // it.
                    readStates(list.value, ids, window, !applied);
                },
                true);
        return;
    }
    Work work;
    // What the round read, taken over on the GUI thread.
    std::function<void(Payload &)> apply;

    switch (feed) {
    case Feed::Libraries:
        // This case is unreachable after the early return, but the switch lists every feed.
        return; // above
    case Feed::CloneTasks:
        work = [](LumivarRpcClient *rpc) -> Payload {
            FeedRound<std::vector<CloneTask>> round;
            // Only a result of 0 counts as answered; otherwise the kept list stays as it was.
            round.answered = rpc && rpc->getCloneTasks(&round.value) == 0;
            return round;
        };
        apply = [this](Payload &payload) {
            auto &round = std::any_cast<FeedRound<std::vector<CloneTask>> &>(payload);
            if (round.answered
                && takeRecords(round.value, &m_cloneTasks, &m_cloneTasksRead, sameCloneTask))
                emit cloneTasksChanged();
        };
        break;
    case Feed::TransferRates:
        work = [](LumivarRpcClient *rpc) -> Payload {
            FeedRound<Rates> round;
            // The feed counts as answered whenever there was a client; known separately records
            // whether both rates were read.
            round.answered = rpc != nullptr;
            // The download rate only once the upload rate was read: a
            // failure ends the round.
            round.value.known = rpc && rpc->getUploadRate(&round.value.upload) == 0;
            nextCall();
            // Short-circuit: with known already false the download call is not made, which also
            // covers a null client.
            round.value.known
                    = round.value.known && rpc->getDownloadRate(&round.value.download) == 0;
            // A half-read pair is reset, so an upload rate is never shown without its download
            // rate.
            if (!round.value.known)
                round.value = Rates();
            return round;
        };
        apply = [this](Payload &payload) {
            const auto &round = std::any_cast<FeedRound<Rates> &>(payload);
            // A failed round yields default Rates, so rates shown as known become unknown and the
            // change is announced.
            if (round.value != m_rates) {
                m_rates = round.value;
                emit transferRatesChanged();
            }
        };
        break;
    case Feed::SyncErrors:
        work = [](LumivarRpcClient *rpc) -> Payload {
            FeedRound<std::vector<FileSyncError>> round;
            // Here the call's own return value is the success flag, unlike the comparisons with 0
            // in the other feeds.
            round.answered = rpc && rpc->getSyncErrors(&round.value, 0, 50);
            return round;
        };
        apply = [this](Payload &payload) {
            auto &round = std::any_cast<FeedRound<std::vector<FileSyncError>> &>(payload);
            if (round.answered
                && takeRecords(round.value, &m_syncErrors, &m_syncErrorsRead, sameSyncError))
                emit syncErrorsChanged();
        };
        break;
    }
    // The round ends once applied, unless applying it destroyed the service
    // (a receiver of its signals may).
    Pending pending;
    pending.finish = [this, feed, apply = std::move(apply)](Payload *payload, const QString &) {
        QPointer<DaemonService> self(this);
        // Without a payload nothing is applied, but the round still ends.
        if (payload)
            apply(*payload);
        if (self)
            roundEnded(feed);
    };
    post(Lane::Questions, m_questionLimitMs, std::move(pending), std::move(work), true);
}

void DaemonService::readStates(const std::vector<LocalRepo> &listed, const QSet<QString> &ids,
                               int windowMs, bool listNew)
{
    // Only listed libraries that some follower wants get a state read.
    std::vector<LocalRepo> wanted;
    for (const LocalRepo &repo : listed) {
        if (ids.contains(repo.id))
            wanted.push_back(repo);
    }
    // The edit count is taken now, so a model change made while the reads are out can be detected
    // later.
    const quint64 edit = m_modelEdit;
    if (wanted.empty()) {
        const QSet<QString> none;
        // With nothing to read, the new list is applied with an empty set of states read, so every
        // library keeps its earlier state.
        if (listNew)
            applyLibraries(listed, &none, windowMs);
        roundEnded(Feed::Libraries);
        return;
    }
    Pending pending;
    pending.finish = [this, listed, windowMs, listNew, edit](Payload *payload, const QString &) {
        QPointer<DaemonService> self(this);
        auto *round = payload ? std::any_cast<LibrariesRound>(payload) : nullptr;
        // The model changed while the reads were out: the result is dropped and one more round is
        // asked for.
        if (round && round->answered && edit != m_modelEdit) {
            feedState(Feed::Libraries).again = true;
        } else if (round && round->answered) {
            QHash<QString, const LocalRepo *> read;
            for (const LocalRepo &repo : round->repos)
                read.insert(repo.id, &repo);
            // A list of the daemon's, or the read model's own as it is now.
            std::vector<LocalRepo> next = listNew ? listed : m_localRepos;
            // A library whose state was read replaces its record whole; the others stay as listed.
            for (LocalRepo &repo : next) {
                if (const LocalRepo *state = read.value(repo.id))
                    repo = *state;
            }
            applyLibraries(next, &round->statesRead, windowMs, listNew);
        }
        if (self)
            roundEnded(Feed::Libraries);
    };
    // Each library's state read has its own limit.
    post(
            Lane::Questions, m_questionLimitMs, std::move(pending),
            [wanted](LumivarRpcClient *rpc) -> Payload {
                LibrariesRound round;
                if (!rpc)
                    return round;
                // Copies of the wanted records are filled in place by getSyncStatus.
                round.repos = wanted;
                for (LocalRepo &repo : round.repos) {
                    nextCall();
                    rpc->getSyncStatus(repo);
                    // Every asked id is recorded even if its call failed; the single answered flag
                    // below decides whether any of it is used.
                    round.statesRead.insert(repo.id);
                }
                round.answered = rpc->isConnectionOpen();
                return round;
            },
            true);
}

// --- The library list ---------------------------------------------------

void DaemonService::withList(ListDone then, bool forRound)
{
    // A list the read model holds may be older than a change made outside
    // the client: only a read still out is shared.
    if (!forRound)
        m_listApplyNow = true;
    // All waiters share one list read; only the first caller starts it.
    m_listWaiters.push_back(std::move(then));
    if (m_listOut)
        return;
    m_listOut = true;
    const quint64 edit = m_modelEdit;
    QPointer<DaemonService> self(this);
    ask<std::vector<LocalRepo>>(
            Lane::Questions, m_questionLimitMs, nullptr, {},
            [](LumivarRpcClient &rpc, ListReply &reply) {
                reply.result = rpc.listLocalRepos(&reply.value);
            },
            [self, edit](const ListReply &reply) {
                // The guard keeps a late reply from reaching a destroyed service.
                if (self)
                    self->onListRead(reply, edit);
            });
}

void DaemonService::onListRead(const ListReply &reply, quint64 editAtPost)
{
    m_listOut = false;
    const bool current = editAtPost == m_modelEdit;
    // Only a round waits: it takes the list in with the states it reads.
    const bool apply = reply.succeeded() && current && std::exchange(m_listApplyNow, false);
    QPointer<DaemonService> self(this);
    if (apply)
        applyLibraries(reply.value, nullptr, kDefaultWindowMs);
    if (!self)
        return;
    // The waiters are taken out before any runs, so a waiter that calls withList starts a fresh
    // read.
    const std::vector<ListDone> waiters = std::exchange(m_listWaiters, {});
    for (const ListDone &waiter : waiters) {
        waiter(reply, current, apply);
        if (!self)
            return;
    }
}

void DaemonService::forgetLibrary(const QString &repoId)
{
    // The edit count is bumped even for an unknown id, so any read already out is treated as
    // stale.
    ++m_modelEdit;
    const LocalRepo *found = findLocalRepo(repoId);
    if (!found)
        return;
    std::vector<LocalRepo> next;
    for (const LocalRepo &repo : m_localRepos) {
        if (repo.id != repoId)
            next.push_back(repo);
    }
    // The rest of the model is as old as it was.
    m_localRepos = std::move(next);
    // Positions shifted after the removal, so the id index is rebuilt.
    m_localRepoAt.clear();
    for (qsizetype i = 0; i < qsizetype(m_localRepos.size()); ++i)
        m_localRepoAt.insert(m_localRepos[size_t(i)].id, i);
    m_statesRead.remove(repoId);
    emit librariesChanged({repoId});
}

void DaemonService::invalidateList()
{
    ++m_modelEdit;
    // kNeverRead is half the minimum, so now minus it cannot overflow and always exceeds any
    // window, forcing answerFromModel to decline.
    m_listReadAt = kNeverRead;
    m_statesReadAt = kNeverRead;
    refreshNow(Feed::Libraries);
}

void DaemonService::applyLibraries(const std::vector<LocalRepo> &listed,
                                   const QSet<QString> *statesRead, int windowMs, bool listRead)
{
    // These pointers stay valid until m_localRepos is replaced below.
    QHash<QString, const LocalRepo *> before;
    for (const LocalRepo &repo : m_localRepos)
        before.insert(repo.id, &repo);
    std::vector<LocalRepo> next = listed;
    QStringList changed;
    QSet<QString> listedIds;
    for (LocalRepo &repo : next) {
        listedIds.insert(repo.id);
        const LocalRepo *old = before.value(repo.id);
        // A library not held before counts as changed.
        if (!old) {
            changed << repo.id;
            continue;
        }
        // When no states were read, or not this library's, its earlier state is kept.
        if (!statesRead || !statesRead->contains(repo.id))
            keepLibraryState(&repo, *old);
        if (!sameLibraryShown(repo, *old))
            changed << repo.id;
    }
    // A library missing from the new list counts as changed.
    for (const LocalRepo &repo : m_localRepos) {
        if (!listedIds.contains(repo.id))
            changed << repo.id;
    }
    // The first apply is announced even when no id changed, so followers learn that the model was
    // read.
    const bool first = !m_librariesRead;
    m_localRepos = std::move(next);
    m_localRepoAt.clear();
    for (qsizetype i = 0; i < qsizetype(m_localRepos.size()); ++i)
        m_localRepoAt.insert(m_localRepos[size_t(i)].id, i);
    m_librariesRead = true;
    // When the list itself was not new, its read time and window are left as they were.
    if (listRead) {
        m_listReadAt = m_clock.elapsed();
        m_listWindowMs = windowMs;
    }
    if (statesRead) {
        m_statesRead = *statesRead;
        m_statesReadAt = m_clock.elapsed();
        m_statesWindowMs = windowMs;
    }
    if (first || !changed.isEmpty())
        emit librariesChanged(changed);
}

const LocalRepo *DaemonService::findLocalRepo(const QString &repoId) const
{
    const auto at = m_localRepoAt.constFind(repoId);
    return at == m_localRepoAt.cend() ? nullptr : &m_localRepos[size_t(*at)];
}

LocalRepo DaemonService::localRepo(const QString &repoId) const
{
    const LocalRepo *repo = findLocalRepo(repoId);
    return repo ? *repo : LocalRepo();
}

bool DaemonService::answerFromModel(const QString &repoId, QObject *context,
                                    const Reply<LocalRepo> &done)
{
    const qint64 now = m_clock.elapsed();
    // For example, with a list read at 10000 ms and a window of 1000, a call at 10800 can be
    // answered from the model, while one at 11200 returns false.
    if (!m_librariesRead || now - m_listReadAt > m_listWindowMs)
        return false;
    const LocalRepo *found = findLocalRepo(repoId);
    DaemonReply<LocalRepo> reply;
    reply.answered = true;
    if (!found) {
        reply.result = -1; // not synced here
    } else {
        // A library that was found also needs a state read within its own window.
        if (!m_statesRead.contains(repoId) || now - m_statesReadAt > m_statesWindowMs)
            return false;
        reply.result = 0;
        reply.value = *found;
    }
    answerSoon(context, [done, reply] {
        if (done)
            done(reply);
    });
    return true;
}

void DaemonService::forgetRates()
{
    // The signal is emitted only when known rates become unknown.
    if (!m_rates.known)
        return;
    m_rates = Rates();
    emit transferRatesChanged();
}
