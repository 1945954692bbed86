/*
 * Asks Qt for the system proxy of one URL and reduces the answer to a usable proxy or none. The
 * runnable does the same look-up on a pool thread and reports the outcome through its signal.
 */
#include "system-proxy-poller.h"

#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>

bool getSystemProxyForUrl(const QUrl &url, QNetworkProxy *proxy)
{
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(
            QNetworkProxyQuery(url, QNetworkProxyQuery::UrlRequest));
    if (proxies.isEmpty())
        return false;
    *proxy = proxies.first();
    // Only the first proxy named is checked; any later entries in the list are ignored.
    switch (proxy->type()) {
    case QNetworkProxy::NoProxy:
    case QNetworkProxy::DefaultProxy:
    case QNetworkProxy::FtpCachingProxy:
        return false;
    default:
        return !proxy->hostName().isEmpty() && proxy->port() != 0;
    }
}

SystemProxyPoller::SystemProxyPoller(const QUrl &url) : m_url(url) { }

void SystemProxyPoller::run()
{
    QNetworkProxy proxy;
    // A false answer can leave a named but unusable proxy in `proxy`, so its type is reset before
    // the signal is emitted.
    if (!getSystemProxyForUrl(m_url, &proxy))
        proxy.setType(QNetworkProxy::NoProxy);
    emit systemProxyPolled(proxy);
}
