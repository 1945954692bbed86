/*
 * Lists a server folder and reads one file's lock holder from such a listing. GetDirentsRequest
 * checks the reply's "oid" header before it parses the body, and reports a refused reply through
 * its own two-argument failed signal. GetFileLockInfoRequest owns a GetDirentsRequest for the
 * file's parent folder and only forwards send() to it. It turns that listing's success into its
 * own by matching the file's base name, and routes both of the listing's failure signals into its
 * inherited failed.
 */
#include "dirent-requests.h"

#include "api-paths.h"
#include "paths.h"

// Every folder, also an empty one, has an id of 40 characters; anything
// else means the reply is not a listing of the folder.
static const int kFolderIdLength = 40;

GetDirentsRequest::GetDirentsRequest(const Account &account, const QString &repoId,
                                     const QString &path)
    : LumivarApiRequest(apiUrlForId(account, "api2/repos/%1/dir/", repoId), Get, account.token),
      m_repoId(repoId),
      m_path(path)
{
    // The folder travels as the query parameter "p"; only the library id is formatted into the
    // URL.
    setUrlParam("p", path);
}

void GetDirentsRequest::requestSuccess(QNetworkReply &reply)
{
    const QString folderId = QString::fromUtf8(reply.rawHeader("oid"));
    // A missing header reads as empty text and is refused here too, before the body is touched; a
    // 39-character id fails the same way.
    if (folderId.size() != kFolderIdLength) {
        emit failed(ApiError::fromHttpError(500), m_repoId);
        return;
    }
    // Only the exact value "r" counts as read-only; "rw", an empty header or anything else leaves
    // the folder writable.
    m_readonly = reply.rawHeader("dir_perm") == "r";

    json_error_t error;
    JsonRef json(parseJSON(reply, &error));
    if (!json) {
        qDebug("GetDirentsRequest: failed to parse json at line %d, column %d", error.line,
               error.column);
        emit failed(ApiError::fromJsonError(), m_repoId);
        return;
    }
    emit success(m_readonly, LumvDirent::listFromJSON(json.get()), m_repoId);
}

// The base request gets a URL, but its own exchange is never started: send() starts only
// m_listing, which lists the parent folder of path.
GetFileLockInfoRequest::GetFileLockInfoRequest(const Account &account, const QString &repoId,
                                               const QString &path)
    : LumivarApiRequest(apiUrlForId(account, "api2/repos/%1/dir/", repoId), Get, account.token),
      m_path(path),
      m_listing(new GetDirentsRequest(account, repoId, getParentPath(path)))
{
    connect(m_listing, &GetDirentsRequest::success, this,
            &GetFileLockInfoRequest::onGetDirentsSuccess);
    connect(m_listing, &LumivarApiRequest::failed, this, &LumivarApiRequest::failed);
    // A refused listing is a failure too: the caller must hear one outcome.
    connect(m_listing, qOverload<const ApiError &, const QString &>(&GetDirentsRequest::failed),
            this, &GetFileLockInfoRequest::onGetDirentsRefused);
}

GetFileLockInfoRequest::~GetFileLockInfoRequest()
{
    // Later, not now: the listing may be emitting into this request.
    m_listing->deleteLater();
}

void GetFileLockInfoRequest::send()
{
    m_listing->send();
}

void GetFileLockInfoRequest::requestSuccess(QNetworkReply &) { }

void GetFileLockInfoRequest::onGetDirentsSuccess(bool, const QList<LumvDirent> &dirents)
{
    // Matching is exact and case-sensitive, and the loop returns at the first hit, so a later
    // entry of the same name is never looked at.
    const QString name = getBaseName(m_path);
    for (const LumvDirent &dirent : dirents) {
        if (dirent.name != name)
            continue;
        // An entry whose owner text is empty reports false, even if it carries a lock flag.
        const QString owner = dirent.getLockOwnerDisplayString();
        emit success(!owner.isEmpty(), owner);
        return;
    }
    // Reached when the folder has no entry of that name, an empty listing included.
    emit success(false, QString());
}

// The listing's library id is dropped here, so the error alone reaches the inherited one-argument
// signal.
void GetFileLockInfoRequest::onGetDirentsRefused(const ApiError &error)
{
    emit failed(error);
}

#include "moc_dirent-requests.cpp"
