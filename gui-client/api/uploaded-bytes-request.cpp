/*
 * Asks how much of a file an unfinished upload left on the server. The constructor builds the
 * query, and the reply handler checks the resume header before it reads the JSON count.
 */
#include "uploaded-bytes-request.h"

#include "api-paths.h"
#include "json-helpers.h"

GetFileUploadedBytesRequest::GetFileUploadedBytesRequest(const Account &account,
                                                         const QString &repoId,
                                                         const QString &parentDir,
                                                         const QString &fileName)
    : LumivarApiRequest(apiUrlForId(account, "api/v2.1/repos/%1/file-uploaded-bytes/", repoId), Get,
                        account.token),
      m_repoId(repoId),
      m_parentDir(parentDir),
      m_fileName(fileName)
{
    // "docs/a" becomes "/docs/a", while a path that already starts with '/' is sent unchanged.
    setUrlParam("parent_dir", parentDir.startsWith('/') ? parentDir : QLatin1Char('/') + parentDir);
    setUrlParam("file_name", fileName);
}

void GetFileUploadedBytesRequest::requestSuccess(QNetworkReply &reply)
{
    // A missing header, or any other value, means no resume support, and the body is not read at
    // all.
    if (reply.rawHeader("Accept-Ranges") != "bytes") {
        emit success(false, 0);
        return;
    }
    JsonRef json = parseJsonReply(reply, "GetFileUploadedBytesRequest: ");
    if (!json)
        return;
    // A negative count would make the upload skip the whole file.
    const qint64 uploaded = mapFromJson(json.get()).value("uploadedBytes").toLongLong();
    emit success(true, qulonglong(qMax<qint64>(0, uploaded)));
}

#include "moc_uploaded-bytes-request.cpp"
