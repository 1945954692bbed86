/*
 * Builds the sign-in requests, none of which is given an account token: a server ping, a password
 * login, and the single sign-on link together with its status lookup by link token. Login and the
 * SSO link both add the parameters from getLoginParams: login adds them as form fields, and the
 * SSO link adds them as query parameters, with "shib_" as the second argument. The handlers fail
 * with a JSON error when their key member is missing.
 */
#include "sign-in-requests.h"

#include "json-helpers.h"
#include "login-params.h"
#include "urls.h"

PingServerRequest::PingServerRequest(const QUrl &serverUrl)
    : LumivarApiRequest(urlJoin(serverUrl, "api2/ping/"), Get)
{ }

// Any successful reply counts as reachable; the body is not read.
void PingServerRequest::requestSuccess(QNetworkReply &)
{
    emit success();
}

LoginRequest::LoginRequest(const QUrl &serverUrl, const QString &username, const QString &password,
                           const QString &computerName)
    : LumivarApiRequest(urlJoin(serverUrl, "api2/auth-token/"), Post)
{
    setFormParam("username", username);
    setFormParam("password", password);
    const QHash<QString, QString> params = getLoginParams(computerName, QString());
    for (auto it = params.constBegin(); it != params.constEnd(); ++it)
        setFormParam(it.key(), it.value());
}

void LoginRequest::requestSuccess(QNetworkReply &reply)
{
    JsonRef json = parseJsonReply(reply, "");
    if (!json)
        return;
    // The header is passed on as text and is empty when the reply lacks it.
    const QString t2faToken = QString::fromUtf8(reply.rawHeader("X-LUMIVAR-T2FA"));
    const json_t *token = json_object_get(json.get(), "token");
    // A token that is missing or not a JSON string fails as a JSON error instead of being emitted
    // as empty text.
    if (!json_is_string(token)) {
        qWarning("failed to parse json:");
        emit failed(ApiError::fromJsonError());
        return;
    }
    emit success(QString::fromUtf8(json_string_value(token)), t2faToken);
}

ClientSSOLinkRequest::ClientSSOLinkRequest(const QUrl &serverUrl, const QString &computerName)
    : LumivarApiRequest(urlJoin(serverUrl, "api2/client-sso-link/"), Post)
{
    const QHash<QString, QString> params = getLoginParams(computerName, "shib_");
    for (auto it = params.constBegin(); it != params.constEnd(); ++it)
        setUrlParam(it.key(), it.value());
}

void ClientSSOLinkRequest::requestSuccess(QNetworkReply &reply)
{
    JsonRef json = parseJsonReply(reply, "ClientSSOLinkRequest: ");
    if (!json)
        return;
    const QString link = JsonReader(json.get()).getString("link");
    // A missing link and a link of another type both read as empty text, and either one fails.
    if (link.isEmpty()) {
        qWarning("ClientSSOLinkRequest: failed to parse link");
        emit failed(ApiError::fromJsonError());
        return;
    }
    emit success(link);
}

// The link token becomes the path segment between the fixed path and the trailing slash.
ClientSSOStatusRequest::ClientSSOStatusRequest(const QUrl &serverUrl, const QString &linkToken)
    : LumivarApiRequest(
            urlJoin(serverUrl,
                    QStringLiteral("api2/client-sso-link/%1/").arg(urlPathSegment(linkToken))),
            Get)
{ }

void ClientSSOStatusRequest::requestSuccess(QNetworkReply &reply)
{
    JsonRef json = parseJsonReply(reply, "ClientSSOStatusRequest: ");
    if (!json)
        return;
    const JsonReader reader(json.get());
    ClientSSOStatus status;
    status.status = reader.getString("status");
    status.username = reader.getString("username");
    status.apiToken = reader.getString("apiToken");
    // Only an empty status fails. An empty username or apiToken still emits success.
    if (status.status.isEmpty()) {
        qWarning("ClientSSOStatusRequest: failed to parse status");
        emit failed(ApiError::fromJsonError());
        return;
    }
    emit success(status);
}

#include "moc_sign-in-requests.cpp"
