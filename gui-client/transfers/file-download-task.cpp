/*
 * Specializes the link-then-exchange flow for a download. It builds the download-link request,
 * takes the file id from that request when the link arrives, copies any stamp of the local target
 * into the GetFileTask it creates, and records the placed file's time and size before the base
 * class reports the end. The stamp reaches the exchange only if keepTargetChangedSince ran before
 * createFileServerTask.
 */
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
    // An empty data folder gives an empty path rather than a joined one.
    if (dataDir.isEmpty())
        return QString();
    return pathJoin(dataDir, QStringLiteral("fcachetmp"));
}

void FileDownloadTask::createGetLinkRequest()
{
    // A second call replaces the earlier request, whose deletion is deferred rather than done at
    // once.
    if (m_linkRequest)
        m_linkRequest->deleteLater();
    m_linkRequest = new GetFileDownloadLinkRequest(account(), repoId(), path());
}

void FileDownloadTask::onLinkGet(const QString &link)
{
    // The cast yields null, leaving the id empty, when the request is gone or is of another type.
    if (auto *request = qobject_cast<GetFileDownloadLinkRequest *>(m_linkRequest.data()))
        m_fileId = request->fileId();
    FileNetworkTask::onLinkGet(link);
}

void FileDownloadTask::keepTargetChangedSince(qint64 mtimeMs, qint64 size)
{
    // A request that joins a download keeps the stamp of the first: an
    // edit between the two is still an edit.
    if (m_targetStamped)
        return;
    m_targetStamped = true;
    m_targetMtimeMs = mtimeMs;
    m_targetSize = size;
}

void FileDownloadTask::createFileServerTask(const QString &link)
{
    auto *task = new GetFileTask(QUrl(link), localFilePath(),
                                 temporaryFolder(applicationContext()->dataDir()));
    if (m_targetStamped)
        task->keepTargetChangedSince(m_targetMtimeMs, m_targetSize);
    m_serverTask = task;
}

void FileDownloadTask::onFinished(bool success)
{
    // Only a success copies the placed values, so they stay -1 otherwise; they are read before the
    // base onFinished emits finished and may schedule deletion.
    if (auto *task = qobject_cast<GetFileTask *>(m_serverTask.data()); success && task) {
        m_placedMtimeMs = task->placedMtimeMs();
        m_placedSize = task->placedSize();
    }
    FileNetworkTask::onFinished(success);
}
