/*
 * Requests of signing in: whether a server answers, a user name and password
 * for an API token, and the single sign-on through the user's own browser
 * (ask the server for a sign-on link, open it, poll the link's status).
 *
 * Like every request (lumivar-api-request.h): create, hand to
 * keepWhileRunning, connect `success` and `failed`, send once.
 *
 *     auto *login = new LoginRequest(serverUrl, user, password, computerName);
 *     login->setHeader("X-LUMIVAR-OTP", code);                 // when asked for
 *     login->setHeader("X-LUMIVAR-2FA-TRUST-DEVICE", "1");     // trust this device
 *     login->setHeader("X-LUMIVAR-T2FA", stored.t2faToken);    // a remembered device
 *     connect(login, &LoginRequest::success, ...);  // (token, new device token)
 *     login->send();
 *
 * A failed LoginRequest whose reply has "X-LUMIVAR-OTP: required" wants a
 * one-time password: read it from reply() and send a new request with it.
 */
#ifndef TV_CLIENT_SIGN_IN_REQUESTS_H
#define TV_CLIENT_SIGN_IN_REQUESTS_H

#include "lumivar-api-request.h"

#include <QMetaType>
#include <QString>
#include <QUrl>

// GET api2/ping/ without token: success() whatever the body.
class PingServerRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    explicit PingServerRequest(const QUrl &serverUrl);

signals:
    // Emitted when the server answered the ping.
    void success();

protected slots:
    void requestSuccess(QNetworkReply &reply) override;
};

// POST api2/auth-token/ with the form "username", "password" and the five
// device parameters (login-params.h, no prefix).
class LoginRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    LoginRequest(const QUrl &serverUrl, const QString &username, const QString &password,
                 const QString &computerName);

signals:
    // Emitted with the API token of the reply's "token" and the reply
    // header "X-LUMIVAR-T2FA" (empty when absent), the device token to
    // remember for the next sign-in.
    void success(const QString &token, const QString &t2faToken);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;
};

// The state of a sign-on link as the server reports it.
struct ClientSSOStatus
{
    // "waiting": not finished yet; "success": signed in; else failed.
    QString status;
    QString username;
    QString apiToken;
};
Q_DECLARE_METATYPE(ClientSSOStatus)

// POST api2/client-sso-link/ with the device parameters (prefix "shib_") in
// the query and an empty form.
class ClientSSOLinkRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    ClientSSOLinkRequest(const QUrl &serverUrl, const QString &computerName);

signals:
    // Emitted with the link to open in the browser; its token is what
    // follows "/client-sso/".
    void success(const QString &link);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;
};

// GET api2/client-sso-link/<link token>/; the token, given as decoded
// text, goes in as one encoded path segment.
class ClientSSOStatusRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    ClientSSOStatusRequest(const QUrl &serverUrl, const QString &linkToken);

signals:
    // Emitted with the link's state (its status never empty).
    void success(const ClientSSOStatus &status);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;
};

#endif
