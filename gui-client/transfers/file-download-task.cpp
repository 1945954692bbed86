#include "file-download-task.h"

#include "application-context.h"
#include "file-operation-requests.h"
#include "get-file-task.h"
#include "paths.h"

FileDownloadTask::FileDownloadTask(const Account &account, const QString &repoId,
                                   const QString &path, const QString &localPath, bool isSaveAs)
    : FileNetworkTask(account, repoId, path, localPath), m_isSaveAs(isSaveAs)
{ }

QString FileDownloadTask::temporaryFolder(const QString &dataDir)
{
    if (dataDir.isEmpty())
        return QString();
    return pathJoin(dataDir, QStringLiteral("fcachetmp"));
}

void FileDownloadTask::createGetLinkRequest()
{
    if (m_linkRequest)
        m_linkRequest->deleteLater();
    m_linkRequest = new GetFileDownloadLinkRequest(account(), repoId(), path());
}

void FileDownloadTask::onLinkGet(const QString &link)
{
    if (auto *request = qobject_cast<GetFileDownloadLinkRequest *>(m_linkRequest.data()))
        m_fileId = request->fileId();
    FileNetworkTask::onLinkGet(link);
}

void FileDownloadTask::createFileServerTask(const QString &link)
{
    m_serverTask = new GetFileTask(QUrl(link), localFilePath(),
                                   temporaryFolder(applicationContext()->dataDir()));
}
