/*
 * Holds the URL, method, token, query parameters, form fields and body until send, then hands them
 * to the exchange it owns and turns the exchange's three outcomes into the subclass's
 * requestSuccess or a single failed(ApiError). Headers and the cache flag go straight to the
 * exchange; everything else waits for send, which merges the query into m_url, picks the body by
 * method, and then drops its own copy. The JSON helpers read the whole reply body for
 * requestSuccess overrides.
 */
#include "lumivar-api-request.h"

#include "log-safe-url.h"
#include "lumivar-api-client.h"
#include "urls.h"

#include <QMetaObject>

// The exchange has no parent. Only this object's destructor releases it, so it lives exactly as
// long as the request.
LumivarApiRequest::LumivarApiRequest(const QUrl &url, Method method, const QString &token)
    : m_url(url), m_method(method), m_token(token), m_client(new LumivarApiClient)
{ }

LumivarApiRequest::~LumivarApiRequest()
{
    // Later, not now: the request may be deleted from a slot that the
    // exchange's reply is still emitting into.
    m_client->deleteLater();
    m_client = nullptr;
}

void LumivarApiRequest::setUrlParam(const QString &name, const QString &value)
{
    m_urlParams.insert(name, value);
}

void LumivarApiRequest::setFormParam(const QString &name, const QString &value)
{
    if (m_method != Post && m_method != Put)
        qWarning("warning: calling setFormParam on a request with method %d", m_method);
    m_formParams.insert(name, value);
}

void LumivarApiRequest::setRequestBody(const QByteArray &body)
{
    if (m_method != Post && m_method != Put && m_method != Delete)
        qWarning("warning: calling setRequestBody on a request with method %d", m_method);
    m_body = body;
}

void LumivarApiRequest::setHeader(const QString &name, const QString &value)
{
    m_client->setHeader(name, value);
}

void LumivarApiRequest::setUseCache(bool useCache)
{
    m_client->setUseCache(useCache);
}

QNetworkReply *LumivarApiRequest::reply() const
{
    return m_client->reply();
}

QByteArray LumivarApiRequest::errorBody() const
{
    return m_client->errorBody();
}

void LumivarApiRequest::send()
{
    // Once sent, the same exchange must not be given a second get/post, which the client allows
    // only once.
    if (m_sent) {
        qWarning("request to %s sent twice; ignored", qUtf8Printable(logSafeUrl(m_url)));
        return;
    }
    m_sent = true;

    // Connected only now, so a request that is never sent never forwards anything. Success goes
    // straight to the subclass's virtual slot. The two failures are wrapped into ApiError by the
    // slots below.
    connect(m_client, &LumivarApiClient::requestSuccess, this, &LumivarApiRequest::requestSuccess);
    connect(m_client, &LumivarApiClient::networkError, this, &LumivarApiRequest::onNetworkError);
    connect(m_client, &LumivarApiClient::requestFailed, this, &LumivarApiRequest::onHttpError);

    // An empty token is never passed on, so the exchange sends no Authorization header.
    if (!m_token.isEmpty())
        m_client->setToken(m_token);
    // m_url itself is rewritten, which is why url() shows the query only after send.
    if (!m_urlParams.isEmpty())
        m_url = includeQueryParams(m_url, m_urlParams);

    switch (m_method) {
    case Get:
        m_client->get(m_url);
        break;
    case Delete:
        m_client->deleteResource(m_url, m_body);
        break;
    case Post:
    case Put:
        // An explicit body wins over the form fields. For example, with no body and fields {a:
        // "1"}, the form-encoded fields are sent. With neither, an empty form is sent.
        m_client->post(m_url, m_body.isEmpty() ? buildFormData(m_formParams) : m_body,
                       m_method == Put);
        break;
    default:
        // Reached only by an int outside 0–3 converted to Method.
        failUnknownMethod();
        return;
    }
    // The exchange keeps its own copy for resends.
    m_body.clear();
}

void LumivarApiRequest::failUnknownMethod()
{
    qWarning("unknown method %d", int(m_method));
    // Like every other outcome, after send has returned: the creator may
    // delete the request from its slot.
    const ApiError error = ApiError::fromNetworkError(
            QNetworkReply::ProtocolInvalidOperationError,
            QStringLiteral("unknown request method %1").arg(int(m_method)));
    // Queued so that failed arrives from the event loop and never before the caller's
    // connect-then-send sequence has returned.
    QMetaObject::invokeMethod(
            this, [this, error] { emit failed(error); }, Qt::QueuedConnection);
}

json_t *LumivarApiRequest::parseJSON(QNetworkReply &reply, json_error_t *error)
{
    const QByteArray body = reply.readAll();
    // Flags 0: the whole buffer must be one JSON text, and null comes back on any parse error.
    return json_loadb(body.constData(), size_t(body.size()), 0, error);
}

JsonRef LumivarApiRequest::parseJsonReply(QNetworkReply &reply, const char *logPrefix)
{
    json_error_t error;
    JsonRef value(parseJSON(reply, &error));
    if (!value) {
        // Only where it broke: the parser's message quotes the text near the
        // fault, and a reply may carry a token there.
        qWarning("%sfailed to parse json at line %d, column %d", logPrefix, error.line,
                 error.column);
        // The caller still receives null. It must return without emitting success, because failed
        // has already gone out.
        emit failed(ApiError::fromJsonError());
    }
    return value;
}

void LumivarApiRequest::onNetworkError(QNetworkReply::NetworkError error,
                                       const QString &errorString)
{
    emit failed(ApiError::fromNetworkError(error, errorString));
}

void LumivarApiRequest::onHttpError(int code)
{
    emit failed(ApiError::fromHttpError(code));
}

#include "moc_lumivar-api-request.cpp"
