// The proxy half of SettingsManager: the choice in the daemon's keys, its
// application to the client's own requests, the system-proxy poll and the
// system-proxy file.
#include "settings-manager.h"

#include "account-manager.h"
#include "daemon-call-thread.h"
#include "lumivar-rpc-client.h"
#include "network-manager.h"
#include "system-proxy-file.h"
#include "system-proxy-poller.h"

#include <QNetworkProxyFactory>
#include <QThreadPool>

namespace {

const char kUseProxy[] = "use_proxy";
const char kUseSystemProxy[] = "use_system_proxy";
const char kProxyType[] = "proxy_type";
const char kProxyAddr[] = "proxy_addr";
const char kProxyPort[] = "proxy_port";
const char kProxyUsername[] = "proxy_username";
const char kProxyPassword[] = "proxy_password";

const char kTrue[] = "true";
const char kFalse[] = "false";
const char kHttp[] = "http";
const char kSocks[] = "socks";
const char kNone[] = "none";

constexpr int kSystemProxyPollMs = 5000;

} // namespace

void SettingsManager::getProxy(QNetworkProxy *proxy) const
{
    m_proxy.toQtNetworkProxy(proxy);
}

int SettingsManager::setProxy(const SettingsProxy &proxy)
{
    if (proxy == m_proxy)
        return 0;
    // A choice of the user's cancels a polled system proxy still on its way.
    ++*m_proxyChoice;
    if (writeProxySettingsToDaemon(proxy) < 0) {
        // The client must not go on with a proxy the daemon does not use:
        // the previous choice stays, written back as far as the daemon
        // takes it.
        qWarning("the daemon did not take the new proxy settings; keeping the previous ones");
        writeProxySettingsToDaemon(m_proxy);
        return -1;
    }
    // Coming back to the system proxy: the daemon now holds other details,
    // so the next poll writes the system's proxy even when it is the one
    // seen before.
    if (proxy.type == SettingsProxy::SystemProxy)
        m_lastSystemProxy = QNetworkProxy();
    m_proxy = proxy;
    applyProxySettings();
    return 0;
}

void SettingsManager::loadProxySettings()
{
    // A failed read leaves the choice as it is; only a daemon that never
    // stored "use_proxy" (a null text) is a first start.
    QString useProxy;
    if (getConfig(QLatin1String(kUseProxy), &useProxy) < 0)
        return;
    if (useProxy.isNull()) {
        m_proxy.type = SettingsProxy::SystemProxy;
        writeProxySettingsToDaemon(m_proxy);
        return;
    }
    if (useProxy != QLatin1String(kTrue))
        return;

    QString useSystemProxy;
    if (getConfig(QLatin1String(kUseSystemProxy), &useSystemProxy) < 0)
        return;
    if (useSystemProxy == QLatin1String(kTrue)) {
        m_proxy.type = SettingsProxy::SystemProxy;
        return;
    }

    QString addr, type;
    int port = 0;
    if (getConfig(QLatin1String(kProxyAddr), &addr) < 0
        || getConfigInt(QLatin1String(kProxyPort), &port) < 0
        || getConfig(QLatin1String(kProxyType), &type) < 0)
        return;
    if (type == QLatin1String(kHttp) || type == QLatin1String(kSocks)) {
        QString username, password;
        if (getConfig(QLatin1String(kProxyUsername), &username) < 0
            || getConfig(QLatin1String(kProxyPassword), &password) < 0)
            return;
        m_proxy = SettingsProxy(type == QLatin1String(kHttp) ? SettingsProxy::HttpProxy
                                                             : SettingsProxy::SocksProxy,
                                addr, port, username, password);
    } else if (!type.isEmpty()) {
        qWarning("Unsupported proxy_type %s", qUtf8Printable(type));
    } else {
        m_proxy = SettingsProxy();
    }
}

int SettingsManager::writeProxySettingsToDaemon(const SettingsProxy &proxy)
{
    if (proxy.type == SettingsProxy::NoProxy)
        return setConfig(QLatin1String(kUseProxy), QLatin1String(kFalse));
    if (setConfig(QLatin1String(kUseProxy), QLatin1String(kTrue)) < 0)
        return -1;
    if (proxy.type == SettingsProxy::SystemProxy)
        return setConfig(QLatin1String(kUseSystemProxy), QLatin1String(kTrue));
    if (setConfig(QLatin1String(kUseSystemProxy), QLatin1String(kFalse)) < 0)
        return -1;
    return writeProxyDetailsToDaemon(proxy);
}

