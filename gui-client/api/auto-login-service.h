/*
 * AutoLoginService: opens a page of the current account's server in the
 * desktop's web browser, already signed in where the server allows it.
 *
 *     AutoLoginService autoLogin(&accounts);     // the root, over the store
 *     autoLogin.startAutoLogin("/");                  // start page
 *     autoLogin.startAutoLogin("/library/<id>/<name>/");
 *
 * The page is a path relative to the server, or an absolute URL (whose
 * host is then ignored for the login: the login goes to the current
 * account's server and carries only the URL's path, query and fragment).
 * With a signed-in current account on a server of version 4.2.0 or later,
 * the service asks the server for a one-time login token
 * (GetLoginTokenRequest) and opens "<server>/client-login/?token=T&next=P",
 * on which the server signs the browser in and forwards it to P. Otherwise,
 * or when the token request fails (a warning), the page opens directly,
 * without login. Pages open through openUrl (desktop-helpers.h); whether
 * the desktop managed is not looked at.
 *
 * The token is a secret: it appears in no log line. The service keeps no
 * state; each token request carries its own account and page and deletes
 * itself after its result. GUI thread only.
 */
#ifndef TV_CLIENT_AUTO_LOGIN_SERVICE_H
#define TV_CLIENT_AUTO_LOGIN_SERVICE_H

#include "account.h"
#include "api-error.h"
#include "lumivar-api-request.h"

#include <QObject>

class AccountManager;

// POST api2/client-login/ (empty form) with the account's token: a
// one-time web login token ("token" of the reply).
class GetLoginTokenRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    // `next`: the page to open after the login (path, query, fragment).
    GetLoginTokenRequest(const Account &account, const QString &next);

    const Account &account() const { return m_account; }
    const QString &next() const { return m_next; }

signals:
    // Emitted with the login token.
    void success(const QString &token);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;

private:
    Account m_account;
    QString m_next;
};

class AutoLoginService : public QObject
{
    Q_OBJECT

public:
    // `accounts` (whose current account signs in) must outlive the service.
    explicit AutoLoginService(const AccountManager *accounts, QObject *parent = nullptr);

public slots:
    // Opens `next_url` (relative to the current account's server, or
    // absolute), signed in when possible.
    void startAutoLogin(const QString &next_url);

private slots:
    void onGetLoginTokenSuccess(const QString &token);
    void onGetLoginTokenFailed(const ApiError &error);

private:
    const AccountManager *m_accounts;
};

#endif
