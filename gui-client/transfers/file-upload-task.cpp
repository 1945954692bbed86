/*
 * Uploads a single file, several files from one folder, or a whole folder tree to a library's
 * upload or update link. The inherited network flow first asks for a link, and
 * createFileServerTask then builds the post task that sends the data to it. The multi-file
 * subclasses first scan the disk on the thread pool through scanThenStart and keep the result in
 * m_scan, which their createFileServerTask reads. A file that fails is put to the user through
 * oneFileFailed, and continueWithFailedFile fetches a fresh link before passing the user's answer
 * on. A shared atomic flag, m_stopScan, lets a task that has ended or been destroyed tell a scan
 * still running to give up.
 */
#include "file-upload-task.h"

#include "api-error.h"
#include "file-operation-requests.h"
#include "paths.h"
#include "post-files-task.h"
#include "reliable-post-file-task.h"
#include "urls.h"

#include <QDir>
#include <QFileInfo>

FileUploadTask::FileUploadTask(const Account &account, const QString &repoId,
                               const QString &parentDir, const QString &localPath,
                               const QString &commitId, const QString &name, bool useUpload,
                               bool askOnFailure)
    : FileNetworkTask(account, repoId, parentDir, localPath),
      m_name(name),
      m_useUpload(useUpload),
      m_askOnFailure(askOnFailure),
      m_commitId(commitId)
{ }

FileUploadTask::FileUploadTask(const FileUploadTask &other)
    : FileNetworkTask(other.account(), other.repoId(), other.path(), other.localFilePath()),
      m_name(other.m_name),
      m_useUpload(other.m_useUpload),
      m_askOnFailure(other.m_askOnFailure)
{ }

FileUploadTask::~FileUploadTask()
{
    // The scan lambda holds its own shared_ptr to this flag, so a scan still running on the pool
    // sees the flag even after this object is gone.
    m_stopScan->store(true);
}

void FileUploadTask::createGetLinkRequest()
{
    // An earlier link request is cut off from this task before it is released, so its late success
    // or failure cannot reach the slots of a newer attempt.
    if (m_linkRequest) {
        m_linkRequest->disconnect(this);
        m_linkRequest->deleteLater();
    }
    m_linkRequest = new GetFileUploadLinkRequest(account(), repoId(), path(), m_useUpload);
}

void FileUploadTask::connectFileServerTask()
{
    FileNetworkTask::connectFileServerTask();
    // The base class wires progress and the task's end; the failed-file signal is connected only
    // here, so that it can be passed on to the user.
    connect(m_serverTask, &FileServerTask::oneFileFailed, this, &FileUploadTask::onOneFileFailed);
}

QString FileUploadTask::uploadTarget(const QString &link) const
{
    const QUrl url(link);
    // Only an update (m_useUpload false) with a known commit gets the head query; for example,
    // commit c on link L posts to L with head=c added. A link that does not parse as a URL is
    // returned unchanged.
    if (url.isValid() && !m_useUpload && !m_commitId.isEmpty())
        return includeQueryParams(url, {{QStringLiteral("head"), m_commitId}}).toString();
    return link;
}

void FileUploadTask::createFileServerTask(const QString &link)
{
    m_serverTask = new ReliablePostFileTask(account(), repoId(), QUrl(uploadTarget(link)), path(),
                                            localFilePath(), m_name, m_useUpload, m_askOnFailure);
}

void FileUploadTask::scanThenStart(const QString &link,
                                   std::function<UploadScan(const std::atomic_bool &)> scan)
{
    // The flag is captured by value rather than reached through this, because the scan may outlive
    // the task.
    const std::shared_ptr<std::atomic_bool> stop = m_stopScan;
    runUploadScan(
            this, [scan = std::move(scan), stop] { return scan(*stop); },
            [this, link](const UploadScan &result) {
                // The scan's result arrives back on the task's thread; if the task ended meanwhile
                // (cancel or error), the result is dropped and nothing starts.
                if (isFinished())
                    return;
                m_scan = result;
                FileNetworkTask::startFileServerTask(link);
            });
}

void FileUploadTask::stopScan()
{
    m_stopScan->store(true);
}

