// The proxy half of SettingsManager: the choice in the daemon's keys, its
// application to the client's own requests, the system-proxy poll and the
// system-proxy file.
#include "settings-manager.h"

#include "account-manager.h"
#include "daemon-service.h"
#include "network-manager.h"
#include "system-proxy-file.h"
#include "system-proxy-poller.h"

#include <QNetworkProxyFactory>
#include <QThreadPool>

#include <memory>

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

void SettingsManager::setProxy(const SettingsProxy &proxy, std::function<void(bool taken)> taken)
{
    if (proxy == m_proxy)
        return;
    const int choice = ++m_proxyChoice;
    ++m_proxyChoicesOut;
    writeProxySettingsToDaemon(proxy, [this, proxy, choice, taken](bool written) {
        --m_proxyChoicesOut;
        if (!written) {
            // The client must not go on with a proxy the daemon does not
            // use: the previous choice stays, written back as far as the
            // daemon takes it, unless a later choice is already on its way
            // (written after this one, it decides).
            qWarning("the daemon did not take the new proxy settings; keeping the previous ones");
            if (choice == m_proxyChoice)
                writeProxySettingsToDaemon(m_proxy);
            if (taken)
                taken(false);
            return;
        }
        // Coming back to the system proxy: the daemon now holds other
        // details, so the next poll writes the system's proxy even when it
        // is the one seen before.
        if (proxy.type == SettingsProxy::SystemProxy)
            m_lastSystemProxy = QNetworkProxy();
        m_proxy = proxy;
        applyProxySettings();
        if (taken)
            taken(true);
    });
}

void SettingsManager::loadProxySettings(const std::function<void()> &done)
{
    if (!m_daemon) {
        done();
        return;
    }
    // A failed read leaves the choice as it is; only a daemon that never
    // stored "use_proxy" (a null text) is a first start.
    m_daemon->getConfig(
            QLatin1String(kUseProxy), this, [this, done](const DaemonReply<QString> &r) {
                if (r.succeeded() && r.value.isNull()) {
                    m_proxy.type = SettingsProxy::SystemProxy;
                    writeProxySettingsToDaemon(m_proxy);
                }
                if (!r.succeeded() || r.value != QLatin1String(kTrue)) {
                    done();
                    return;
                }
                m_daemon->getConfig(
                        QLatin1String(kUseSystemProxy), this,
                        [this, done](const DaemonReply<QString> &system) {
                            if (system.succeeded() && system.value == QLatin1String(kTrue))
                                m_proxy.type = SettingsProxy::SystemProxy;
                            if (!system.succeeded() || system.value == QLatin1String(kTrue))
                                done();
                            else
                                loadProxyDetails(done);
                        });
            });
}

void SettingsManager::loadProxyDetails(const std::function<void()> &done)
{
    // Asked together and answered in order: each answer fills the record,
    // the type decides whether the user and password follow, and the last
    // answer whether the record becomes the choice.
    struct Read
    {
        SettingsProxy proxy;
        QString type;
        bool failed = false;
    };
    auto read = std::make_shared<Read>();
    auto text = [read](QString *field) {
        return [read, field](const DaemonReply<QString> &r) {
            read->failed = read->failed || !r.succeeded();
            *field = r.value;
        };
    };
    m_daemon->getConfig(QLatin1String(kProxyAddr), this, text(&read->proxy.host));
    m_daemon->getConfigInt(QLatin1String(kProxyPort), this, [read](const DaemonReply<int> &r) {
        read->failed = read->failed || !r.succeeded();
        read->proxy.port = r.value;
    });
    m_daemon->getConfig(
            QLatin1String(kProxyType), this,
            [this, done, read, text](const DaemonReply<QString> &r) {
                read->type = r.value;
                const bool known
                        = read->type == QLatin1String(kHttp) || read->type == QLatin1String(kSocks);
                if (read->failed || !r.succeeded()) {
                    done();
                    return;
                }
                if (!known) {
                    if (!read->type.isEmpty())
                        qWarning("Unsupported proxy_type %s", qUtf8Printable(read->type));
                    else
                        m_proxy = SettingsProxy();
                    done();
                    return;
                }
                read->proxy.type = read->type == QLatin1String(kHttp) ? SettingsProxy::HttpProxy
                                                                      : SettingsProxy::SocksProxy;
                m_daemon->getConfig(QLatin1String(kProxyUsername), this,
                                    text(&read->proxy.username));
                m_daemon->getConfig(QLatin1String(kProxyPassword), this,
                                    [this, done, read](const DaemonReply<QString> &password) {
                                        if (!read->failed && password.succeeded()) {
                                            read->proxy.password = password.value;
                                            m_proxy = read->proxy;
                                        }
                                        done();
                                    });
            });
}

