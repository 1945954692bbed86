#include "lumivar-api-client.h"

#include "certificate-descriptions.h"
#include "client-version.h"
#include "exchange-hooks.h"
#include "log-safe-url.h"
#include "request-origin.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>

namespace {

// Followed redirects per exchange; the next one fails it.
constexpr int kMaxRedirects = 4;
// Bytes of a failed reply's body in the warning line; the whole body goes to
// a debug line.
constexpr int kLoggedErrorBody = 300;
// How soon a certificate question waits for another one to be answered.
constexpr int kBusyQuestionDelayMs = 100;

// The access manager that every exchange of the process shares (GUI thread).
QNetworkAccessManager *g_manager = nullptr;
int g_transferTimeout = 30000;
// Origins whose move from http to https was logged: once per origin, not per
// request.
QSet<QString> g_loggedUpgrades;

QNetworkAccessManager *createNetworkAccessManager()
{
    auto *manager = new QNetworkAccessManager(QCoreApplication::instance());
    networkPolicyHook()->addWatch(manager);
    if (QAbstractNetworkCache *cache = replyCacheHook()->createCache())
        manager->setCache(cache);
    manager->setTransferTimeout(g_transferTimeout);
    // Qt 6 follows redirects by itself unless told not to; the exchange has
    // its own rules (method kept, token kept to its server, a limit).
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    return manager;
}

QNetworkAccessManager *sharedManager()
{
    if (!g_manager)
        g_manager = createNetworkAccessManager();
    return g_manager;
}

bool isHttpScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// A file rename answers with a redirect to the file's new address; that is
// the success of the rename, not a place to post the rename to again.
bool isRenamedFileAnswer(const QUrl &requestUrl, const QUrl &target)
{
    static const QRegularExpression filePath(QStringLiteral("/api2/repos/[^/]+/file/"));
    if (!filePath.match(target.path(QUrl::FullyDecoded)).hasMatch())
        return false;
    const QString from
            = QUrlQuery(requestUrl).queryItemValue(QStringLiteral("p"), QUrl::FullyDecoded);
    const QString to = QUrlQuery(target).queryItemValue(QStringLiteral("p"), QUrl::FullyDecoded);
    return !from.isEmpty() && !to.isEmpty() && from != to;
}

} // namespace

LumivarApiClient::LumivarApiClient(QObject *parent) : QObject(parent)
{
    sharedManager();
}

LumivarApiClient::~LumivarApiClient() = default;

void LumivarApiClient::setToken(const QString &token)
{
    m_token = token;
}

void LumivarApiClient::setHeader(const QString &name, const QString &value)
{
    m_headers.insert(name, value);
}

void LumivarApiClient::setUseCache(bool useCache)
{
    m_useCache = useCache;
}

void LumivarApiClient::get(const QUrl &url)
{
    m_tokenOrigin = url;
    send(Verb::Get, url);
}

void LumivarApiClient::post(const QUrl &url, const QByteArray &body, bool isPut)
{
    m_tokenOrigin = url;
    m_body = body;
    send(isPut ? Verb::Put : Verb::Post, url);
}

void LumivarApiClient::deleteResource(const QUrl &url, const QByteArray &body)
{
    m_tokenOrigin = url;
    m_body = body;
    send(Verb::Delete, url);
}

void LumivarApiClient::resetNetworkAccessManager()
{
    if (g_manager)
        g_manager->deleteLater();
    g_manager = createNetworkAccessManager();
}

void LumivarApiClient::setTransferTimeout(int milliseconds)
{
    g_transferTimeout = milliseconds;
    if (g_manager)
        g_manager->setTransferTimeout(milliseconds);
}

void LumivarApiClient::prepareRequest(QNetworkRequest &request) const
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    if (m_useCache) {
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             QNetworkRequest::PreferNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, true);
    } else {
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    }
    // The token belongs to the account's server: a redirect to another
    // scheme, host or port must not hand it over (handleRedirect moves the
    // origin along an upgrade to https).
    if (!m_token.isEmpty() && sameOrigin(request.url(), m_tokenOrigin))
        request.setRawHeader("Authorization", "Token " + m_token.toUtf8());
    for (auto it = m_headers.cbegin(); it != m_headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    request.setRawHeader("X-Lumivar-Client-Version", kClientVersion);
}

