/*
 * Uploads the named files one at a time, each through a ReliablePostFileTask of its own, and moves
 * through the list with m_currentIndex. prepare weighs every file. sendRequest starts the first
 * file. When a file's task ends, this task moves on to the next file, ends the whole upload, or
 * waits for continueWithFailedFile. A timer reports the combined progress: the weights of the
 * finished files plus the bytes of the running one.
 */
#include "post-files-task.h"

#include "paths.h"
#include "reliable-post-file-task.h"

#include <QFileInfo>
#include <QTimer>

namespace {

// What a file counts in the overall progress besides its bytes.
constexpr qint64 kPerFileBytes = 1024;
constexpr int kProgressIntervalMs = 100;

} // namespace

// The parent gets a trailing slash ("/docs" becomes "/docs/"). m_folderName, the source folder's
// base name, heads every relative path.
PostFilesTask::PostFilesTask(const QUrl &url, const QString &parentDir, const QString &localPath,
                             const QStringList &names, bool useRelativePath)
    : FileServerTask(url, localPath),
      m_parentDir(parentDir.endsWith('/') ? parentDir : parentDir + '/'),
      m_folderName(getBaseName(localPath)),
      m_names(names),
      m_progressTimer(new QTimer(this)),
      m_useRelativePath(useRelativePath)
{
    connect(m_progressTimer, &QTimer::timeout, this, &PostFilesTask::onProgressUpdate);
}

// "trip/b.jpg" gives "trip"; a name with no slash gives an empty string.
QString PostFilesTask::folderOf(const QString &relativePath)
{
    const int slash = relativePath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relativePath.left(slash);
}

PostFilesTask::~PostFilesTask()
{
    dropCurrentTask();
}

// Disconnects before cancelling so the old task's late reports reach no slot here. It is deleted
// later because this may run from inside one of its own signals.
void PostFilesTask::dropCurrentTask()
{
    if (!m_currentTask)
        return;
    m_currentTask->disconnect(this);
    m_currentTask->cancel();
    m_currentTask->deleteLater();
    m_currentTask.clear();
}

bool PostFilesTask::prepare()
{
    m_currentBytes = 0;
    m_finishedBytes = 0;
    m_totalBytes = 0;
    m_fileSizes.clear();
    // Sizes from setFileSizes count only when there is exactly one per name; otherwise each file
    // is looked up now. Example: 5000 bytes and a missing file weigh 6024 and 1024, 7048 in all.
    const bool known = m_knownSizes.size() == m_names.size();
    for (int i = 0; i < m_names.size(); ++i) {
        qint64 size = 0;
        if (known) {
            size = m_knownSizes.at(i);
        } else {
            const QFileInfo info(pathJoin(localPath(), m_names.at(i)));
            size = info.exists() ? info.size() : 0;
        }
        size += kPerFileBytes;
        m_fileSizes.append(size);
        m_totalBytes += size;
    }
    return true;
}

void PostFilesTask::sendRequest()
{
    startNext(QString());
}

void PostFilesTask::startNext(const QString &link)
{
    m_progressTimer->stop();
    // m_currentIndex starts at -1, so the first call moves to 0; stepping past the last name ends
    // the upload with success.
    ++m_currentIndex;
    if (m_currentIndex >= m_names.size()) {
        succeed();
        return;
    }
    const QString &name = m_names.at(m_currentIndex);
    m_currentName = getBaseName(name);
    emit nameUpdate(m_currentName);
    QString relativePath;
    if (m_useRelativePath)
        relativePath = pathJoin(m_folderName, folderOf(name));
    if (!link.isEmpty())
        setUrl(QUrl(link));

    dropCurrentTask();
    m_currentTask = new ReliablePostFileTask(url(), m_parentDir, pathJoin(localPath(), name),
                                             m_currentName, relativePath);
    connect(m_currentTask, &FileServerTask::progressUpdate, this,
            &PostFilesTask::onPostTaskProgressUpdate);
    connect(m_currentTask, &FileServerTask::finished, this, &PostFilesTask::onPostTaskFinished);
    // Cleared so that the timer does not add the previous file's bytes to this one's.
    m_currentBytes = 0;
    m_progressTimer->start(kProgressIntervalMs);
    m_currentTask->start();
}

void PostFilesTask::onPostTaskProgressUpdate(qint64 done, qint64)
{
    if (sender() == m_currentTask)
        m_currentBytes = done;
}

void PostFilesTask::onProgressUpdate()
{
    emit progressUpdate(m_finishedBytes + m_currentBytes, m_totalBytes);
}

void PostFilesTask::onPostTaskFinished(bool success)
{
    auto *task = qobject_cast<ReliablePostFileTask *>(sender());
    // Ignores a task that has been replaced or dropped, and any end that comes after a cancel or
    // after this task finished.
    if (!task || task != m_currentTask || canceled() || isFinished())
        return;
    m_progressTimer->stop();
    takeErrorFrom(*task);
    if (success) {
        m_uploadedNames.append(m_names.at(m_currentIndex));
        // The weight includes the 1024 extra bytes, so m_finishedBytes reaches m_totalBytes
        // exactly when every file has been passed.
        m_finishedBytes += m_fileSizes.value(m_currentIndex);
        startNext(QString());
        return;
    }
    setFailedFileName(m_currentName);
    // HTTP 442 ends the upload with no question to the user; every other failure waits for
    // continueWithFailedFile.
    if (task->httpErrorCode() == 442) {
        finishWithError();
        return;
    }
    m_waitingForUser = true;
    emit oneFileFailed(m_currentName, false);
}

void PostFilesTask::continueWithFailedFile(bool retry, const QString &link)
{
    if (!m_waitingForUser || isFinished() || canceled())
        return;
    m_waitingForUser = false;
    // Retry steps the index back, so startNext's increment lands on the same file again. Skip
    // counts the file as done so that progress still reaches the total.
    if (retry)
        --m_currentIndex;
    else
        m_finishedBytes += m_fileSizes.value(m_currentIndex);
    startNext(link);
}

void PostFilesTask::cancel()
{
    if (canceled())
        return;
    // The base cancel runs before the inner task's, so that task's finished report finds
    // canceled() set here and is ignored.
    m_progressTimer->stop();
    FileServerTask::cancel();
    if (m_currentTask)
        m_currentTask->cancel();
}
