/*
 * Converts the user's proxy choice to and from Qt's QNetworkProxy, and compares two choices while
 * ignoring the fields that a type without a server does not use.
 */
#include "settings-proxy.h"

SettingsProxy::SettingsProxy(ProxyType type, const QString &host, int port, const QString &username,
                             const QString &password)
    : type(type), host(host), port(port), username(username), password(password)
{ }

void SettingsProxy::toQtNetworkProxy(QNetworkProxy *proxy) const
{
    // Returning here changes only the type, so the host, port, user and password that `proxy`
    // already held stay as they were.
    if (type == NoProxy) {
        proxy->setType(QNetworkProxy::NoProxy);
        return;
    }
    proxy->setType(type == HttpProxy ? QNetworkProxy::HttpProxy : QNetworkProxy::Socks5Proxy);
    proxy->setHostName(host);
    proxy->setPort(quint16(port));
    // A user name without a password sets neither, and whatever credentials `proxy` already
    // carried are left in place.
    if ((type == HttpProxy || type == SocksProxy) && !username.isEmpty() && !password.isEmpty()) {
        proxy->setUser(username);
        proxy->setPassword(password);
    }
}

SettingsProxy SettingsProxy::fromQtNetworkProxy(const QNetworkProxy &proxy)
{
    SettingsProxy result;
    // DefaultProxy names the application default rather than a concrete server, so it is recorded
    // like no proxy.
    if (proxy.type() == QNetworkProxy::NoProxy || proxy.type() == QNetworkProxy::DefaultProxy)
        return result;
    result.host = proxy.hostName();
    result.port = proxy.port();
    if (proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::Socks5Proxy) {
        result.type = proxy.type() == QNetworkProxy::HttpProxy ? HttpProxy : SocksProxy;
        result.username = proxy.user();
        result.password = proxy.password();
    }
    return result;
}

bool SettingsProxy::operator==(const SettingsProxy &other) const
{
    if (type != other.type)
        return false;
    // Two NoProxy choices with different hosts compare equal, because the stored host, port and
    // credentials are not used for these types.
    if (type == NoProxy || type == SystemProxy)
        return true;
    return host == other.host && port == other.port && username == other.username
           && password == other.password;
}
