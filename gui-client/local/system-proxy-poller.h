/*
 * Finding out the system's proxy: the look-up, and the runnable that does
 * it on a pool thread.
 *
 * While the user's choice is the system proxy, SettingsManager starts one
 * SystemProxyPoller per tick on Qt's global thread pool (which deletes it
 * after run) and takes the answer through a queued connection, so the
 * look-up, which may block on the system's proxy configuration, never holds
 * up the GUI thread:
 *
 *     auto *poller = new SystemProxyPoller(account.serverUrl);
 *     connect(poller, &SystemProxyPoller::systemProxyPolled,
 *             this, &SettingsManager::onSystemProxyPolled);
 *     QThreadPool::globalInstance()->start(poller, 0);
 *
 * The poller touches nothing but its URL and the look-up.
 */
#ifndef TV_CLIENT_SYSTEM_PROXY_POLLER_H
#define TV_CLIENT_SYSTEM_PROXY_POLLER_H

#include <QNetworkProxy>
#include <QObject>
#include <QRunnable>
#include <QUrl>

// The system's proxy for requests to `url`: true with `proxy` set to the
// first proxy the system names when it is a usable one (a type that
// connects through a proxy, with host and port); false for none, a direct
// connection or one without host or port (`proxy` then holds what was
// named, untouched when nothing was). Any thread.
bool getSystemProxyForUrl(const QUrl &url, QNetworkProxy *proxy);

class SystemProxyPoller : public QObject, public QRunnable
{
    Q_OBJECT

public:
    explicit SystemProxyPoller(const QUrl &url);

    // Looks the system proxy up for the URL and emits systemProxyPolled.
    void run() override;

signals:
    // Emitted from the pool thread when the look-up is done: the system's
    // proxy, of type NoProxy when there is no usable one.
    void systemProxyPolled(const QNetworkProxy &proxy);

private:
    const QUrl m_url;
};

#endif
