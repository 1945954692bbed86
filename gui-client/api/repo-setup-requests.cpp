/*
 * Builds the requests that set up libraries on the server: download info, creation (plain,
 * encrypted without a salt, encrypted with one), sub-folder library creation, the default
 * library's lookup and creation, password setting, unsharing and the wipe report. Each constructor
 * picks the URL, method and token, then adds form or URL parameters. Each requestSuccess parses
 * the JSON body and emits success with what it read, or failed when a needed key is missing. The
 * answer-only requests ignore the body and emit success alone.
 */
#include "repo-setup-requests.h"

#include "api-paths.h"
#include "json-helpers.h"

// The readonly flag and the account name are not sent; they are kept only to go into the emitted
// RepoDownloadInfo.
DownloadRepoRequest::DownloadRepoRequest(const Account &account, const QString &repoId,
                                         bool readonly)
    : LumivarApiRequest(apiUrlForId(account, "api2/repos/%1/download-info/", repoId), Get,
                        account.token),
      m_readonly(readonly),
      m_account(account)
{ }

void DownloadRepoRequest::requestSuccess(QNetworkReply &reply)
{
    JsonRef json = parseJsonReply(reply, "");
    // Without parsed JSON, no success is emitted here.
    if (!json)
        return;
    emit success(RepoDownloadInfo::fromDict(mapFromJson(json.get()), url(), m_readonly,
                                            m_account.accountInfo.name));
}

CreateRepoRequest::CreateRepoRequest(const Account &account, const QString &name,
                                     const QString &description, const QString &password)
    : LumivarApiRequest(account.getAbsoluteUrl("api2/repos/"), Post, account.token),
      m_account(account)
{
    setFormParam("name", name);
    setFormParam("desc", description);
    // Only a null password means an unencrypted library: an empty but non-null password still
    // sends "passwd".
    if (!password.isNull()) {
        qWarning("Encrypted repo");
        setFormParam("passwd", password);
    }
}

// Passes a null salt, so setEncryptionParams leaves the "salt" field out entirely.
CreateRepoRequest::CreateRepoRequest(const Account &account, const QString &name,
                                     const QString &description, int encVersion,
                                     const QString &repoId, const QString &magic,
                                     const QString &randomKey, const QString &pwdHashAlgo,
                                     const QString &pwdHashParams, const QString &pwdHash)
    : LumivarApiRequest(account.getAbsoluteUrl("api2/repos/"), Post, account.token),
      m_account(account)
{
    setFormParam("name", name);
    setFormParam("desc", description);
    setEncryptionParams(encVersion, repoId, magic, randomKey, QString(), pwdHashAlgo, pwdHashParams,
                        pwdHash);
}

CreateRepoRequest::CreateRepoRequest(const Account &account, const QString &name,
                                     const QString &description, int encVersion,
                                     const QString &repoId, const QString &magic,
                                     const QString &randomKey, const QString &salt,
                                     const QString &pwdHashAlgo, const QString &pwdHashParams,
                                     const QString &pwdHash)
    : LumivarApiRequest(account.getAbsoluteUrl("api2/repos/"), Post, account.token),
      m_account(account)
{
    // Unlike the form above, a null salt becomes "" here, so isNull is false in
    // setEncryptionParams and "salt" goes out as an empty field.
    setFormParam("name", name);
    setFormParam("desc", description);
    // The salt is sent even when empty: this form exists to carry it.
    setEncryptionParams(encVersion, repoId, magic, randomKey,
                        salt.isNull() ? QString(QLatin1String("")) : salt, pwdHashAlgo,
                        pwdHashParams, pwdHash);
}

void CreateRepoRequest::setEncryptionParams(int encVersion, const QString &repoId,
                                            const QString &magic, const QString &randomKey,
                                            const QString &salt, const QString &pwdHashAlgo,
                                            const QString &pwdHashParams, const QString &pwdHash)
{
    // enc_version, repo_id, magic and random_key are always sent. The salt depends on null and the
    // hash fields on empty: an empty pwd_hash_algo is omitted, but an empty non-null salt is sent.
    setFormParam("enc_version", QString::number(encVersion));
    setFormParam("repo_id", repoId);
    setFormParam("magic", magic);
    setFormParam("random_key", randomKey);
    if (!salt.isNull())
        setFormParam("salt", salt);
    if (!pwdHashAlgo.isEmpty())
        setFormParam("pwd_hash_algo", pwdHashAlgo);
    if (!pwdHashParams.isEmpty())
        setFormParam("pwd_hash_params", pwdHashParams);
    if (!pwdHash.isEmpty())
        setFormParam("pwd_hash", pwdHash);
}

