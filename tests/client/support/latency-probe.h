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
 * 20 ms timer since start(). Header only.
 */
#ifndef TV_TEST_LATENCY_PROBE_H
#define TV_TEST_LATENCY_PROBE_H

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace tvtest {

class LatencyProbe : public QObject
{
public:
    LatencyProbe()
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, this,
                         [this] { m_worst = std::max(m_worst, m_since.restart()); });
    }
    void start()
    {
        m_worst = 0;
        m_since.start();
        m_timer.start();
    }
    qint64 worst() const { return m_worst; }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_worst = 0;
};

} // namespace tvtest

#endif
