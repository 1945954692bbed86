/*
 * The services the web-API exchange (LumivarApiClient) reports to and asks,
 * each behind a small interface so that the exchange works before they
 * exist and tests can watch what it tells them:
 *
 *   NetworkPolicyHook     proxy policy: every access manager is registered
 *                         with it; it decides whether a proxy failure is
 *                         retried once
 *   NetworkFailureHook    the network status detector: every network error
 *   ServerStatusHook      server reachability: every finished exchange, as
 *                         answered or not answered
 *   ReplyCacheHook        the disk cache of the shared access manager
 *   CertificateTrustHook  the decision about a reply's TLS errors: a quick
 *                         check inside the reply's signal, and a question
 *                         to the user later, outside it
 *
 * They are registered as one set, ExchangeHooks, which the application
 * controller owns and fills as the services come up (a null member is the
 * do-nothing default: no retry, no cache, TLS errors left to fail the
 * reply). Requests are made everywhere, one per call, and each owns its
 * exchange, so no builder could hand the services in; hence one
 * process-wide slot:
 *
 *     m_hooks.policy = &m_networkManager;
 *     ScopedRegistration<ExchangeHooks *> m_registered{setExchangeHooks, &m_hooks};
 *     m_hooks.status = &m_serverStatus;             // later
 *
 * The set and the objects it points to must outlive every exchange and the
 * registration (scoped-registration.h); registering null puts the defaults
 * back (tests do this when they are done). The exchange calls the hooks on the GUI thread only.
 */
#ifndef TV_CLIENT_EXCHANGE_HOOKS_H
#define TV_CLIENT_EXCHANGE_HOOKS_H

#include <QList>
#include <QNetworkReply>
#include <QSslCipher>
#include <QSslError>
#include <QUrl>

class QAbstractNetworkCache;
class QNetworkAccessManager;

class NetworkPolicyHook
{
public:
    virtual ~NetworkPolicyHook() = default;
    // A new access manager of the exchanges, to receive the proxy now and
    // whenever the proxy settings change. The default ignores it.
    virtual void addWatch(QNetworkAccessManager *manager);
    // A request to `url` is about to be handed to an access manager, on any
    // thread (the file transfers call it too). The default does nothing.
    virtual void beforeRequest(const QUrl &url);
    // Whether a reply that failed with `error` (no HTTP answer) is sent once
    // more, silently. The default: never.
    virtual bool shouldRetry(QNetworkReply::NetworkError error);
};

class NetworkFailureHook
{
public:
    virtual ~NetworkFailureHook() = default;
    // An exchange ended with this network error (not retried).
    virtual void setNetworkFailure(QNetworkReply::NetworkError error);
};

class ServerStatusHook
{
public:
    virtual ~ServerStatusHook() = default;
    // The server at `url` answered (any HTTP status, redirects included).
    virtual void updateOnSuccessfulRequest(const QUrl &url);
    // The server at `url` gave no HTTP answer.
    virtual void updateOnFailedRequest(const QUrl &url);
};

class ReplyCacheHook
{
public:
    virtual ~ReplyCacheHook() = default;
    // A new cache for a new shared access manager, which takes ownership of
    // it (so it goes when that manager is replaced; the next manager asks
    // again). Null, the default, means no cache.
    virtual QAbstractNetworkCache *createCache();
};

// What becomes of a reply's TLS errors.
struct SslVerdict
{
    enum Action {
        Fail, // the reply fails (handshake error), as with no decision
        Ignore, // ignore exactly `ignore`; other errors still fail the reply
        Ask, // (check only) a question is needed, outside the signal
        Cancel, // (ask only) the user turned the server down: canceled
        Later, // (ask only) another question is open; ask again soon
    };
    Action action = Fail;
    QList<QSslError> ignore;
};

class CertificateTrustHook
{
public:
    virtual ~CertificateTrustHook() = default;
    // Called from within the sslErrors signal of a reply to `url`: decide
    // from what is known, without a window and without an event loop. The
    // default: Fail.
    virtual SslVerdict checkSslErrors(const QUrl &url, const QList<QSslError> &errors);
    // Called for a reply whose check answered Ask, once the reply has
    // failed, from the event loop (never inside a signal of the reply), so
    // it may show modal questions; the exchange may be gone when it
    // returns. `cipher` is the one the handshake negotiated (may be null).
    // Answers Ignore (the request is sent again with those errors
    // accepted), Fail, Cancel or Later. The default: Fail.
    virtual SslVerdict askAboutSslErrors(const QUrl &url, const QList<QSslError> &errors,
                                         const QSslCipher &cipher);
};

// The services above as one registered set; any member may be null.
struct ExchangeHooks
{
    NetworkPolicyHook *policy = nullptr;
    NetworkFailureHook *failure = nullptr;
    ServerStatusHook *status = nullptr;
    ReplyCacheHook *cache = nullptr;
    CertificateTrustHook *trust = nullptr;
};
// Registers `hooks` (null: the defaults); the set is read at every use.
// Returns the set it replaces.
ExchangeHooks *setExchangeHooks(ExchangeHooks *hooks);

// Never null: the registered set's service, or the default.
NetworkPolicyHook *networkPolicyHook();
NetworkFailureHook *networkFailureHook();
ServerStatusHook *serverStatusHook();
ReplyCacheHook *replyCacheHook();
CertificateTrustHook *certificateTrustHook();

#endif
