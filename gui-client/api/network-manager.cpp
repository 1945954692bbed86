#include "network-manager.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <mutex>

namespace {

const char *const kPreferredCiphers[] = {
        "ECDHE-ECDSA-CHACHA20-POLY1305",
        "ECDHE-RSA-CHACHA20-POLY1305",
        "ECDHE-RSA-AES256-GCM-SHA384",
        "ECDHE-RSA-AES128-GCM-SHA256",
        "DHE-RSA-AES256-GCM-SHA384",
        "DHE-RSA-AES128-GCM-SHA256",
        "ECDHE-RSA-AES256-SHA384",
        "ECDHE-RSA-AES128-SHA256",
        "ECDHE-RSA-AES256-SHA",
        "ECDHE-RSA-AES128-SHA",
        "DHE-RSA-AES256-SHA256",
        "DHE-RSA-AES128-SHA256",
        "DHE-RSA-AES256-SHA",
        "DHE-RSA-AES128-SHA",
        "ECDHE-RSA-DES-CBC3-SHA",
        "EDH-RSA-DES-CBC3-SHA",
        "AES256-GCM-SHA384",
        "AES128-GCM-SHA256",
        "AES256-SHA256",
        "AES128-SHA256",
        "AES256-SHA",
        "AES128-SHA",
        "DES-CBC3-SHA",
};

const char *const kWeakWords[] = {"RC4", "PSK", "CBC", "MD5", "DES", "DSS", "EXP", "NULL"};

bool isPreferred(const QString &name)
{
    for (const char *preferred : kPreferredCiphers) {
        if (name == QLatin1String(preferred))
            return true;
    }
    return false;
}

// A weak word counts only before a "-": the last piece names the MAC or
// the hash, where "MD5" alone (say) is no reason to refuse.
bool hasWeakWord(const QString &name)
{
    const QStringList pieces = name.split(QLatin1Char('-'));
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        for (const char *weak : kWeakWords) {
            if (pieces.at(i) == QLatin1String(weak))
                return true;
        }
    }
    return false;
}

void applyCipherPolicy()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCipher> kept;
    for (const QSslCipher &cipher : QSslConfiguration::supportedCiphers()) {
        if (NetworkManager::keepCipher(cipher.name(), cipher.encryptionMethod(),
                                       cipher.authenticationMethod()))
            kept << cipher;
    }
    configuration.setCiphers(kept);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

// Sets the proxy of a registered manager on the manager's own thread (where
// it cannot be half destroyed meanwhile).
void setManagerProxy(QObject *manager, const QNetworkProxy &proxy)
{
    const auto set = [manager, proxy] {
        static_cast<QNetworkAccessManager *>(manager)->setProxy(proxy);
    };
    if (manager->thread() == QThread::currentThread())
        set();
    else
        QMetaObject::invokeMethod(manager, set, Qt::QueuedConnection);
}

} // namespace

NetworkManager::NetworkManager(QObject *parent) : QObject(parent) { }

void NetworkManager::beforeRequest(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("wss"))
        return;
    // Setting up the TLS backend reads the system's and the library's
    // tables: only for a server that uses TLS, and then before its first
    // connection. Any thread: the file transfers ask from theirs.
    static std::once_flag applied;
    std::call_once(applied, applyCipherPolicy);
}

bool NetworkManager::keepCipher(const QString &name, const QString &encryptionMethod,
                                const QString &authenticationMethod)
{
    if (isPreferred(name))
        return true;
    return !encryptionMethod.isEmpty() && !authenticationMethod.isEmpty() && !hasWeakWord(name);
}

void NetworkManager::addWatch(QNetworkAccessManager *manager)
{
    QMutexLocker lock(&m_mutex);
    if (!manager || m_managers.contains(manager))
        return;
    // Direct: the manager leaves the list from its own thread, while it is
    // being destroyed, before anyone can reach it through the list again.
    connect(manager, &QObject::destroyed, this, &NetworkManager::onCleanup, Qt::DirectConnection);
    m_managers.append(manager);
}

void NetworkManager::onCleanup(QObject *manager)
{
    QMutexLocker lock(&m_mutex);
    m_managers.removeAll(manager);
}

void NetworkManager::applyProxy(const QNetworkProxy &proxy)
{
    {
        QMutexLocker lock(&m_mutex);
        m_proxy = proxy;
        m_retryAllowed = true;
        QNetworkProxy::setApplicationProxy(proxy);
        // Under the lock: a manager being destroyed waits in onCleanup.
        for (QObject *manager : std::as_const(m_managers))
            setManagerProxy(manager, proxy);
    }
    emit proxyChanged(proxy);
}

void NetworkManager::reapplyProxy()
{
    QNetworkProxy proxy;
    {
        QMutexLocker lock(&m_mutex);
        proxy = m_proxy;
    }
    applyProxy(proxy);
}

bool NetworkManager::isProxyFailure(QNetworkReply::NetworkError error,
                                    QNetworkProxy::ProxyType storedType)
{
    switch (error) {
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return true;
    case QNetworkReply::ConnectionRefusedError:
        return storedType == QNetworkProxy::HttpProxy
               || storedType == QNetworkProxy::HttpCachingProxy;
    case QNetworkReply::UnknownNetworkError:
        return storedType == QNetworkProxy::Socks5Proxy;
    default:
        return false;
    }
}

bool NetworkManager::shouldRetry(QNetworkReply::NetworkError error)
{
    {
        QMutexLocker lock(&m_mutex);
        if (!m_retryAllowed || !isProxyFailure(error, m_proxy.type()))
            return false;
    }
    reapplyProxy();
    QMutexLocker lock(&m_mutex);
    m_retryAllowed = false;
    return true;
}

#include "moc_network-manager.cpp"