namespace {

// Joins the answers of several writes sent together: `done` gets true, on
// the last answer, when every one succeeded.
class WriteBatch
{
public:
    WriteBatch(int writes, std::function<void(bool)> done) : m_left(writes), m_done(std::move(done))
    { }
    std::function<void(const DaemonAnswer &)> answer(std::shared_ptr<WriteBatch> self)
    {
        return [self](const DaemonAnswer &answer) {
            if (!answer.succeeded())
                self->m_ok = false;
            if (--self->m_left == 0 && self->m_done)
                self->m_done(self->m_ok);
        };
    }

private:
    int m_left;
    bool m_ok = true;
    std::function<void(bool)> m_done;
};

} // namespace

void SettingsManager::writeProxySettingsToDaemon(const SettingsProxy &proxy,
                                                 std::function<void(bool)> done)
{
    // Sent together, answered in order; every key is written even after a
    // failure, so that a daemon that refuses one still gets the rest of one
    // choice rather than a mix.
    const bool details
            = proxy.type == SettingsProxy::HttpProxy || proxy.type == SettingsProxy::SocksProxy;
    const int writes = proxy.type == SettingsProxy::NoProxy ? 1 : details ? 3 : 2;
    auto batch = std::make_shared<WriteBatch>(writes, std::move(done));
    if (proxy.type == SettingsProxy::NoProxy) {
        writeConfig(QLatin1String(kUseProxy), QLatin1String(kFalse), batch->answer(batch));
        return;
    }
    writeConfig(QLatin1String(kUseProxy), QLatin1String(kTrue), batch->answer(batch));
    writeConfig(QLatin1String(kUseSystemProxy), QLatin1String(details ? kFalse : kTrue),
                batch->answer(batch));
    if (details)
        writeProxyDetailsToDaemon(proxy, [batch](bool written) {
            DaemonAnswer answer;
            answer.answered = written;
            answer.result = written ? 0 : -1;
            batch->answer(batch)(answer);
        });
}

void SettingsManager::writeProxyDetailsToDaemon(const SettingsProxy &proxy,
                                                std::function<void(bool)> done)
{
    auto batch = std::make_shared<WriteBatch>(5, std::move(done));
    writeConfig(QLatin1String(kProxyType),
                QLatin1String(proxy.type == SettingsProxy::HttpProxy ? kHttp : kSocks),
                batch->answer(batch));
    writeConfig(QLatin1String(kProxyAddr), proxy.host, batch->answer(batch));
    writeConfigInt(QLatin1String(kProxyPort), proxy.port, batch->answer(batch));
    writeConfig(QLatin1String(kProxyUsername), proxy.username, batch->answer(batch));
    // Last: the daemon applies each key as it arrives and reconnects its
    // notification connections on the password, when the rest is in place.
    writeConfig(QLatin1String(kProxyPassword), proxy.password, batch->answer(batch));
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
    if (m_network)
        m_network->applyProxy(proxy);
    else
        QNetworkProxy::setApplicationProxy(proxy);
}

void SettingsManager::checkSystemProxy()
{
    if (m_proxy.type != SettingsProxy::SystemProxy)
        return;
    const Account account = m_accounts ? m_accounts->currentAccount() : Account();
    if (!account.isValid())
        return;
    auto *poller = new SystemProxyPoller(account.serverUrl);
    connect(poller, &SystemProxyPoller::systemProxyPolled, this,
            &SettingsManager::onSystemProxyPolled);
    QThreadPool::globalInstance()->start(poller, 0);
}

void SettingsManager::onSystemProxyPolled(const QNetworkProxy &proxy)
{
    // A choice of the user's on its way is written after anything sent
    // now, and would be overwritten by nothing; the next poll tries again.
    if (m_proxy.type != SettingsProxy::SystemProxy || proxy == m_lastSystemProxy
        || m_proxyChoicesOut > 0 || !m_daemon)
        return;
    m_lastSystemProxy = proxy;
    const SettingsProxy polled = SettingsProxy::fromQtNetworkProxy(proxy);
    ++m_pollWritesOut;
    auto written = [this](bool) {
        --m_pollWritesOut;
    };
    if (polled.type == SettingsProxy::HttpProxy || polled.type == SettingsProxy::SocksProxy) {
        writeProxyDetailsToDaemon(polled, written);
        return;
    }
    writeConfig(QLatin1String(kProxyType), QLatin1String(kNone),
                [written](const DaemonAnswer &) { written(true); });
}

void SettingsManager::writeSystemProxyInfo(const QUrl &serverUrl, const QString &path)
{
    QNetworkProxy proxy;
    const bool found = getSystemProxyForUrl(serverUrl, &proxy);
    writeSystemProxyFile(path, systemProxyFileText(found ? &proxy : nullptr));
}
