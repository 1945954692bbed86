/*
 * Builds and sends one multipart POST of a whole file or of one byte range of it, reading through
 * a descriptor duplicated from the caller's QFile when the task is made. prepare fails when no
 * descriptor could be had. sendRequest adds the text parts, then the file part: a range read into
 * memory in chunk mode, or a second duplicate streamed by the body in whole-file mode. It then
 * posts and hands the reply to watchReply. Upload progress is passed on until the end, and the
 * finished reply's body becomes the oid.
 */
#include "post-file-task.h"

#include "paths.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// 36000000 ms is 10 hours, given to the request as its transfer timeout.
constexpr int kPostTimeoutMs = 36000000;

// `name` goes into the quoted header unescaped, so it must hold no quote; every caller here passes
// a fixed ASCII field name.
QHttpPart textPart(const QByteArray &name, const QString &body)
{
    QHttpPart part;
    part.setRawHeader("Content-Disposition", "form-data; name=\"" + name + "\"");
    part.setBody(body.toUtf8());
    return part;
}

// Gives -1 for a null or closed file, or a file with no handle. Otherwise it gives a new
// close-on-exec descriptor of the same open file, which stays open after the caller closes its
// QFile; prepare turns -1 into "File does not exist".
int duplicateHandle(QFile *file)
{
    if (!file || !file->isOpen() || file->handle() < 0)
        return -1;
    return ::fcntl(file->handle(), F_DUPFD_CLOEXEC, 0);
}

// Reads exactly `size` bytes at `offset`; false when the file holds fewer.
bool readRange(int fd, qint64 offset, int size, QByteArray *out)
{
    out->resize(size);
    qint64 done = 0;
    // pread takes its own offset, so the file offset this descriptor shares with the caller's is
    // neither used nor moved. A short read loops, EINTR reads again, and end of file (0) or an
    // error gives false.
    while (done < size) {
        const ssize_t n
                = ::pread(fd, out->data() + done, size_t(size - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

// The descriptor is taken here and not at start, so the caller may close or drop `file` as soon as
// the constructor returns.
PostFileTask::PostFileTask(const QUrl &url, const QString &parentDir, const QString &localPath,
                           QFile *file, const QString &name, bool useUpload, qint64 fileSize,
                           qint64 offset, int chunkSize)
    : FileServerTask(url, localPath),
      m_parentDir(parentDir),
      m_fd(duplicateHandle(file)),
      m_name(name),
      m_useUpload(useUpload),
      m_fileSize(fileSize),
      m_offset(offset),
      m_chunkSize(chunkSize)
{ }

// A chunk size of -1 fails sendRequest's `m_chunkSize > 0` test, so this form always posts the
// whole file from offset 0.
PostFileTask::PostFileTask(const QUrl &url, const QString &parentDir, const QString &localPath,
                           QFile *file, const QString &name, const QString &relativePath,
                           qint64 fileSize)
    : PostFileTask(url, parentDir, localPath, file, name, true, fileSize, 0, -1)
{
    m_relativePath = relativePath;
}

// Closes only the task's own descriptor; a whole-file body's duplicate is closed by its QFile.
PostFileTask::~PostFileTask()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Works on the UTF-8 bytes one at a time, so the bytes of multi-byte characters pass through
// unchanged; for example a"b followed by LF becomes a%22b%0A.
QByteArray PostFileTask::escapedPartFileName(const QString &name)
{
    QByteArray out;
    for (const char c : name.toUtf8()) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

QString PostFileTask::oid() const
{
    return m_oid;
}

bool PostFileTask::prepare()
{
    if (m_fd < 0) {
        fail(TaskError::FileError, tr("File does not exist"));
        return false;
    }
    return true;
}

bool PostFileTask::sendsBody() const
{
    return true;
}

void PostFileTask::sendRequest()
{
    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    // A fresh UUID for each post makes it unlikely that the file's bytes contain the boundary.
    const QByteArray boundary = "_.Lumivar._" + QUuid::createUuid().toByteArray(QUuid::WithBraces);
    multiPart->setBoundary(boundary);
    // A new file names only its parent folder; an update names the full path of the file it
    // replaces.
    if (m_useUpload)
        multiPart->append(textPart("parent_dir", m_parentDir));
    else
        multiPart->append(textPart("target_file", pathJoin(m_parentDir, m_name)));
    if (!m_relativePath.isEmpty())
        multiPart->append(textPart("relative_path", m_relativePath));

    QHttpPart filePart;
    filePart.setRawHeader("Content-Disposition", "form-data; name=\"file\"; filename=\""
                                                         + escapedPartFileName(m_name) + "\"");
    filePart.setRawHeader("Content-Type", "application/octet-stream");
    const bool chunked = m_chunkSize > 0;
    if (chunked) {
        QByteArray bytes;
        if (!readRange(m_fd, m_offset, m_chunkSize, &bytes)) {
            delete multiPart;
            fail(TaskError::FileError, QStringLiteral("Failed to read file content"));
            return;
        }
        filePart.setBody(bytes);
    } else {
        // A descriptor of the body's own, so that the body never reads a
        // file that someone else closed.
        auto *body = new QFile(multiPart);
        const int fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
        // A duplicate shares its file offset with the caller's descriptor, so seek(0) puts the
        // body at the first byte wherever the caller left off. AutoCloseHandle makes the QFile the
        // owner of `fd`.
        if (fd < 0 || !body->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)
            || !body->seek(0)) {
            // When open failed, `fd` is still unowned and is closed here; once open, deleting
            // multiPart deletes its child `body`, which closes it.
            if (fd >= 0 && !body->isOpen())
                ::close(fd);
            delete multiPart;
            fail(TaskError::FileError, QStringLiteral("Failed to read file content"));
            return;
        }
        filePart.setBodyDevice(body);
    }
    multiPart->append(filePart);

    QNetworkRequest request(url());
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    if (chunked) {
        // The last byte is inclusive: offset 1048576, chunk 1048576 and size 3000000 give "bytes
        // 1048576-2097151/3000000".
        request.setRawHeader("Content-Range", QStringLiteral("bytes %1-%2/%3")
                                                      .arg(m_offset)
                                                      .arg(m_offset + m_chunkSize - 1)
                                                      .arg(m_fileSize)
                                                      .toLatin1());
        request.setRawHeader("Content-Disposition",
                             "attachment; filename=\"" + QUrl::toPercentEncoding(m_name) + "\"");
    }
    request.setTransferTimeout(kPostTimeoutMs);
    QNetworkReply *reply = networkAccessManager()->post(request, multiPart);
    // The body goes with the reply, never before it.
    multiPart->setParent(reply);
    watchReply(reply);
    connect(reply, &QNetworkReply::uploadProgress, this, &PostFileTask::onUploadProgress);
}

void PostFileTask::onUploadProgress(qint64 sent, qint64 total)
{
    // Drops reports from any reply other than the current one, and any that come after the task
    // finished.
    if (sender() != reply() || isFinished())
        return;
    emit progressUpdate(sent, total);
}

void PostFileTask::onHttpRequestFinished()
{
    // A cancelled post keeps no result and does not call succeed.
    if (canceled())
        return;
    m_oid = QString::fromUtf8(reply()->readAll());
    succeed();
}
