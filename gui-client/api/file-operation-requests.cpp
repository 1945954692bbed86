/*
 * Builds the requests that change a server library, and those that ask the file service for links.
 * Each constructor only fixes the method, URL, query and form or JSON body. The two link requests
 * parse their own reply through linkFromReply, while the four change requests keep
 * RepoChangeRequest's reply handling. entryPath picks the file or folder endpoint for rename and
 * remove, and the stored inputs let the caller read them back in its success slot.
 */
#include "file-operation-requests.h"

#include "api-paths.h"
#include "batch-bodies.h"

#include <QUrl>

namespace {

// The URL a link reply carries: the body is a JSON string (escapes decoded).
// Empty when the body is no JSON string, or its text is empty or no valid
// URL.
QString linkFromReply(const QByteArray &body)
{
    json_error_t error;
    // JSON_DECODE_ANY lets a bare string be the whole document; without it jansson accepts only an
    // object or an array, and every link reply would fail.
    JsonRef json(json_loadb(body.constData(), size_t(body.size()), JSON_DECODE_ANY, &error));
    // A body that does not parse leaves json null, which json_is_string also rejects, so one check
    // covers both cases.
    if (!json_is_string(json.get()))
        return QString();
    const QString text
            = QString::fromUtf8(json_string_value(json.get()), json_string_length(json.get()));
    // An empty JSON string body, "", gives empty text and fails with 500; TolerantMode only asks
    // whether Qt can form a URL from the text at all.
    if (text.isEmpty() || !QUrl(text, QUrl::TolerantMode).isValid())
        return QString();
    return text;
}

QString entryPath(bool isFile)
{
    return isFile ? QStringLiteral("api2/repos/%1/file/") : QStringLiteral("api2/repos/%1/dir/");
}

} // namespace

GetFileDownloadLinkRequest::GetFileDownloadLinkRequest(const Account &account,
                                                       const QString &repoId, const QString &path)
    : LumivarApiRequest(apiUrlForId(account, "api2/repos/%1/file/", repoId), Get, account.token)
{
    setUrlParam("p", path);
}

void GetFileDownloadLinkRequest::requestSuccess(QNetworkReply &reply)
{
    const QString fileId = QString::fromUtf8(reply.rawHeader("oid"));
    const QString url = linkFromReply(reply.readAll());
    if (url.isEmpty()) {
        emit failed(ApiError::fromHttpError(500));
        return;
    }
    // The header is read before the body is checked but stored only on success, so fileId() stays
    // empty after a refused reply.
    m_fileId = fileId;
    emit success(url);
}

// upload picks upload-link for new files or update-link for replacing ones; both reply in the same
// JSON-string form.
GetFileUploadLinkRequest::GetFileUploadLinkRequest(const Account &account, const QString &repoId,
                                                   const QString &path, bool upload)
    : LumivarApiRequest(apiUrlForId(account,
                                    upload ? QStringLiteral("api2/repos/%1/upload-link/")
                                           : QStringLiteral("api2/repos/%1/update-link/"),
                                    repoId),
                        Get, account.token)
{
    setUrlParam("p", path);
}

void GetFileUploadLinkRequest::requestSuccess(QNetworkReply &reply)
{
    const QString url = linkFromReply(reply.readAll());
    if (url.isEmpty()) {
        emit failed(ApiError::fromHttpError(500));
        return;
    }
    emit success(url);
}

CreateDirectoryRequest::CreateDirectoryRequest(const Account &account, const QString &repoId,
                                               const QString &path, bool createParents)
    : RepoChangeRequest(apiUrlForId(account, "api2/repos/%1/dir/", repoId), Post, account.token,
                        repoId, path)
{
    setUrlParam("p", path);
    // The server reads the operation from the form body, while the folder itself is named in "p";
    // create_parents goes as the text "true" or "false".
    setFormParam("operation", "mkdir");
    setFormParam("create_parents", createParents ? "true" : "false");
}

// isFile only chooses the endpoint through entryPath; the query and form are the same for files
// and folders.
RenameDirentRequest::RenameDirentRequest(const Account &account, const QString &repoId,
                                         const QString &path, const QString &newName, bool isFile)
    : RepoChangeRequest(apiUrlForId(account, entryPath(isFile), repoId), Post, account.token,
                        repoId, path),
      m_isFile(isFile),
      m_newName(newName)
{
    setUrlParam("p", path);
    setFormParam("operation", "rename");
    setFormParam("newname", newName);
}

// The same endpoint choice as rename, but with Delete and no body: "p" alone names what is
// removed.
RemoveDirentRequest::RemoveDirentRequest(const Account &account, const QString &repoId,
                                         const QString &path, bool isFile)
    : RepoChangeRequest(apiUrlForId(account, entryPath(isFile), repoId), Delete, account.token,
                        repoId, path),
      m_isFile(isFile)
{
    setUrlParam("p", path);
}

// The batch endpoint takes the library id in the JSON body, so its URL is built without
// apiUrlForId. parentPath is stored as the base class's path, which parentPath() returns.
RemoveDirentsRequest::RemoveDirentsRequest(const Account &account, const QString &repoId,
                                           const QString &parentPath, const QStringList &filenames)
    : RepoChangeRequest(account.getAbsoluteUrl("api/v2.1/repos/batch-delete-item/"), Delete,
                        account.token, repoId, parentPath),
      m_filenames(filenames)
{
    // All the names go in one body in list order, so this single request covers every entry in
    // filenames.
    setJsonBody(this, batchDeleteBody(repoId, parentPath, filenames));
}

#include "moc_file-operation-requests.cpp"