void CreateRepoRequest::requestSuccess(QNetworkReply &reply)
{
    JsonRef json = parseJsonReply(reply, "");
    if (!json)
        return;
    // A newly created library is never marked read-only.
    emit success(RepoDownloadInfo::fromDict(mapFromJson(json.get()), url(), false,
                                            m_account.accountInfo.name));
}

// Creation goes out as a GET, with the folder, name and, when non-null, the password in the query
// string.
CreateSubrepoRequest::CreateSubrepoRequest(const Account &account, const QString &name,
                                           const QString &parentRepoId, const QString &path,
                                           const QString &password)
    : LumivarApiRequest(apiUrlForId(account, "api2/repos/%1/dir/sub_repo/", parentRepoId), Get,
                        account.token)
{
    setUrlParam("p", path);
    setUrlParam("name", name);
    if (!password.isNull())
        setUrlParam("password", password);
}

void CreateSubrepoRequest::requestSuccess(QNetworkReply &reply)
{
    JsonRef json = parseJsonReply(reply, "");
    if (!json)
        return;
    emit success(JsonReader(json.get()).getString("sub_repo_id"));
}

GetDefaultRepoRequest::GetDefaultRepoRequest(const Account &account)
    : LumivarApiRequest(account.getAbsoluteUrl("api2/default-repo/"), Get, account.token)
{ }

void GetDefaultRepoRequest::requestSuccess(QNetworkReply &reply)
{
    JsonRef json = parseJsonReply(reply, "GetDefaultRepoRequest: ");
    if (!json)
        return;
    // Traced: {"exists": false} gives success(false, ""); {"exists": true} without "repo_id" gives
    // failed; {"exists": true, "repo_id": "x"} gives success(true, "x"). A body without "exists"
    // fails too.
    const QVariantMap map = mapFromJson(json.get());
    if (!map.contains("exists")) {
        emit failed(ApiError::fromJsonError());
        return;
    }
    if (!map.value("exists").toBool()) {
        emit success(false, QString());
        return;
    }
    if (!map.contains("repo_id")) {
        emit failed(ApiError::fromJsonError());
        return;
    }
    emit success(true, map.value("repo_id").toString());
}

CreateDefaultRepoRequest::CreateDefaultRepoRequest(const Account &account)
    : LumivarApiRequest(account.getAbsoluteUrl("api2/default-repo/"), Post, account.token)
{ }

void CreateDefaultRepoRequest::requestSuccess(QNetworkReply &reply)
{
    JsonRef json = parseJsonReply(reply, "CreateDefaultRepoRequest: ");
    if (!json)
        return;
    const QVariantMap map = mapFromJson(json.get());
    // A reply that lacks "repo_id" is treated as malformed JSON rather than as an empty id.
    if (!map.contains("repo_id")) {
        emit failed(ApiError::fromJsonError());
        return;
    }
    emit success(map.value("repo_id").toString());
}

SetRepoPasswordRequest::SetRepoPasswordRequest(const Account &account, const QString &repoId,
                                               const QString &password)
    : AnswerOnlyRequest(apiUrlForId(account, "api2/repos/%1/", repoId), Post, account.token)
{
    setFormParam("password", password);
}

// Removes this account's access to a library that `sharer` shared with it personally. The id is
// kept on the request for whoever handles its answer.
UnshareRepoRequest::UnshareRepoRequest(const Account &account, const QString &repoId,
                                       const QString &sharer)
    : AnswerOnlyRequest(apiUrlForId(account, "api2/beshared-repos/%1/", repoId), Delete,
                        account.token),
      m_repoId(repoId)
{
    setUrlParam("share_type", "personal");
    setUrlParam("from", sharer);
}

// No token is passed to the base here, only in the form body, so the report depends on the wiped
// account still holding its token.
RemoteWipeReportRequest::RemoteWipeReportRequest(const Account &account)
    : AnswerOnlyRequest(account.getAbsoluteUrl("api2/device-wiped/"), Post)
{
    setFormParam("token", account.token);
}

// Any reply that reaches here counts as success; its body is not read.
void AnswerOnlyRequest::requestSuccess(QNetworkReply &)
{
    emit success();
}

#include "moc_repo-setup-requests.cpp"
