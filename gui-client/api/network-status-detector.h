/*
 * NetworkStatusDetector: network failures lead to fresh access managers.
 *
 * Web requests (as the exchange's NetworkFailureHook) and file transfers
 * report every network error they end with. Once a tick (10 s) after a
 * failure, the detector replaces the web-API exchanges' shared access
 * manager (whose connections may have died with the network), tells the
 * file transfers to replace theirs (accessManagersReset), and has the
 * server status service ping the servers marked not connected. Refused
 * connections, closed connections and failed TLS handshakes (codes 1, 2
 * and 6) say nothing about the local network and are not counted.
 *
 *     hooks.failure = NetworkStatusDetector::instance();  // the exchange hooks, start-up
 *     connect(NetworkStatusDetector::instance(),
 *             &NetworkStatusDetector::accessManagersReset, ...);  // transfers
 *     NetworkStatusDetector::instance()->start();  // once the daemon runs
 *     NetworkStatusDetector::instance()->stop();   // at exit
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
    // The one detector, made by the first call (from any thread) and kept
    // until exit.
    static NetworkStatusDetector *instance();

    // A detector of its own (tests); the client uses instance().
    explicit NetworkStatusDetector(QObject *parent = nullptr);

    // Starts the tick (every 10000 ms), with the warning "Starting the
    // network status detector".
    void start();
    void stop();

    // Counts `error` for the next tick (the first one per tick is logged).
    void setNetworkFailure(QNetworkReply::NetworkError error) override;

signals:
    // Emitted on a tick after a failure, once the web-API access manager
    // has been replaced: the file transfers replace their access manager.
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
