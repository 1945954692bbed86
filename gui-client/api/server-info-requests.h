/*
 * Requests that read what a server says about itself (version, features,
 * branding: ServerInfo) and about an account (names and quota:
 * AccountInfo).
 *
 * Each keeps a copy of the account it was made for, so that the slot
 * receiving the answer knows which account it belongs to, even when the
 * user switched accounts meanwhile:
 *
 *     auto *request = keepWhileRunning(new ServerInfoRequest(account), this);
 *     connect(request, &ServerInfoRequest::success, this, [this, request](const ServerInfo &info) {
 *         store(request->account(), info);
 *     });
 *     request->send();
 *
 * Missing members of a reply keep the records' defaults; only a body that is
 * not JSON fails (HTTP 500).
 */
#ifndef TV_CLIENT_SERVER_INFO_REQUESTS_H
#define TV_CLIENT_SERVER_INFO_REQUESTS_H

#include "account.h"
#include "lumivar-api-request.h"

// GET api2/server-info/, with the account's token or, before a sign-in,
// with none.
class ServerInfoRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    explicit ServerInfoRequest(const Account &account);
    // For a server without an account yet; account() is then empty.
    explicit ServerInfoRequest(const QUrl &serverUrl);

    const Account &account() const { return m_account; }

signals:
    // Emitted with what the server reported.
    void success(const ServerInfo &info);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;

private:
    Account m_account;
};

// GET api2/account/info/ with the account's token.
class FetchAccountInfoRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    explicit FetchAccountInfoRequest(const Account &account);

    const Account &account() const { return m_account; }

signals:
    // Emitted with the account's names and quota ("nickname" stands in for
    // an empty "name").
    void success(const AccountInfo &info);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;

private:
    Account m_account;
};

#endif
