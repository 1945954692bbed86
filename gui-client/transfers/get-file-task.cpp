#include "get-file-task.h"

#include "paths.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A download that receives nothing for this long is given up.
constexpr int kTransferTimeoutMs = 36000000;
constexpr qint64 kCopyChunk = 1 << 20;

// Whether a component of `path` holds a character that Windows refuses in
// names (the library keeps Windows' rules), which then explains a failure.
bool hasInvalidComponent(const QString &path)
{
    const QStringList parts = QString(path)
                                      .replace(QLatin1Char('\\'), QLatin1Char('/'))
                                      .split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts)
        if (hasInvalidPathChars(part))
            return true;
    return false;
}

QString pathTextFor(const QString &path, const char *otherwise)
{
    return hasInvalidComponent(path) ? GetFileTask::tr("Invalid characters in file path")
                                     : GetFileTask::tr(otherwise);
}

// The mode the user's files get when made anew (0666 less the umask). The
// umask is read from the kernel's record: setting it to read it would
// change it for every thread meanwhile.
mode_t newFileMode()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:"))
                continue;
            bool ok = false;
            const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok)
                return mode_t(0666 & ~mask);
        }
    }
    return 0644;
}

bool isCompressed(QNetworkReply *reply)
{
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    return !encoding.isEmpty() && encoding != "identity";
}

} // namespace

GetFileTask::GetFileTask(const QUrl &url, const QString &localPath, const QString &tempFolder)
    : FileServerTask(url, localPath), m_tempFolder(tempFolder)
{ }

GetFileTask::~GetFileTask()
{
    discardTempFile();
}

void GetFileTask::keepTargetChangedSince(qint64 mtimeMs, qint64 size)
{
    m_targetStamped = true;
    m_targetMtimeMs = mtimeMs;
    m_targetSize = size;
}

qint64 GetFileTask::placedMtimeMs() const
{
    std::lock_guard<std::mutex> lock(m_placedMutex);
    return m_placedMtimeMs;
}

qint64 GetFileTask::placedSize() const
{
    std::lock_guard<std::mutex> lock(m_placedMutex);
    return m_placedSize;
}

void GetFileTask::notePlaced(const struct stat &placed)
{
    std::lock_guard<std::mutex> lock(m_placedMutex);
    m_placedMtimeMs = qint64(placed.st_mtim.tv_sec) * 1000 + placed.st_mtim.tv_nsec / 1000000;
    m_placedSize = qint64(placed.st_size);
}

void GetFileTask::discardTempFile()
{
    if (!m_tempFile)
        return;
    m_tempFile->close();
    QFile::remove(m_tempFile->fileName());
    delete m_tempFile;
    m_tempFile = nullptr;
}

bool GetFileTask::prepare()
{
    if (localPath().isEmpty()) {
        fail(TaskError::FileError, tr("Invalid characters in file path"));
        return false;
    }
    if (m_tempFolder.isEmpty() || !mkpath(m_tempFolder)) {
        fail(TaskError::FileError, tr("Failed to create folders"));
        return false;
    }
    discardTempFile();
    m_written = 0;
    m_tempFile = new QTemporaryFile(pathJoin(m_tempFolder, QStringLiteral("lumv-XXXXXX")));
    m_tempFile->setAutoRemove(false);
    if (!m_tempFile->open()) {
        delete m_tempFile;
        m_tempFile = nullptr;
        fail(TaskError::FileError, tr("Failed to create temporary files"));
        return false;
    }
    return true;
}

void GetFileTask::sendRequest()
{
    QNetworkRequest request(url());
    request.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply *reply = networkAccessManager()->get(request);
    watchReply(reply);
    connect(reply, &QNetworkReply::readyRead, this, &GetFileTask::httpReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &GetFileTask::onDownloadProgress);
}

void GetFileTask::onDownloadProgress(qint64 received, qint64 total)
{
    auto *from = qobject_cast<QNetworkReply *>(sender());
    if (!from || from != reply() || isFinished())
        return;
    // A redirect's own body is not the file: its figures would make the
    // progress jump back when the file starts.
    if (from->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() / 100 == 3)
        return;
    emit progressUpdate(received, total);
}

bool GetFileTask::writeReceived(QNetworkReply *from)
{
    const QByteArray data = from->readAll();
    if (data.isEmpty())
        return true;
    // Flushed at once: a full disk shows here, not after the last byte.
    if (m_tempFile->write(data) != data.size() || !m_tempFile->flush()) {
        from->disconnect(this);
        from->abort();
        fail(TaskError::FileError, tr("Failed to write file to disk"));
        return false;
    }
    m_written += data.size();
    return true;
}

