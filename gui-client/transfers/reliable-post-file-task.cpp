/*
 * Uploads one local file through one or more PostFileTask posts; this object stays on its own
 * thread and each post is moved to the transfer thread. prepare opens the file and records its
 * Stamp. sendRequest either posts at once or first asks GetFileUploadedBytesRequest where to
 * resume. startPost makes the next post, whole or one chunk from m_offset. onPostFileTaskFinished
 * moves to the next chunk, retries, restarts a changed file, or ends. m_stamp ties every chunk and
 * attempt to one version of the file; a mismatch starts it over from byte 0.
 */
#include "reliable-post-file-task.h"

#include "api-error.h"
#include "post-file-task.h"
#include "uploaded-bytes-request.h"

#include <QFile>

#include <sys/stat.h>

namespace {

// Only a regular file gives a stamp, so a folder at the path fails like a missing file. Example:
// tv_sec 2 and tv_nsec 5 give mtimeNs 2000000005.
bool fillStamp(const struct stat &st, qint64 *size, qint64 *mtimeNs, quint64 *device,
               quint64 *inode)
{
    if (!S_ISREG(st.st_mode))
        return false;
    *size = qint64(st.st_size);
    *mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    *device = quint64(st.st_dev);
    *inode = quint64(st.st_ino);
    return true;
}

} // namespace

// Chunking is allowed only for a new file (`useUpload`), so an update always goes whole.
ReliablePostFileTask::ReliablePostFileTask(const Account &account, const QString &repoId,
                                           const QUrl &url, const QString &parentDir,
                                           const QString &localPath, const QString &name,
                                           bool useUpload, bool reportFailedFile)
    : FileServerTask(url, localPath),
      m_account(account),
      m_repoId(repoId),
      m_parentDir(parentDir),
      m_name(name),
      m_useUpload(useUpload),
      m_chunkingAllowed(useUpload),
      m_reportFailedFile(reportFailedFile)
{ }

// Has no account or repo, so no uploaded-bytes question can be made. m_inFolderUpload keeps
// chunkedUploadInUse false, and m_reportFailedFile stays false.
ReliablePostFileTask::ReliablePostFileTask(const QUrl &url, const QString &parentDir,
                                           const QString &localPath, const QString &name,
                                           const QString &relativePath)
    : FileServerTask(url, localPath),
      m_inFolderUpload(true),
      m_parentDir(parentDir),
      m_name(name),
      m_useUpload(true),
      m_relativePath(relativePath)
{ }

ReliablePostFileTask::~ReliablePostFileTask()
{
    dropPostTask();
    if (m_uploadedBytesRequest) {
        m_uploadedBytesRequest->disconnect(this);
        m_uploadedBytesRequest->deleteLater();
    }
}

void ReliablePostFileTask::setChunking(qint64 threshold, int chunkSize)
{
    m_chunkThreshold = threshold;
    m_chunkBytes = chunkSize;
}

// stat follows the path as it is now, so a file put at the path in place of the opened one shows
// another device or inode than the one fstat saw.
bool ReliablePostFileTask::stampOfPath(const QString &path, Stamp *stamp)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return fillStamp(st, &stamp->size, &stamp->mtimeNs, &stamp->device, &stamp->inode);
}

QString ReliablePostFileTask::oid() const
{
    return m_postTask ? m_postTask->resultOid() : QString();
}

bool ReliablePostFileTask::chunkedUploadInUse() const
{
    // Strictly greater: a file of exactly the threshold goes whole.
    return !m_inFolderUpload && m_chunkingAllowed && m_fileSize > m_chunkThreshold;
}

void ReliablePostFileTask::dropPostTask()
{
    if (!m_postTask)
        return;
    m_postTask->disconnect(this);
    m_postTask->cancel();
    m_postTask->deleteLater();
    m_postTask.clear();
}

bool ReliablePostFileTask::prepare()
{
    // Runs between attempts only: no post reads the old file object now,
    // and each post keeps a descriptor of its own anyway.
    delete m_file;
    m_file = new QFile(localPath(), this);
    Stamp opened;
    struct stat st;
    // fstat works on the handle just opened, so the stamp describes the file the posts will read
    // and not whatever the path names later.
    if (!m_file->open(QIODevice::ReadOnly) || ::fstat(m_file->handle(), &st) != 0
        || !fillStamp(st, &opened.size, &opened.mtimeNs, &opened.device, &opened.inode)) {
        delete m_file;
        m_file = nullptr;
        fail(TaskError::FileError, tr("File does not exist"));
        return false;
    }
    // What the server holds of an earlier attempt belongs to another
    // version of the file.
    if (m_haveStamp && opened != m_stamp)
        m_fromFirstByte = true;
    m_stamp = opened;
    m_haveStamp = true;
    m_fileSize = opened.size;
    // Each attempt starts at offset 0 with nothing uploaded; a chunked upload gets its resume
    // point from the server's answer.
    m_offset = 0;
    m_chunkSize = 0;
    m_uploaded = 0;
    return true;
}

