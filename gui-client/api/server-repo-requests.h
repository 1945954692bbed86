/*
 * The libraries an account sees: the whole list (GET api2/repos/) and one
 * library by id (GET api2/repos/<id>/), read into ServerRepo records.
 *
 *     auto *request = keepWhileRunning(new ListReposRequest(account), this);
 *     connect(request, &ListReposRequest::success, this, &X::onRepos);
 *     connect(request, &LumivarApiRequest::failed, this, &X::onFailed);
 *     request->send();
 *
 * The list must be a JSON array: any other reply (an object, a number, text
 * that is not JSON) fails with HTTP 500, so that a broken answer is never
 * taken for "the account has no libraries". Elements that are not objects
 * read as default records. The single library is read leniently: success
 * even when its id came out empty.
 *
 * Both keep a copy of what they were made for, so that the slot receiving
 * the answer can tell whether it is still about the current account.
 */
#ifndef TV_CLIENT_SERVER_REPO_REQUESTS_H
#define TV_CLIENT_SERVER_REPO_REQUESTS_H

#include "account.h"
#include "lumivar-api-request.h"
#include "server-repo.h"

#include <vector>

class ListReposRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    explicit ListReposRequest(const Account &account);

    const Account &account() const { return m_account; }

signals:
    // Emitted with the libraries in the server's order (maybe none).
    void success(const std::vector<ServerRepo> &repos);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;

private:
    Account m_account;
};

class GetRepoRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    GetRepoRequest(const Account &account, const QString &repoId);

    const Account &account() const { return m_account; }
    const QString &repoId() const { return m_repoId; }

signals:
    // Emitted with the library as the server describes it.
    void success(const ServerRepo &repo);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;

private:
    Account m_account;
    QString m_repoId;
};

#endif