void GetFileTask::httpReadyRead()
{
    auto *from = qobject_cast<QNetworkReply *>(sender());
    if (!from || from != reply() || isFinished() || canceled() || !m_tempFile)
        return;
    // Only the file's own body: a redirect's or an error page's is not
    // written.
    if (from->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() / 100 != 2)
        return;
    writeReceived(from);
}

void GetFileTask::onHttpRequestFinished()
{
    QNetworkReply *from = reply();
    if (canceled() || !m_tempFile || !from)
        return;
    if (!writeReceived(from))
        return;
    const QVariant announced = from->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && !isCompressed(from) && announced.toLongLong() != m_written) {
        qWarning("[get file task] received %lld of %lld bytes", m_written, announced.toLongLong());
        fail(TaskError::NetworkError, tr("The download was incomplete"));
        return;
    }
    if (::fsync(m_tempFile->handle()) != 0) {
        fail(TaskError::FileError, tr("Failed to write file to disk"));
        return;
    }
    m_tempFile->close();

    const QString target = localPath();
    const QString parent = getParentPath(target);
    if (!mkpath(parent)) {
        fail(TaskError::FileError, pathTextFor(parent, "Failed to write file to disk"));
        return;
    }
    // Read-only is the mode bits (as a read-only attribute is elsewhere),
    // whoever runs the client: a rename would replace the file regardless.
    const QFileInfo existing(target);
    // The user saved the copy while the download waited or ran: the edit is
    // theirs, and stays.
    if (m_targetStamped && existing.isFile()
        && (existing.lastModified().toMSecsSinceEpoch() != m_targetMtimeMs
            || existing.size() != m_targetSize)) {
        fail(TaskError::FileError, tr("The local copy was edited during the download"));
        return;
    }
    if (existing.exists() && existing.isFile()
        && !(existing.permissions() & QFileDevice::WriteOwner)) {
        fail(TaskError::FileError, tr("Failed to remove the older version of the downloaded file"));
        return;
    }
    const QString failure = moveOverTarget(target);
    if (!failure.isEmpty()) {
        fail(TaskError::FileError, failure);
        return;
    }
    succeed();
}

QString GetFileTask::moveOverTarget(const QString &target)
{
    const QString temp = m_tempFile->fileName();
    // The temporary file is the owner's alone; the file in place gets the
    // permission bits of the version it replaces, or those of a new file
    // (as the copy across file systems below does too). A downloaded file
    // never takes the setuid, setgid or sticky bit of the one it replaces.
    struct stat existing;
    const mode_t mode = ::stat(QFile::encodeName(target).constData(), &existing) == 0
                                        && S_ISREG(existing.st_mode)
                                ? mode_t(existing.st_mode & 0777)
                                : newFileMode();
    if (::chmod(QFile::encodeName(temp).constData(), mode) != 0)
        qWarning("[get file task] cannot set the mode of the downloaded file: %s", strerror(errno));
    // Read before the rename, which keeps them: once in place the file may
    // be saved by the user at any moment.
    struct stat placed;
    if (::stat(QFile::encodeName(temp).constData(), &placed) != 0)
        return tr("Failed to write file to disk");
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) == 0) {
        notePlaced(placed);
        delete m_tempFile;
        m_tempFile = nullptr;
        return QString();
    }
    if (errno != EXDEV)
        return pathTextFor(target, "Failed to move file");

    // Another file system: a copy beside the target, renamed over it when
    // whole.
    QFile source(temp);
    QSaveFile copy(target);
    if (!source.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly))
        return pathTextFor(target, "Failed to move file");
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(kCopyChunk);
        if (chunk.isEmpty() || copy.write(chunk) != chunk.size()) {
            copy.cancelWriting();
            copy.commit();
            return tr("Failed to write file to disk");
        }
    }
    // The copy is written out before its status is read; the rename in
    // commit keeps it.
    if (!copy.flush() || ::fstat(copy.handle(), &placed) != 0) {
        copy.cancelWriting();
        copy.commit();
        return tr("Failed to write file to disk");
    }
    if (!copy.commit())
        return tr("Failed to write file to disk");
    notePlaced(placed);
    discardTempFile();
    return QString();
}
