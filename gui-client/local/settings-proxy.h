/*
 * SettingsProxy: the user's proxy choice, one for the whole client and the
 * daemon: no proxy, an HTTP proxy, a SOCKS5 proxy, or the proxy the system
 * is configured with.
 *
 * A plain value. SettingsManager keeps the current choice (proxySettings,
 * setProxy), the settings dialog edits one, and the type numbers are the
 * item indexes of the dialog's proxy combo box:
 *
 *     SettingsProxy choice(SettingsProxy::HttpProxy, "proxy.lan", 3128, "", "");
 *     if (choice != settings->proxySettings())
 *         settings->setProxy(choice);
 *
 * Host, user name and password are kept exactly as given (a password may
 * begin or end with blanks).
 */
#ifndef TV_CLIENT_SETTINGS_PROXY_H
#define TV_CLIENT_SETTINGS_PROXY_H

#include <QMetaType>
#include <QNetworkProxy>
#include <QString>

class SettingsProxy
{
public:
    enum ProxyType { NoProxy = 0, HttpProxy = 1, SocksProxy = 2, SystemProxy = 3 };

    // No proxy, empty strings, port 0.
    SettingsProxy() = default;
    SettingsProxy(ProxyType type, const QString &host, int port, const QString &username,
                  const QString &password);

    // Sets `proxy` for the client's own connections. NoProxy sets only the
    // type; HTTP and SOCKS set type, host and port, and user and password
    // when both are non-empty. SystemProxy is not a Qt proxy (the system is
    // asked per request) and gives a SOCKS5 type: callers do not ask for it.
    void toQtNetworkProxy(QNetworkProxy *proxy) const;

    // The record of a proxy the system reported: no and default proxies are
    // NoProxy with empty fields; HTTP and SOCKS5 carry host, port, user and
    // password; caching proxies stay NoProxy, with host and port.
    static SettingsProxy fromQtNetworkProxy(const QNetworkProxy &proxy);

    // Equal types; for HTTP and SOCKS also equal host, port, user name and
    // password (the other fields of no proxy and the system proxy do not
    // count).
    bool operator==(const SettingsProxy &other) const;
    bool operator!=(const SettingsProxy &other) const { return !(*this == other); }

    ProxyType type = NoProxy;
    QString host;
    int port = 0;
    QString username;
    QString password;
};

Q_DECLARE_METATYPE(SettingsProxy)

#endif
