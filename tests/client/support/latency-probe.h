/*
 * LatencyProbe: how long the event loop was held up by waiting, for tests
 * that show a stopped or slow daemon never holds the GUI thread.
 *
 *     tvtest::LatencyProbe probe;
 *     probe.start();
 *     ...the test's work, with the event loop running...
 *     QVERIFY(probe.worst() < 200);
 *
 * worst() is the longest time, in milliseconds, between two runs of a
 * 20 ms timer since start() (or from the last run until now) during which
 * the GUI thread was blocked: asleep on a lock, a pipe, a socket, a disk or
 * a timer. Time the thread spent ready to run while the machine gave its
 * processors to others (the kernel's run delay of the thread), and time it
 * spent on a processor doing its own work, do not count: a machine busy
 * with other programs makes both longer, and neither is a wait. Nor does
 * time the event loop sat idle in its poll for events: it would have taken
 * input at once, and a loaded machine can wake it well after the time its
 * next timer asked for (counted through the loop's GLib main context, where
 * the program is built with the GLib headers; elsewhere that idle time
 * counts as blocked). Waiting for the daemon is always blocked time.
 *
 * `OwnTime` measures one action the same way, except that time idle in an
 * event loop the action runs itself counts as blocked: an action that
 * spins a loop until something answers waits for it. `ThreadTimes` tells
 * where a thread's time went. Header only; Linux (where the kernel does not
 * keep the run delay, all of the time off the processor counts as blocked).
 */
#ifndef TV_TEST_LATENCY_PROBE_H
#define TV_TEST_LATENCY_PROBE_H

#include <QObject>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <fstream>

#if __has_include(<glib.h>)
#include <glib.h>
#define TV_TEST_COUNTS_LOOP_IDLE 1
#endif

namespace tvtest {

// Nanoseconds the calling thread has spent ready to run but waiting for a
// processor since it started (the second field of its schedstat; 0 where
// the kernel does not tell).
inline qint64 threadRunDelayNs()
{
    std::ifstream in("/proc/thread-self/schedstat");
    unsigned long long onCpu = 0, waiting = 0;
    if (!(in >> onCpu >> waiting))
        return 0;
    return qint64(waiting);
}

// Nanoseconds the calling thread has spent on a processor since it started.
inline qint64 threadCpuNs()
{
    timespec now{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0)
        return 0;
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

inline qint64 monotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Nanoseconds the calling thread's event loop has slept in its poll for
// events since countLoopIdle() (below).
inline thread_local qint64 loopIdleNs = 0;

// Where the calling thread's time went between two readings (now() and the
// difference of two).
struct ThreadTimes
{
    qint64 wallNs = 0;
    qint64 runDelayNs = 0;
    qint64 cpuNs = 0;
    // Asleep in the event loop's poll, waiting for events.
    qint64 idleNs = 0;

    static ThreadTimes now()
    {
        return {monotonicNs(), threadRunDelayNs(), threadCpuNs(), loopIdleNs};
    }
    ThreadTimes operator-(const ThreadTimes &earlier) const
    {
        return {wallNs - earlier.wallNs, runDelayNs - earlier.runDelayNs, cpuNs - earlier.cpuNs,
                idleNs - earlier.idleNs};
    }
    // Neither waiting for a processor, nor on one, nor idle in the event
    // loop: asleep on something.
    qint64 blockedNs() const { return std::max<qint64>(0, wallNs - runDelayNs - cpuNs - idleNs); }
    qint64 blockedMs() const { return blockedNs() / 1000000; }
    // "130 ms blocked of 180 ms (20 ms waiting for a processor, 30 ms on
    // one, 0 ms idle in the event loop)", for a failure's message.
    QString describe() const
    {
        return QStringLiteral("%1 ms blocked of %2 ms (%3 ms waiting for a processor, %4 ms on "
                              "one, %5 ms idle in the event loop)")
                .arg(blockedMs())
                .arg(wallNs / 1000000)
                .arg(runDelayNs / 1000000)
                .arg(cpuNs / 1000000)
                .arg(idleNs / 1000000);
    }
};

#ifdef TV_TEST_COUNTS_LOOP_IDLE
// The poll the counted main context had before.
inline GPollFunc loopPoll = nullptr;
inline gint countingPoll(GPollFD *fds, guint count, gint timeout)
{
    const ThreadTimes before = ThreadTimes::now();
    const gint ready = loopPoll(fds, count, timeout);
    // Only the sleep: waking late on a busy machine is run delay.
    ThreadTimes spent = ThreadTimes::now() - before;
    spent.idleNs = 0;
    loopIdleNs += spent.blockedNs();
    return ready;
}
#endif

// Has the event loop of the calling thread add its idle time to loopIdleNs
// from now on (through its GLib main context; without GLib, nothing).
inline void countLoopIdle()
{
#ifdef TV_TEST_COUNTS_LOOP_IDLE
    GMainContext *context = g_main_context_ref_thread_default();
    if (g_main_context_get_poll_func(context) != &countingPoll) {
        loopPoll = g_main_context_get_poll_func(context);
        g_main_context_set_poll_func(context, &countingPoll);
    }
    g_main_context_unref(context);
#endif
}

// The calling thread's blocked time since start(): see ThreadTimes.
class OwnTime
{
public:
    void start() { m_start = ThreadTimes::now(); }
    // Since start(). Idle time in an event loop counts as blocked unless
    // `loopIdleIsFree`.
    ThreadTimes times(bool loopIdleIsFree = false) const
    {
        ThreadTimes since = ThreadTimes::now() - m_start;
        if (!loopIdleIsFree)
            since.idleNs = 0;
        return since;
    }
    // Blocked milliseconds since start().
    qint64 elapsed() const { return times().blockedMs(); }

private:
    ThreadTimes m_start;
};

class LatencyProbe : public QObject
{
public:
    LatencyProbe()
    {
        m_timer.setInterval(20);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            keep(m_since.times(true));
            m_since.start();
        });
    }
    void start()
    {
        countLoopIdle();
        m_worst = ThreadTimes();
        m_since.start();
        m_timer.start();
    }
    // The interval still open counts too: a stall that began after the last
    // tick (a queued call at the end of the watch) has no tick behind it.
    // Called on the probe's thread.
    qint64 worst() const { return worstTimes().blockedMs(); }
    // The interval of worst(), with where its time went.
    ThreadTimes worstTimes() const
    {
        const ThreadTimes open = m_since.times(true);
        return open.blockedNs() > m_worst.blockedNs() ? open : m_worst;
    }

private:
    void keep(const ThreadTimes &interval)
    {
        if (interval.blockedNs() > m_worst.blockedNs())
            m_worst = interval;
    }

    QTimer m_timer;
    OwnTime m_since;
    ThreadTimes m_worst;
};

} // namespace tvtest

#endif