void FileUploadTask::onFinished(bool success)
{
    // Every end of the task, whether success, failure or cancel, also stops a scan still running.
    m_stopScan->store(true);
    FileNetworkTask::onFinished(success);
}

void FileUploadTask::onOneFileFailed(const QString &filename, bool single_file)
{
    // A signal that comes late from the server task, after the end, is not put to the user.
    if (isFinished())
        return;
    m_singleFile = single_file;
    emit oneFileFailed(filename, single_file);
}

void FileUploadTask::continueWithFailedFile(bool retry)
{
    if (isFinished() || !m_serverTask)
        return;
    // The answer is stored so that onLinkGetAgain can apply it once the new link has arrived.
    m_retryAnswer = retry;
    if (!retry && m_singleFile) {
        // Giving up the only file needs no link.
        m_serverTask->continueWithFailedFile(false, QString());
        return;
    }
    // A link is good for a while only, and the user may have taken long to
    // answer: the files from here on go to a new one.
    createGetLinkRequest();
    connect(m_linkRequest, SIGNAL(success(QString)), this, SLOT(onLinkGetAgain(QString)));
    connect(m_linkRequest, &LumivarApiRequest::failed, this, &FileUploadTask::onGetLinkFailed);
    m_linkRequest->send();
}

void FileUploadTask::onLinkGetAgain(const QString &link)
{
    if (isFinished() || !m_serverTask)
        return;
    // The new link goes through uploadTarget, so an update keeps its head query on the retry as
    // well.
    m_serverTask->continueWithFailedFile(m_retryAnswer, uploadTarget(link));
}

FileUploadMultipleTask::FileUploadMultipleTask(const Account &account, const QString &repoId,
                                               const QString &parentDir, const QString &sourceDir,
                                               const QStringList &names, bool useUpload)
    : FileUploadTask(account, repoId, parentDir, sourceDir, QString(), QString(), useUpload, true),
      m_names(names)
{ }

QStringList FileUploadMultipleTask::successfulFiles() const
{
    // The server task is a PostFilesTask only after createFileServerTask has run; before that the
    // cast yields null and the list is empty.
    auto *posts = qobject_cast<PostFilesTask *>(m_serverTask.data());
    return posts ? posts->uploadedNames() : QStringList();
}

void FileUploadMultipleTask::startFileServerTask(const QString &link)
{
    // The folder and the names are copied into the lambda, which runs on the pool and does not
    // touch the task.
    scanThenStart(link, [folder = localFilePath(), names = m_names](const std::atomic_bool &stop) {
        return sizeUploadFiles(folder, names, stop);
    });
}

void FileUploadMultipleTask::createFileServerTask(const QString &link)
{
    // Unlike the single-file task, this one posts to the raw link without uploadTarget, with the
    // sizes taken from the scan that has already finished.
    auto *posts = new PostFilesTask(QUrl(link), path(), localFilePath(), m_names, false);
    posts->setFileSizes(m_scan.sizes);
    m_serverTask = posts;
}

FileUploadDirectoryTask::FileUploadDirectoryTask(const Account &account, const QString &repoId,
                                                 const QString &parentDir, const QString &sourceDir,
                                                 const QString &name)
    : FileUploadTask(account, repoId, parentDir, sourceDir, QString(), name, true, true)
{ }

FileUploadDirectoryTask::~FileUploadDirectoryTask()
{
    // The request may still be in flight, so deleteLater releases it from the event loop.
    if (m_createDirRequest)
        m_createDirRequest->deleteLater();
}

QString FileUploadDirectoryTask::refusalOf(const QString &folder)
{
    const QFileInfo info(folder);
    // canonicalFilePath is empty for a path that does not exist; the cleaned absolute path stands
    // in for it then.
    const QString path = info.canonicalFilePath().isEmpty()
                                 ? QDir::cleanPath(info.absoluteFilePath())
                                 : info.canonicalFilePath();
    const QString home = QFileInfo(QDir::homePath()).canonicalFilePath();
    const bool holdsHome
            = !home.isEmpty()
              && (home == path || home.startsWith(path.endsWith('/') ? path : path + '/'));
    // The root folder is refused by name too, which also covers the case where the home folder
    // cannot be resolved and home is empty.
    if (path == QLatin1String("/") || holdsHome)
        return tr("The folder \"%1\" cannot be uploaded: it is the root folder or holds your home "
                  "folder")
                .arg(path);
    return QString();
}

