/*
 * LatencyProbe: how long the event loop stood still, for tests that show
 * a stopped or slow daemon never holds the GUI thread.
 *
 *     tvtest::LatencyProbe probe;
 *     probe.start();
 *     ...the test's work, with the event loop running...
 *     QVERIFY(probe.worst() < 200);
 *
 * worst() is the longest time, in milliseconds, between two runs of a
 * 20 ms timer since start() (or from the last run until now), less the time the GUI thread was
 * ready to run but waited for a processor (the kernel's run delay of the thread): a loaded machine
 * makes the loop late, only our own waiting makes it stand. `OwnTime` measures one action the same
 * way. Header only.
 */
#ifndef TV_TEST_LATENCY_PROBE_H
#define TV_TEST_LATENCY_PROBE_H

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <fstream>

namespace tvtest {

// Nanoseconds the calling thread has spent ready to run but waiting for a
// processor since it started (0 where the kernel does not tell).
inline qint64 threadRunDelayNs()
{
    std::ifstream in("/proc/thread-self/schedstat");
    unsigned long long onCpu = 0, waiting = 0;
    if (!(in >> onCpu >> waiting))
        return 0;
    return qint64(waiting);
}

// The time since start() that was not spent waiting for a processor.
class OwnTime
{
public:
    void start()
    {
        m_since.start();
        m_delayNs = threadRunDelayNs();
    }
    qint64 elapsed() const
    {
        return (m_since.nsecsElapsed() - (threadRunDelayNs() - m_delayNs)) / 1000000;
    }

private:
    QElapsedTimer m_since;
    qint64 m_delayNs = 0;
};

class LatencyProbe : public QObject
{
public:
    LatencyProbe()
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_worst = std::max(m_worst, m_since.elapsed());
            m_since.start();
        });
    }
    void start()
    {
        m_worst = 0;
        m_since.start();
        m_timer.start();
    }
    // The interval still open counts too: a stall that began after the last
    // tick (a queued call at the end of the watch) has no tick behind it.
    qint64 worst() const { return std::max(m_worst, m_since.elapsed()); }

private:
    QTimer m_timer;
    OwnTime m_since;
    qint64 m_worst = 0;
};

} // namespace tvtest

#endif