void LumivarApiClient::send(Verb verb, const QUrl &url)
{
    QNetworkAccessManager *manager = sharedManager();
    networkPolicyHook()->beforeRequest(url);
    QNetworkRequest request(url);
    prepareRequest(request);

    m_verb = verb;
    switch (verb) {
    case Verb::Get:
        m_reply = manager->get(request);
        break;
    case Verb::Post:
    case Verb::Put:
        if (!m_headers.contains(QStringLiteral("Content-Type")))
            request.setHeader(QNetworkRequest::ContentTypeHeader,
                              QByteArrayLiteral("application/x-www-form-urlencoded"));
        m_reply = verb == Verb::Put ? manager->put(request, m_body)
                                    : manager->post(request, m_body);
        break;
    case Verb::Delete:
        m_reply = manager->sendCustomRequest(request, "DELETE", m_body);
        break;
    }
    m_reply->setParent(this);
    m_replyManager = manager;
    connect(m_reply, &QNetworkReply::finished, this, &LumivarApiClient::httpRequestFinished);
    connect(m_reply, &QNetworkReply::sslErrors, this, &LumivarApiClient::onSslErrors);
    connect(manager, &QObject::destroyed, this, &LumivarApiClient::doAbort, Qt::UniqueConnection);
}

void LumivarApiClient::resend(const QUrl &url)
{
    // The replaced reply is never listened to again.
    m_reply->disconnect(this);
    m_reply->deleteLater();
    send(m_verb, url);
}

void LumivarApiClient::httpRequestFinished()
{
    QNetworkReply *reply = m_reply;
    if (!reply || sender() != reply)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();

    if (status != 0 || error == QNetworkReply::NoError) {
        // Any HTTP answer, a failure status included, shows the server is
        // reachable.
        serverStatusHook()->updateOnSuccessfulRequest(reply->url());
        if (handleRedirect(reply))
            return;
        if (status / 100 == 4 || status / 100 == 5) {
            reportFailedStatus(reply, status);
            return;
        }
        emit requestSuccess(*reply);
        return;
    }

    if (!m_pendingSslErrors.isEmpty()) {
        // The question may run a modal dialog and its own event loop, in
        // which the request (and with it this exchange and the reply) can
        // be deleted: never inside the reply's signal.
        m_sslQuestionsAsked.insert(originKey(reply->url()));
        QTimer::singleShot(0, this, &LumivarApiClient::askAboutSslErrors);
        return;
    }
    if (networkPolicyHook()->shouldRetry(error)) {
        qWarning("[api] network proxy error, retrying");
        resend(reply->url());
        return;
    }
    reportNetworkError(error, reply->errorString());
}

void LumivarApiClient::reportNetworkError(QNetworkReply::NetworkError error,
                                          const QString &errorString)
{
    const QUrl url = m_reply->url();
    serverStatusHook()->updateOnFailedRequest(url);
    networkFailureHook()->setNetworkFailure(error);
    qWarning("[api] network error for %s: %s", qUtf8Printable(logSafeUrl(url)),
             qUtf8Printable(errorString));
    emit networkError(error, errorString);
}

bool LumivarApiClient::handleRedirect(QNetworkReply *reply)
{
    const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (target.isNull())
        return false;
    const QUrl url = reply->url().resolved(target.toUrl());
    if (m_verb == Verb::Post && isRenamedFileAnswer(reply->url(), url))
        return false;

    if (!isHttpScheme(url)) {
        // Only the server's own protocols: a "file:" target would hand a
        // local file to the request as the server's answer.
        qWarning("refusing redirect of %s to %s", qUtf8Printable(logSafeUrl(reply->url())),
                 qUtf8Printable(logSafeUrl(url)));
        emit requestFailed(500);
        return true;
    }
    if (m_redirectCount < kMaxRedirects) {
        ++m_redirectCount;
        if (!followRedirect(reply->url(), url))
            return true;
        resend(url);
        return true;
    }
    ++m_redirectCount;
    qWarning("too many redirects for %s", qUtf8Printable(logSafeUrl(reply->url())));
    emit requestFailed(500);
    return true;
}

