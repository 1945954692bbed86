/*
 * Collects network failures reported from any thread into one flag guarded by a mutex. Each timer
 * tick, on the thread that made the object, reads and clears that flag. When it was set, the tick
 * resets the API client's shared access manager and emits accessManagersReset. Refused
 * connections, closed connections and failed TLS handshakes are dropped before the lock is taken.
 */
#include "network-status-detector.h"

#include "lumivar-api-client.h"

#include <QMutexLocker>
#include <QTimer>

namespace {

constexpr int kTickMs = 10000;

} // namespace

NetworkStatusDetector::NetworkStatusDetector(QObject *parent)
    : QObject(parent), m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &NetworkStatusDetector::detect);
}

void NetworkStatusDetector::start()
{
    qWarning("Starting the network status detector");
    m_timer->start(kTickMs);
}

void NetworkStatusDetector::stop()
{
    m_timer->stop();
}

void NetworkStatusDetector::setNetworkFailure(QNetworkReply::NetworkError error)
{
    if (error == QNetworkReply::ConnectionRefusedError
        || error == QNetworkReply::RemoteHostClosedError
        || error == QNetworkReply::SslHandshakeFailedError)
        return;
    QMutexLocker lock(&m_mutex);
    // Only the first failure between two ticks is logged, because later ones find the flag already
    // set.
    if (m_failed)
        return;
    qWarning("[network detector] got a network failure: %d", int(error));
    m_failed = true;
}

void NetworkStatusDetector::detect()
{
    bool failed = false;
    {
        QMutexLocker lock(&m_mutex);
        // Swapping under the lock reads and clears the flag in one step, so a failure reported
        // during the reset below counts toward the next tick instead of being lost.
        std::swap(failed, m_failed);
    }
    if (!failed)
        return;
    qWarning("[network detector] resetting the qt network access manager");
    // The reset and the signal run outside the lock, so threads calling setNetworkFailure are
    // never held up by them.
    LumivarApiClient::resetNetworkAccessManager();
    emit accessManagersReset();
}

#include "moc_network-status-detector.cpp"
