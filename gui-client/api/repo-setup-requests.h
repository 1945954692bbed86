/*
 * Requests that prepare or change libraries on the server: what the daemon
 * needs to sync one (download information), creating a library (password
 * kept by the server, or encrypted here), turning a folder into a library
 * of its own, the user's default library, a library's password, leaving a
 * library another user shared, and the report that a remote wipe is done.
 *
 * Each follows the family rule of lumivar-api-request.h: create, hand to
 * keepWhileRunning, connect `success` and `failed`, send. The replies that
 * carry download information give a RepoDownloadInfo (repo-download-info.h),
 * built with the account's display name and the request's own address.
 *
 * Secrets: the library password of CreateSubrepoRequest travels in the
 * query (the server takes it there), which logSafeUrl elides from every log
 * line; passwords, keys and tokens are never logged here.
 */
#ifndef TV_CLIENT_REPO_SETUP_REQUESTS_H
#define TV_CLIENT_REPO_SETUP_REQUESTS_H

#include "account.h"
#include "lumivar-api-request.h"
#include "repo-download-info.h"

// GET api2/repos/<id>/download-info/.
class DownloadRepoRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    DownloadRepoRequest(const Account &account, const QString &repoId, bool readonly);

    bool readonly() const { return m_readonly; }
    const Account &account() const { return m_account; }

signals:
    // Emitted with the library's sync information.
    void success(const RepoDownloadInfo &info);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;

private:
    bool m_readonly;
    Account m_account;
};

// POST api2/repos/: a new library, answered with its download information
// (to sync it read-write).
class CreateRepoRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    // The server encrypts the library with `password`, unless it is null
    // (then the library is not encrypted). An empty password is sent as such.
    CreateRepoRequest(const Account &account, const QString &name, const QString &description,
                      const QString &password);
    // Encrypted here: the server stores what it is given. The password-hash
    // fields are sent only when not empty.
    CreateRepoRequest(const Account &account, const QString &name, const QString &description,
                      int encVersion, const QString &repoId, const QString &magic,
                      const QString &randomKey, const QString &pwdHashAlgo,
                      const QString &pwdHashParams, const QString &pwdHash);
    // The same with the salt of the key derivation.
    CreateRepoRequest(const Account &account, const QString &name, const QString &description,
                      int encVersion, const QString &repoId, const QString &magic,
                      const QString &randomKey, const QString &salt, const QString &pwdHashAlgo,
                      const QString &pwdHashParams, const QString &pwdHash);

    const Account &account() const { return m_account; }

signals:
    // Emitted with the new library's sync information.
    void success(const RepoDownloadInfo &info);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;

private:
    void setEncryptionParams(int encVersion, const QString &repoId, const QString &magic,
                             const QString &randomKey, const QString &salt,
                             const QString &pwdHashAlgo, const QString &pwdHashParams,
                             const QString &pwdHash);

    Account m_account;
};

// GET api2/repos/<parent id>/dir/sub_repo/?p=<folder>&name=<name>[&password=]:
// a library of its own made from a folder of the parent library.
class CreateSubrepoRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    // `password` (of an encrypted parent) only when not null.
    CreateSubrepoRequest(const Account &account, const QString &name, const QString &parentRepoId,
                         const QString &path, const QString &password);

signals:
    // Emitted with the new library's id (empty when the reply lacks it).
    void success(const QString &subRepoId);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;
};

// GET api2/default-repo/.
class GetDefaultRepoRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    explicit GetDefaultRepoRequest(const Account &account);

signals:
    // Emitted with whether the user has a default library, and its id when
    // so. A reply without "exists", or one that exists without "repo_id",
    // fails (HTTP 500).
    void success(bool exists, const QString &repoId);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;
};

// POST api2/default-repo/.
class CreateDefaultRepoRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    explicit CreateDefaultRepoRequest(const Account &account);

signals:
    // Emitted with the default library's id; a reply without "repo_id"
    // fails (HTTP 500).
    void success(const QString &repoId);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;
};

// The requests below read nothing of the reply: any answer that is not an
// HTTP error is success.
class AnswerOnlyRequest : public LumivarApiRequest
{
    Q_OBJECT

signals:
    // Emitted when the server accepted the request.
    void success();

protected:
    using LumivarApiRequest::LumivarApiRequest;

protected slots:
    void requestSuccess(QNetworkReply &reply) override;
};

// POST api2/repos/<id>/, form password: lets the server read an encrypted
// library for this user. HTTP 400 means a wrong password.
class SetRepoPasswordRequest : public AnswerOnlyRequest
{
    Q_OBJECT

public:
    SetRepoPasswordRequest(const Account &account, const QString &repoId, const QString &password);
};

// DELETE api2/beshared-repos/<id>/?share_type=personal&from=<sharer>: stop
// seeing a library that `sharer` (the library's ServerRepo::owner) shared.
class UnshareRepoRequest : public AnswerOnlyRequest
{
    Q_OBJECT

public:
    UnshareRepoRequest(const Account &account, const QString &repoId, const QString &sharer);

    const QString &repoId() const { return m_repoId; }

private:
    QString m_repoId;
};

// POST api2/device-wiped/, form token: the wipe the server asked for is
// done. The account's token travels only in the form, never as the
// Authorization header (the server may refuse that token otherwise).
class RemoteWipeReportRequest : public AnswerOnlyRequest
{
    Q_OBJECT

public:
    explicit RemoteWipeReportRequest(const Account &account);
};

#endif