int SettingsManager::writeProxyDetailsToDaemon(const SettingsProxy &proxy)
{
    // Every key is written even after a failure, so that a daemon that
    // refuses one still gets the rest of one choice rather than a mix.
    int result = 0;
    auto note = [&result](int written) {
        if (written < 0)
            result = -1;
    };
    note(setConfig(QLatin1String(kProxyType),
                   QLatin1String(proxy.type == SettingsProxy::HttpProxy ? kHttp : kSocks)));
    note(setConfig(QLatin1String(kProxyAddr), proxy.host));
    note(setConfigInt(QLatin1String(kProxyPort), proxy.port));
    note(setConfig(QLatin1String(kProxyUsername), proxy.username));
    // Last: the daemon applies each key as it arrives and reconnects its
    // notification connections on the password, when the rest is in place.
    note(setConfig(QLatin1String(kProxyPassword), proxy.password));
    return result;
}

void SettingsManager::applyProxySettings()
{
    if (m_proxy.type == SettingsProxy::SystemProxy) {
        // Qt asks the system per request; the poll keeps the daemon's keys
        // up to date.
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        if (!m_checkSystemProxyTimer->isActive())
            m_checkSystemProxyTimer->start(kSystemProxyPollMs);
        return;
    }
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    m_checkSystemProxyTimer->stop();
    if (m_proxy.type == SettingsProxy::NoProxy)
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    QNetworkProxy proxy;
    getProxy(&proxy);
    NetworkManager::instance()->applyProxy(proxy);
}

void SettingsManager::checkSystemProxy()
{
    if (m_proxy.type != SettingsProxy::SystemProxy)
        return;
    const AccountManager *accounts = accountManager();
    const Account account = accounts ? accounts->currentAccount() : Account();
    if (!account.isValid())
        return;
    auto *poller = new SystemProxyPoller(account.serverUrl);
    connect(poller, &SystemProxyPoller::systemProxyPolled, this,
            &SettingsManager::onSystemProxyPolled);
    QThreadPool::globalInstance()->start(poller, 0);
}

void SettingsManager::onSystemProxyPolled(const QNetworkProxy &proxy)
{
    if (m_proxy.type != SettingsProxy::SystemProxy || proxy == m_lastSystemProxy)
        return;
    m_lastSystemProxy = proxy;
    const SettingsProxy polled = SettingsProxy::fromQtNetworkProxy(proxy);
    const bool details
            = polled.type == SettingsProxy::HttpProxy || polled.type == SettingsProxy::SocksProxy;
    std::shared_ptr<std::atomic<int>> choice = m_proxyChoice;
    const int choiceNow = *choice;
    m_pollWrites->runWithClient<bool>(
            [polled, details, choice, choiceNow](LumivarRpcClient *rpc) {
                if (!rpc || *choice != choiceNow)
                    return false;
                if (!details)
                    return rpc->setConfig(QLatin1String(kProxyType), QLatin1String(kNone)) == 0;
                // The order of writeProxyDetailsToDaemon, the password last.
                rpc->setConfig(
                        QLatin1String(kProxyType),
                        QLatin1String(polled.type == SettingsProxy::HttpProxy ? kHttp : kSocks));
                rpc->setConfig(QLatin1String(kProxyAddr), polled.host);
                rpc->setConfigInt(QLatin1String(kProxyPort), polled.port);
                rpc->setConfig(QLatin1String(kProxyUsername), polled.username);
                return rpc->setConfig(QLatin1String(kProxyPassword), polled.password) == 0;
            },
            {});
}

bool SettingsManager::pollWritesPending() const
{
    return m_pollWrites->isBusy();
}

void SettingsManager::writeSystemProxyInfo(const QUrl &serverUrl, const QString &path)
{
    QNetworkProxy proxy;
    const bool found = getSystemProxyForUrl(serverUrl, &proxy);
    writeSystemProxyFile(path, systemProxyFileText(found ? &proxy : nullptr));
}
