/*
 * The queue of background fetches that services run one at a time on a
 * timer (avatars here, thumbnails in the file browser): a per-key rate
 * limit on entering the queue and an exponential back-off, counted in
 * timer ticks, after failures.
 *
 *     PendingAvatarRequestQueue queue;
 *     queue.enqueue(email);            // at most once per key every 300000 ms
 *     ...on each tick of the service's timer:
 *     queue.tick();                    // queued keys count their back-off down
 *     const QString next = queue.dequeue();      // empty: nothing ready
 *     ...when its fetch ends:
 *     queue.clearBackoff(next);        // success
 *     queue.enqueueAndBackoff(next);   // failure: waits 2, 4, 8 ... ticks
 *
 * A key enters the queue when it is not queued already and its not-before
 * time (set each time it enters, to now plus the rate limit) has passed.
 * Since that time was set when the key last entered, a fetch that fails
 * soon after gives the key a longer back-off but does not queue it again:
 * a later enqueue, once the rate limit has passed, does, and the key then
 * waits out its back-off in the queue. Only queued keys count down.
 *
 * A service that sees an open-ended stream of keys (every picture file of
 * every folder browsed) bounds the queue and its two tables (setLimits).
 * A full queue drops the key asked for least recently, and forgets its
 * not-before time, since it never ran: asked for again, it enters again.
 * A full table forgets first the not-before times that have passed, then
 * the keys that entered, or failed, longest ago (never one that is queued).
 *
 * The clock (milliseconds since the epoch) can be replaced for tests. Keys
 * need operator== and qHash. Not thread-safe: one owner on one thread.
 */
#ifndef TV_CLIENT_PENDING_REQUEST_QUEUE_H
#define TV_CLIENT_PENDING_REQUEST_QUEUE_H

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

// Back-off state of one key, in ticks of the owner's timer.
struct PendingRequestInfo
{
    // The current back-off length.
    int backoff = 0;
    // Ticks still to wait before the key is ready.
    int ticksLeft = 0;

    // A failure: the back-off doubles (2 at the first), and the wait
    // starts over at its new length. No upper bound.
    void backoffAfterFailure()
    {
        backoff = 2 * std::max(backoff, 1);
        ticksLeft = backoff;
    }
    void tick() { ticksLeft = std::max(ticksLeft - 1, 0); }
    bool isReady() const { return ticksLeft == 0; }
};

template<typename Key>
class PendingRequestQueue
{
public:
    using Clock = std::function<qint64()>;

    // How long a key stays out of the queue after it entered (ms).
    static constexpr qint64 kRequeueDelayMs = 300000;

    PendingRequestQueue() : m_clock(&QDateTime::currentMSecsSinceEpoch) { }

    // Replaces the clock (tests).
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // At most `queueLimit` queued keys and `tableLimit` entries in each
    // table (tableLimit at least queueLimit); 0: no limit, the default.
    void setLimits(qsizetype queueLimit, qsizetype tableLimit)
    {
        m_queueLimit = queueLimit;
        m_tableLimit = tableLimit > 0 ? std::max(tableLimit, queueLimit) : 0;
    }

    // Appends `key` unless it is queued or its not-before time has not
    // passed (exact key equality). A queued key counts as asked for again.
    void enqueue(const Key &key)
    {
        if (m_queue.contains(key)) {
            m_asked.insert(key, ++m_uses);
            return;
        }
        const qint64 now = m_clock();
        const auto notBefore = m_notBefore.constFind(key);
        if (notBefore != m_notBefore.constEnd() && *notBefore >= now)
            return;
        m_notBefore.insert(key, now + kRequeueDelayMs);
        m_queue.append(key);
        m_asked.insert(key, ++m_uses);
        if (m_queueLimit > 0 && m_queue.size() > m_queueLimit)
            dropLeastAsked();
        if (m_tableLimit > 0 && m_notBefore.size() > m_tableLimit)
            trimNotBefore(now);
    }