void ReliablePostFileTask::sendRequest()
{
    // A whole post starts at byte 0 anyway, so the flag is simply used up.
    if (!chunkedUploadInUse()) {
        m_fromFirstByte = false;
        startPost();
        return;
    }
    // Skips the question, since the server's partial bytes belong to another version; prepare has
    // already set the offset to 0.
    if (m_fromFirstByte) {
        m_fromFirstByte = false;
        startPost();
        return;
    }
    // Each attempt asks anew; an earlier question still running is cut off so its answer cannot
    // arrive.
    if (m_uploadedBytesRequest) {
        m_uploadedBytesRequest->disconnect(this);
        m_uploadedBytesRequest->deleteLater();
    }
    m_uploadedBytesRequest
            = new GetFileUploadedBytesRequest(m_account, m_repoId, m_parentDir, m_name);
    connect(m_uploadedBytesRequest, &GetFileUploadedBytesRequest::success, this,
            &ReliablePostFileTask::onGetFileUploadedBytesSuccess);
    connect(m_uploadedBytesRequest, &LumivarApiRequest::failed, this,
            &ReliablePostFileTask::onGetFileUploadedBytesFailed);
    m_uploadedBytesRequest->send();
}

void ReliablePostFileTask::onGetFileUploadedBytesSuccess(bool supported, qulonglong uploadedBytes)
{
    if (sender() != m_uploadedBytesRequest || isFinished() || canceled())
        return;
    // A server that cannot resume turns chunking off, so startPost sends the file whole.
    if (!supported) {
        m_chunkingAllowed = false;
        m_offset = 0;
    } else if (uploadedBytes > qulonglong(m_fileSize)) {
        // Not this file's bytes, whatever they are.
        qWarning("[reliable post] the server holds %llu bytes of a file of %lld; starting over",
                 uploadedBytes, m_fileSize);
        m_offset = 0;
    } else if (uploadedBytes == qulonglong(m_fileSize)) {
        // Nothing is posted, so oid() has no post of this attempt to read from.
        qInfo("[reliable post] the server holds the whole file already");
        emit progressUpdate(m_fileSize, m_fileSize);
        succeed();
        return;
    } else {
        // Example: the server holds 3145728 of 5000000 bytes, so the next chunk starts at 3145728.
        m_offset = qint64(uploadedBytes);
    }
    startPost();
}

void ReliablePostFileTask::onGetFileUploadedBytesFailed(const ApiError &)
{
    if (sender() != m_uploadedBytesRequest || isFinished() || canceled())
        return;
    // A failed question sends the file whole from byte 0 rather than guessing a resume point.
    m_chunkingAllowed = false;
    m_offset = 0;
    startPost();
}

void ReliablePostFileTask::startPost()
{
    const bool chunked = chunkedUploadInUse();
    if (chunked) {
        // Checked before every chunk, because chunks are read from the file at different times; a
        // whole post is read once through its own descriptor.
        Stamp now;
        if (!stampOfPath(localPath(), &now) || now != m_stamp) {
            restartChangedFile();
            return;
        }
    }
    emit progressUpdate(m_offset, m_fileSize);
    dropPostTask();
    if (m_inFolderUpload) {
        m_postTask = new PostFileTask(url(), m_parentDir, localPath(), m_file, m_name,
                                      m_relativePath, m_fileSize);
    } else if (chunked) {
        // The last chunk is shorter: file 3000000, offset 2097152 and chunk 1048576 give
        // min(1048576, 902848) = 902848.
        m_chunkSize = int(qMin<qint64>(m_chunkBytes, m_fileSize - m_offset));
        m_postTask = new PostFileTask(url(), m_parentDir, localPath(), m_file, m_name, m_useUpload,
                                      m_fileSize, m_offset, m_chunkSize);
    } else {
        m_offset = 0;
        m_chunkSize = 0;
        m_postTask = new PostFileTask(url(), m_parentDir, localPath(), m_file, m_name, m_useUpload,
                                      m_fileSize, 0, 0);
    }
    connect(m_postTask, &FileServerTask::finished, this,
            &ReliablePostFileTask::onPostFileTaskFinished);
    connect(m_postTask, &FileServerTask::progressUpdate, this,
            &ReliablePostFileTask::onPostFileTaskProgressUpdate);
    // Moves it to the transfer thread and starts it there.
    m_postTask->start();
}

