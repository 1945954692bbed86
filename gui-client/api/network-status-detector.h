/*
 * NetworkStatusDetector: network failures lead to fresh access managers.
 *
 * Web requests (as the exchange's NetworkFailureHook) and file transfers
 * report every network error they end with. Once a tick (10 s) after a
 * failure, the detector replaces the web-API exchanges' shared access
 * manager (whose connections may have died with the network) and says so
 * (accessManagersReset): the file transfers then replace theirs and the
 * server status service pings the servers marked not connected. Refused
 * connections, closed connections and failed TLS handshakes (codes 1, 2
 * and 6) say nothing about the local network and are not counted. The
 * application root makes one, registers it with the exchange hooks and
 * connects it:
 *
 *     NetworkStatusDetector detector;
 *     hooks.failure = &detector;                   // the exchange hooks, start-up
 *     connect(&detector, &NetworkStatusDetector::accessManagersReset,
 *             &serverStatus, &ServerStatusService::refreshUnconnected);  // and transfers
 *     detector.start();  // once the daemon runs
 *     detector.stop();   // at exit
 *
 * setNetworkFailure may be called on any thread; the tick runs on the GUI
 * thread.
 */
#ifndef TV_CLIENT_NETWORK_STATUS_DETECTOR_H
#define TV_CLIENT_NETWORK_STATUS_DETECTOR_H

#include "exchange-hooks.h"

#include <QMutex>
#include <QNetworkReply>
#include <QObject>

class QTimer;

class NetworkStatusDetector : public QObject, public NetworkFailureHook
{
    Q_OBJECT

public:
    // Lives on the thread that makes it (its tick runs there).
    explicit NetworkStatusDetector(QObject *parent = nullptr);

    // Starts the tick (every 10000 ms), with the warning "Starting the
    // network status detector".
    void start();
    void stop();

    // Counts `error` for the next tick (the first one per tick is logged).
    void setNetworkFailure(QNetworkReply::NetworkError error) override;

signals:
    // Emitted on a tick after a failure, once the web-API access manager
    // has been replaced: the file transfers replace their access manager
    // and the unreachable servers are pinged again.
    void accessManagersReset();

public slots:
    // The tick.
    void detect();

private:
    QMutex m_mutex;
    QTimer *m_timer;
    // Guarded by m_mutex.
    bool m_failed = false;
};

#endif
