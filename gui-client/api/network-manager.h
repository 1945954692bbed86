/*
 * NetworkManager: the client's network policy.
 *
 * It knows every QNetworkAccessManager of the client (the web-API
 * exchanges' shared one, the file transfers' one), gives each the proxy of
 * the settings, allows one silent resend after a proxy failure, and
 * narrows the TLS ciphers of the default TLS configuration before the first
 * https request (beforeRequest, which every request passes): a client whose
 * server speaks plain http never sets up TLS, which costs megabytes
 * resident. So it must be the exchanges' policy before their first request.
 * The application root makes one and registers it with the exchange hooks;
 * the settings manager is handed it to apply the proxy:
 *
 *     NetworkManager network;
 *     hooks.policy = &network;          // the exchange hooks, at start-up
 *     network.applyProxy(proxy);        // settings, when not the system proxy
 *     network.addWatch(transferManager);
 *
 * Ciphers: every supported cipher whose name is one of the preferred names
 * stays; any other stays only with both an encryption and an authentication
 * method and no weak word (RC4, PSK, CBC, MD5, DES, DSS, EXP, NULL) among
 * the "-"-separated pieces of its name before the last one.
 *
 * Threads: addWatch may be called on any thread, for a manager living on
 * that thread; a manager on another thread than the caller of applyProxy
 * gets its proxy through its own event loop. shouldRetry is for the GUI
 * thread's exchanges; beforeRequest may be called on any thread.
 */
#ifndef TV_CLIENT_NETWORK_MANAGER_H
#define TV_CLIENT_NETWORK_MANAGER_H

#include "exchange-hooks.h"

#include <QList>
#include <QMutex>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QObject>
#include <QString>

class QNetworkAccessManager;

class NetworkManager : public QObject, public NetworkPolicyHook
{
    Q_OBJECT

public:
    // Lives on the thread that makes it; must outlive the exchange hooks'
    // registration that holds it.
    explicit NetworkManager(QObject *parent = nullptr);

    // Registers `manager` (once; again is a no-op) until it is destroyed.
    void addWatch(QNetworkAccessManager *manager) override;

    // Stores `proxy`, allows one retry again, makes it the application proxy
    // and every registered manager's (in registration order), and emits
    // proxyChanged.
    void applyProxy(const QNetworkProxy &proxy);
    // applyProxy with the stored proxy.
    void reapplyProxy();

    // True, once until the next applyProxy, for a proxy failure: then the
    // stored proxy is applied again first and the caller resends. Proxy
    // failures are Qt's proxy codes 101-104 and 199; as Qt 6 reports a
    // refused proxy without them, also ConnectionRefusedError while the
    // stored proxy is an HTTP proxy (the only peer the client connects to)
    // and UnknownNetworkError while it is a SOCKS proxy (a refused target
    // behind a SOCKS proxy is ConnectionRefusedError and is not retried).
    // Authentication required (105) is never retried.
    bool shouldRetry(QNetworkReply::NetworkError error) override;
    // Before the first request to an https URL (or a wss one), applies the
    // cipher policy to the default TLS configuration, once per process.
    void beforeRequest(const QUrl &url) override;

    // Whether the cipher policy keeps a cipher with these traits.
    static bool keepCipher(const QString &name, const QString &encryptionMethod,
                           const QString &authenticationMethod);

signals:
    // Emitted when applyProxy has set `proxy` everywhere.
    void proxyChanged(const QNetworkProxy &proxy);

private slots:
    void onCleanup(QObject *manager);

private:
    static bool isProxyFailure(QNetworkReply::NetworkError error,
                               QNetworkProxy::ProxyType storedType);

    QMutex m_mutex;
    // The registered managers, guarded by m_mutex: a destroyed manager
    // leaves the list from its own thread before its memory goes. Kept as
    // QObject: that is all that is left of one when it leaves.
    QList<QObject *> m_managers;
    bool m_retryAllowed = true;
    QNetworkProxy m_proxy;
};

#endif