void ReliablePostFileTask::restartChangedFile()
{
    // m_restarts counts over the task's whole life; the sixth change fails the upload.
    if (++m_restarts > kMaxRestarts) {
        fail(TaskError::FileError, tr("The file kept changing while it was uploaded"));
        return;
    }
    qInfo("[reliable post] the file changed during its upload; sending it again from the start");
    // The flag makes the next sendRequest skip the uploaded-bytes question and post from offset 0.
    m_fromFirstByte = true;
    start();
}

void ReliablePostFileTask::onPostFileTaskProgressUpdate(qint64 done, qint64)
{
    if (sender() != m_postTask || isFinished())
        return;
    // The post counts its multipart headers too: never past its payload.
    const qint64 payload = m_chunkSize > 0 ? m_chunkSize : m_fileSize;
    // Example: offset 2097152, chunk 1048576, and a post reporting 1048700 bytes with its headers
    // gives 2097152 + 1048576 = 3145728.
    m_uploaded = m_offset + qBound<qint64>(0, done, payload);
    emit progressUpdate(m_uploaded, m_fileSize);
}

void ReliablePostFileTask::onPostFileTaskFinished(bool result)
{
    auto *post = qobject_cast<PostFileTask *>(sender());
    if (!post || post != m_postTask || isFinished())
        return;
    takeErrorFrom(*post);
    const int status = post->httpErrorCode();
    // 442 and 443 end at once, before any stamp check or retry.
    if (status == 442 || status == 443) {
        finishWithError();
        return;
    }
    // A whole post leaves m_chunkSize 0, even when chunking was turned off after the threshold
    // chose it, so only real chunk posts count as chunked.
    const bool chunked = m_chunkSize > 0 && chunkedUploadInUse();
    const qint64 next = m_offset + m_chunkSize;
    // Example: offset 2097152 and chunk 902848 give next 3000000, which reaches a 3000000-byte
    // file, so this was the last chunk.
    const bool lastChunkDone = result && (!chunked || next >= m_fileSize);
    if (chunked && !lastChunkDone && !canceled()) {
        // A chunk read from another version of the file cannot be
        // continued, whatever became of its post.
        Stamp now;
        if (!stampOfPath(localPath(), &now) || now != m_stamp) {
            restartChangedFile();
            return;
        }
    }
    // Only a network-class failure other than 400 or 409 is offered to maybeRetry; when it takes
    // the failure, this attempt stops here.
    if (!result && post->error() == TaskError::NetworkError && status != 400 && status != 409
        && maybeRetry())
        return;
    if (result) {
        if (!lastChunkDone) {
            // Moves the offset past the chunk just stored and posts the next one.
            m_offset = next;
            startPost();
            return;
        }
        // A small post may end without a last progress report.
        emit progressUpdate(m_fileSize, m_fileSize);
        succeed();
        return;
    }
    // A cancel, or a task made without reportFailedFile, ends with the error taken from the post.
    if (canceled() || !m_reportFailedFile) {
        finishWithError();
        return;
    }
    // The task stays unfinished until continueWithFailedFile answers.
    m_waitingForUser = true;
    emit oneFileFailed(m_name, true);
}

void ReliablePostFileTask::continueWithFailedFile(bool retry, const QString &link)
{
    if (!m_waitingForUser || isFinished())
        return;
    m_waitingForUser = false;
    // Skip ends the file with the last post's error.
    if (!retry) {
        finishWithError();
        return;
    }
    if (!link.isEmpty())
        setUrl(QUrl(link));
    // A new attempt: prepare reopens the file, and a changed stamp makes it start from byte 0.
    start();
}

void ReliablePostFileTask::cancel()
{
    // The base cancel runs first, so late reports see canceled(). The question is dropped, and the
    // post is only cancelled; dropPostTask or the destructor deletes it later.
    FileServerTask::cancel();
    if (m_uploadedBytesRequest) {
        m_uploadedBytesRequest->disconnect(this);
        m_uploadedBytesRequest->deleteLater();
        m_uploadedBytesRequest.clear();
    }
    if (m_postTask)
        m_postTask->cancel();
}