    // A failed fetch of `key`: its back-off grows, then enqueue.
    void enqueueAndBackoff(const Key &key)
    {
        m_infos[key].backoffAfterFailure();
        m_failed.insert(key, ++m_uses);
        if (m_tableLimit > 0 && m_infos.size() > m_tableLimit)
            trimInfos();
        enqueue(key);
    }

    // The first queued key whose back-off is over, taken off the queue;
    // keys still waiting go to the end in their order. A default Key (an
    // empty text) when none is ready.
    Key dequeue()
    {
        for (qsizetype tries = m_queue.size(); tries > 0 && !m_queue.isEmpty(); --tries) {
            Key key = m_queue.takeFirst();
            if (m_infos.value(key).isReady()) {
                m_asked.remove(key);
                return key;
            }
            m_queue.append(key);
        }
        return Key();
    }

    // One tick for every queued key that is backing off.
    void tick()
    {
        for (const Key &key : std::as_const(m_queue)) {
            auto info = m_infos.find(key);
            if (info != m_infos.end())
                info->tick();
        }
    }

    // A successful fetch: `key` starts afresh.
    void clearBackoff(const Key &key)
    {
        m_infos.remove(key);
        m_failed.remove(key);
    }

    // Forgets everything: queue, back-offs and not-before times.
    void clear()
    {
        m_queue.clear();
        m_infos.clear();
        m_notBefore.clear();
        m_asked.clear();
        m_failed.clear();
    }

    bool isEmpty() const { return m_queue.isEmpty(); }
    // The queued keys in order, and the sizes of the two tables (tests).
    const QList<Key> &queued() const { return m_queue; }
    qsizetype notBeforeCount() const { return m_notBefore.size(); }
    qsizetype backoffCount() const { return m_infos.size(); }
    bool hasNotBefore(const Key &key) const { return m_notBefore.contains(key); }

private:
    void dropLeastAsked()
    {
        qsizetype oldest = 0;
        for (qsizetype i = 1; i < m_queue.size(); ++i)
            if (m_asked.value(m_queue.at(i)) < m_asked.value(m_queue.at(oldest)))
                oldest = i;
        const Key dropped = m_queue.takeAt(oldest);
        m_asked.remove(dropped);
        m_notBefore.remove(dropped);
    }

    // Removes the entries of `table` that are not queued, smallest `order`
    // first, until it holds at most the table limit.
    template<typename Value>
    void trimTable(QHash<Key, Value> *table, const std::function<quint64(const Key &)> &order)
    {
        std::vector<std::pair<quint64, Key>> candidates;
        for (auto it = table->cbegin(); it != table->cend(); ++it)
            if (!m_asked.contains(it.key()))
                candidates.emplace_back(order(it.key()), it.key());
        std::sort(candidates.begin(), candidates.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &candidate : candidates) {
            if (table->size() <= m_tableLimit)
                break;
            table->remove(candidate.second);
        }
    }

    void trimNotBefore(qint64 now)
    {
        m_notBefore.removeIf([&](const auto &entry) {
            return entry.value() < now && !m_asked.contains(entry.key());
        });
        if (m_notBefore.size() > m_tableLimit)
            trimTable(&m_notBefore,
                      [this](const Key &key) { return quint64(m_notBefore.value(key)); });
    }

    void trimInfos()
    {
        trimTable(&m_infos, [this](const Key &key) { return m_failed.value(key); });
        m_failed.removeIf([this](const auto &entry) { return !m_infos.contains(entry.key()); });
    }

    QList<Key> m_queue;
    QHash<Key, PendingRequestInfo> m_infos;
    QHash<Key, qint64> m_notBefore;
    // When each queued key was last asked for, and each backing-off key last
    // failed, on one counter.
    QHash<Key, quint64> m_asked;
    QHash<Key, quint64> m_failed;
    quint64 m_uses = 0;
    qsizetype m_queueLimit = 0;
    qsizetype m_tableLimit = 0;
    Clock m_clock;
};

// The avatar service's queue, keyed by e-mail.
using PendingAvatarRequestQueue = PendingRequestQueue<QString>;

#endif
