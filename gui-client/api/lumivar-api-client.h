/*
 * LumivarApiClient: one HTTP exchange with the server's web API.
 *
 * Every web-API request (LumivarApiRequest) owns one exchange and reaches
 * the network only through it. The exchange builds the Qt request (token,
 * client version, extra headers, cache policy), sends it through the one
 * access manager that all exchanges of the process share, follows redirects
 * itself, retries once after a proxy failure when the network policy allows,
 * hands TLS errors to the certificate trust decision, reports the outcome to
 * the server status and network status services (exchange-hooks.h), and
 * ends in exactly one of its three signals.
 *
 * TLS errors: inside the reply's sslErrors signal the trust hook only
 * checks (a certificate the user accepted goes through at once). When it
 * needs the user, the reply is left to fail; once it has, the question runs
 * from the event loop, never inside a signal of the reply, and an accepted
 * certificate sends the request again with exactly the accepted errors
 * ignored. A refusal ends in networkError with the handshake error, a
 * rejected certificate change in networkError(OperationCanceledError). One
 * question per origin (scheme, host, port) at most: what was accepted for
 * one origin is never taken for a redirect's target elsewhere. The request
 * may be deleted while a question is open.
 *
 * Calling sequence (the request does this; nothing else should):
 *
 *     LumivarApiClient *client = new LumivarApiClient;  // no parent
 *     client->setToken(token);            // optional
 *     client->setHeader(name, value);     // optional, any number
 *     client->setUseCache(true);          // optional
 *     connect(...);                       // the three signals
 *     client->get(url);                   // or post / deleteResource, once
 *
 * Headers: "Authorization: Token <token>" when a token is set, then the
 * extra headers, then "X-Lumivar-Client-Version: <kClientVersion>". No
 * User-Agent of our own.
 *
 * Redirects are handled here, never by Qt (its policy is set to manual):
 * a 3xx reply with a Location is resent to the target (resolved against the
 * reply's URL) with the same method, up to four times; the fifth redirect
 * ends the exchange with requestFailed(500). The token and the body go only
 * to the scheme, host and port of the first request, or to that host moved
 * from http to https on the same port (request-origin.h; logged once per
 * origin). A GET or DELETE redirected elsewhere is sent there without token
 * and body; a POST or PUT is not sent and ends in networkError
 * (ProtocolInvalidOperationError). One exception keeps a rename's answer from being taken
 * for a redirect: a POST redirected to ".../api2/repos/<id>/file/" whose "p"
 * differs from the request's (both non-empty) is a success with the 3xx
 * reply.
 *
 * Shared access manager: created with the first exchange, child of the
 * application object, redirect policy manual, transfer time-out 30000 ms
 * (a transfer that receives nothing for that long is aborted and ends as a
 * network error), cache from ReplyCacheHook, registered with
 * NetworkPolicyHook. resetNetworkAccessManager replaces it; exchanges still
 * running on the old one are aborted and report OperationCanceledError.
 *
 * GUI thread only. URLs in log lines pass through logSafeUrl.
 */
#ifndef TV_CLIENT_LUMIVAR_API_CLIENT_H
#define TV_CLIENT_LUMIVAR_API_CLIENT_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QSet>
#include <QSslCipher>
#include <QSslError>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkRequest;

class LumivarApiClient : public QObject
{
    Q_OBJECT

public:
    explicit LumivarApiClient(QObject *parent = nullptr);
    ~LumivarApiClient() override;

    // The account's API token; empty (the default) sends no Authorization.
    void setToken(const QString &token);
    // Adds or replaces an extra request header. A "Content-Type" given here
    // (exact spelling) replaces the form type of post.
    void setHeader(const QString &name, const QString &value);
    // Whether the reply may come from, and be stored in, the access
    // manager's cache (prefer the network). Default false: always the
    // network, nothing stored.
    void setUseCache(bool useCache);

    // Sends a GET.
    void get(const QUrl &url);
    // Sends `body` as a POST, or a PUT when `isPut`; its content type is
    // "application/x-www-form-urlencoded" unless an extra header says
    // otherwise.
    void post(const QUrl &url, const QByteArray &body, bool isPut);
    // Sends a DELETE carrying `body` (may be empty).
    void deleteResource(const QUrl &url, const QByteArray &body);

    // The reply of the last request sent (after redirects, the last one);
    // null before sending. Owned by the exchange.
    QNetworkReply *reply() const { return m_reply; }
    // The whole body of the last 4xx/5xx reply; empty otherwise.
    QByteArray errorBody() const { return m_errorBody; }

    // Schedules the shared access manager for deletion and creates a new
    // one. Exchanges running on the old one are aborted.
    static void resetNetworkAccessManager();
    // The transfer time-out of the shared access manager, now and for the
    // managers created later (30000 ms unless changed; tests shorten it).
    static void setTransferTimeout(int milliseconds);

signals:
    // Emitted when the reply has finished with an HTTP answer that is not a
    // 4xx/5xx failure (2xx, an unfollowed 3xx, or no status and no error);
    // its body is still unread.
    void requestSuccess(QNetworkReply &reply);
    // Emitted when the server answered with the 4xx/5xx status `code`, or
    // with 500 after too many redirects.
    void requestFailed(int code);
    // Emitted when no HTTP answer came; `errorString` is the reply's text.
    void networkError(QNetworkReply::NetworkError error, const QString &errorString);

private slots:
    void httpRequestFinished();
    void onSslErrors(const QList<QSslError> &errors);
    void askAboutSslErrors();
    void doAbort();

private:
    enum class Verb { Get, Post, Put, Delete };

    void send(Verb verb, const QUrl &url);
    void resend(const QUrl &url);
    void prepareRequest(QNetworkRequest &request) const;
    bool handleRedirect(QNetworkReply *reply);
    // Whether the redirect from `from` to `to` is sent; when not, the
    // exchange has ended with networkError.
    bool followRedirect(const QUrl &from, const QUrl &to);
    void reportFailedStatus(QNetworkReply *reply, int status);
    void reportNetworkError(QNetworkReply::NetworkError error, const QString &errorString);

    QString m_token;
    QByteArray m_body;
    QNetworkReply *m_reply = nullptr;
    // The access manager that sent m_reply; compared only, never used.
    const QObject *m_replyManager = nullptr;
    QByteArray m_errorBody;
    int m_redirectCount = 0;
    bool m_useCache = false;
    QHash<QString, QString> m_headers;
    // The method sent, repeated on every resend.
    Verb m_verb = Verb::Get;
    // The first request's URL (after an upgrade to https, the upgraded
    // one): the token and the body go only to its scheme, host and port.
    QUrl m_tokenOrigin;
    // TLS errors the user accepted in this exchange, by originKey; a resend
    // to that origin ignores them, another origin is judged on its own.
    QHash<QString, QList<QSslError>> m_acceptedSslErrors;
    // The errors of the failing reply that wait for the user's answer, and
    // the cipher of that handshake.
    QList<QSslError> m_pendingSslErrors;
    QSslCipher m_pendingCipher;
    // Origins asked about in this exchange: at most one question each, so
    // it never asks in a loop.
    QSet<QString> m_sslQuestionsAsked;
};

#endif