void FileUploadDirectoryTask::start()
{
    if (isFinished())
        return;
    const QString refusal = refusalOf(localFilePath());
    if (!refusal.isEmpty()) {
        qWarning("attempt to upload the root directory, you should avoid it");
        // Reported from the event loop, as every other end is: whoever
        // started the task (and shows a window for it next) hears of it.
        QMetaObject::invokeMethod(
                this,
                [this, refusal] {
                    // A cancel that came between start and this queued call has already ended the
                    // task, so no second end is reported.
                    if (isFinished())
                        return;
                    setTaskError(TaskError::FileError, refusal, 0);
                    onFinished(false);
                },
                Qt::QueuedConnection);
        return;
    }
    FileUploadTask::start();
}

void FileUploadDirectoryTask::startFileServerTask(const QString &link)
{
    const QString root = QFileInfo(localFilePath()).absoluteFilePath();
    // The scan is asked for empty folders only for accounts that report at least this server
    // version.
    const bool withEmptyFolders = account().isAtLeastVersion(4, 4, 0);
    scanThenStart(link, [root, withEmptyFolders](const std::atomic_bool &stop) {
        return scanUploadFolder(root, withEmptyFolders, stop);
    });
}

void FileUploadDirectoryTask::createFileServerTask(const QString &link)
{
    // m_scan was filled in scanThenStart before this method runs.
    m_walkedFolders = m_scan.folders;
    m_emptyFolders.clear();
    for (const QString &folder : std::as_const(m_scan.emptyFolders))
        m_emptyFolders.enqueue(folder);
    // A tree with neither files nor empty folders still creates its top folder; "." stands for
    // that folder, and nextEmptyFolder handles it.
    if (m_scan.files.isEmpty() && m_emptyFolders.isEmpty())
        m_emptyFolders.enqueue(QStringLiteral("."));
    auto *posts = new PostFilesTask(
            QUrl(link), path(), QFileInfo(localFilePath()).absoluteFilePath(), m_scan.files, true);
    posts->setFileSizes(m_scan.sizes);
    m_serverTask = posts;
}

void FileUploadDirectoryTask::onFinished(bool success)
{
    // On failure, on cancel, or when no folder is left to create, the task ends as the base class
    // ends it; otherwise the folders are created first, and only then is success reported.
    if (!success || m_emptyFolders.isEmpty() || canceled()) {
        FileUploadTask::onFinished(success);
        return;
    }
    nextEmptyFolder();
}

void FileUploadDirectoryTask::nextEmptyFolder()
{
    if (isFinished() || canceled())
        return;
    if (m_emptyFolders.isEmpty()) {
        FileUploadTask::onFinished(true);
        return;
    }
    QString folder = m_emptyFolders.dequeue();
    bool createParents = true;
    // "." creates the top folder itself, named after the local folder's base name, without
    // creating parents.
    if (folder == QLatin1String(".")) {
        createParents = false;
        folder = getBaseName(QFileInfo(localFilePath()).absoluteFilePath());
    }
    if (m_createDirRequest) {
        m_createDirRequest->disconnect(this);
        m_createDirRequest->deleteLater();
    }
    m_createDirRequest = new CreateDirectoryRequest(account(), repoId(), pathJoin(path(), folder),
                                                    createParents);
    // Each success calls this slot again, so the queue is drained one request at a time, in the
    // scan's order.
    connect(m_createDirRequest, &CreateDirectoryRequest::success, this,
            &FileUploadDirectoryTask::nextEmptyFolder);
    connect(m_createDirRequest, &LumivarApiRequest::failed, this,
            &FileUploadDirectoryTask::onCreateDirFailed);
    m_createDirRequest->send();
}

void FileUploadDirectoryTask::onCreateDirFailed(const ApiError &error)
{
    if (isFinished() || canceled())
        return;
    // The first folder that fails ends the whole task, and the rest of the queue is left
    // uncreated.
    setTaskError(TaskError::NetworkError, error.toString(), error.httpErrorCode());
    FileUploadTask::onFinished(false);
}