bool LumivarApiClient::followRedirect(const QUrl &from, const QUrl &to)
{
    if (redirectKeepsCredentials(m_tokenOrigin, to)) {
        if (isHttpsUpgrade(m_tokenOrigin, to)) {
            const QString origin = originKey(m_tokenOrigin);
            if (!g_loggedUpgrades.contains(origin)) {
                g_loggedUpgrades.insert(origin);
                qWarning("[api] %s moved to https; consider changing the account's address",
                         qUtf8Printable(origin));
            }
            m_tokenOrigin = to;
        }
        return true;
    }
    // Elsewhere the body must not follow either: a sign-in form carries the
    // password, a wipe report a token. A GET or DELETE means the same
    // without it; a POST or PUT does not.
    if (m_verb == Verb::Post || m_verb == Verb::Put) {
        qWarning("[api] refusing to send the body of %s to another server %s",
                 qUtf8Printable(logSafeUrl(from)), qUtf8Printable(logSafeUrl(to)));
        emit networkError(QNetworkReply::ProtocolInvalidOperationError,
                          tr("The server redirected the request to another server (%1); it "
                             "was not sent there.")
                                  .arg(originKey(to)));
        return false;
    }
    m_body.clear();
    return true;
}

void LumivarApiClient::reportFailedStatus(QNetworkReply *reply, int status)
{
    m_errorBody = reply->readAll();
    const QString url = logSafeUrl(reply->url());
    qWarning("request failed for %s: %s", qUtf8Printable(url),
             qUtf8Printable(QString::fromUtf8(m_errorBody.left(kLoggedErrorBody))));
    if (m_errorBody.size() > kLoggedErrorBody)
        qDebug("request failed for %s: %s", qUtf8Printable(url),
               qUtf8Printable(QString::fromUtf8(m_errorBody)));
    emit requestFailed(status);
}

void LumivarApiClient::onSslErrors(const QList<QSslError> &errors)
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply || reply != m_reply)
        return;
    // A resend after the user accepted these errors for this origin.
    const QList<QSslError> acceptedHere = m_acceptedSslErrors.value(originKey(reply->url()));
    const bool accepted = std::all_of(errors.cbegin(), errors.cend(),
                                      [&](const QSslError &e) { return acceptedHere.contains(e); });
    if (accepted) {
        reply->ignoreSslErrors(errors);
        return;
    }

    const SslVerdict verdict = certificateTrustHook()->checkSslErrors(reply->url(), errors);
    if (verdict.action == SslVerdict::Ignore) {
        reply->ignoreSslErrors(verdict.ignore);
    } else if (verdict.action == SslVerdict::Ask) {
        if (m_sslQuestionsAsked.contains(originKey(reply->url()))) {
            // One question per origin: what the answer left out fails.
            qWarning("[api] TLS errors for %s were not accepted: %s",
                     qUtf8Printable(logSafeUrl(reply->url())),
                     qUtf8Printable(describeSslErrors(errors).trimmed().replace(
                             QLatin1Char('\n'), QLatin1String("; "))));
            return;
        }
        m_pendingSslErrors = errors;
        m_pendingCipher = reply->sslConfiguration().sessionCipher();
    }
}

void LumivarApiClient::askAboutSslErrors()
{
    // Copies: the question may outlive this exchange, and the arguments
    // with it.
    const QPointer<LumivarApiClient> self(this);
    const QUrl url = m_reply->url();
    const QList<QSslError> errors = m_pendingSslErrors;
    const QSslCipher cipher = m_pendingCipher;
    const SslVerdict verdict = certificateTrustHook()->askAboutSslErrors(url, errors, cipher);
    if (!self)
        return;

    switch (verdict.action) {
    case SslVerdict::Later:
        QTimer::singleShot(kBusyQuestionDelayMs, this, &LumivarApiClient::askAboutSslErrors);
        return;
    case SslVerdict::Ignore:
        m_pendingSslErrors.clear();
        m_acceptedSslErrors[originKey(url)] += verdict.ignore;
        resend(url);
        return;
    case SslVerdict::Cancel:
        m_pendingSslErrors.clear();
        reportNetworkError(QNetworkReply::OperationCanceledError, tr("Operation canceled"));
        return;
    default:
        m_pendingSslErrors.clear();
        reportNetworkError(m_reply->error(), m_reply->errorString());
        return;
    }
}

void LumivarApiClient::doAbort()
{
    // Only the manager that carries the current reply matters; the sender
    // is being destroyed, so it is compared, never used.
    if (sender() != m_replyManager || !m_reply || !m_reply->isRunning())
        return;
    qWarning("aborting api request %s on network error",
             qUtf8Printable(logSafeUrl(m_reply->url())));
    m_reply->abort();
}

#include "moc_lumivar-api-client.cpp"
