/*
 * Drives one transfer on the GUI thread in two stages: start sends the subclass's link request,
 * onLinkGet hands the link to startFileServerTask, and the server task's signals are relayed until
 * onFileServerTaskFinished copies its error, oid and URL. Every ending goes through onFinished,
 * which sets m_finished before emitting, so every slot and cancel that comes later returns early.
 * The QPointer members become null once their objects are deleted, which is why each use checks
 * them first.
 */
#include "file-network-task.h"

#include "api-error.h"
#include "file-server-task.h"
#include "lumivar-api-request.h"
#include "transfer-thread.h"

QString FileNetworkTask::Progress::toString() const
{
    // Example: 250 of 1000 bytes gives 25%; a total of 0 or -1 gives pending, which also keeps the
    // division below from dividing by zero.
    if (total < 1)
        return FileNetworkTask::tr("pending");
    return QString::number(transferred * 100 / total) + QLatin1Char('%');
}

FileNetworkTask::FileNetworkTask(const Account &account, const QString &repoId, const QString &path,
                                 const QString &localPath)
    : m_account(account), m_repoId(repoId), m_path(path), m_localPath(localPath)
{ }

FileNetworkTask::~FileNetworkTask()
{
    if (m_linkRequest)
        m_linkRequest->deleteLater();
    if (m_serverTask) {
        // It may live on the transfer thread: its deletion runs there.
        m_serverTask->disconnect(this);
        m_serverTask->cancel();
        m_serverTask->deleteLater();
    }
}

QThread *FileNetworkTask::workerThread()
{
    return transferThread();
}

void FileNetworkTask::start()
{
    // A finished task is never restarted, so start after cancel does nothing.
    if (m_finished)
        return;
    createGetLinkRequest();
    // The link requests have a success signal each, all carrying the link.
    connect(m_linkRequest, SIGNAL(success(QString)), this, SLOT(onLinkGet(QString)));
    connect(m_linkRequest, &LumivarApiRequest::failed, this, &FileNetworkTask::onGetLinkFailed);
    m_linkRequest->send();
}

void FileNetworkTask::onLinkGet(const QString &link)
{
    if (m_finished)
        return;
    startFileServerTask(link);
}

void FileNetworkTask::onGetLinkFailed(const ApiError &error)
{
    if (m_finished)
        return;
    m_error = TaskError::NetworkError;
    m_errorString = error.toString();
    // Only an HTTP failure sets the status; other API errors leave the code as it was.
    if (error.type() == ApiError::Http)
        m_httpErrorCode = error.httpErrorCode();
    onFinished(false);
}

void FileNetworkTask::startFileServerTask(const QString &link)
{
    createFileServerTask(link);
    // Before the start: a server task may report its end (a file that does
    // not open) from inside it.
    connectFileServerTask();
    // Moves it to the transfer thread and starts it there.
    m_serverTask->start();
}

void FileNetworkTask::connectFileServerTask()
{
    connect(m_serverTask, &FileServerTask::progressUpdate, this,
            &FileNetworkTask::onFileServerTaskProgressUpdate);
    connect(m_serverTask, &FileServerTask::nameUpdate, this,
            &FileNetworkTask::onFileServerTaskNameUpdate);
    connect(m_serverTask, &FileServerTask::finished, this,
            &FileNetworkTask::onFileServerTaskFinished);
    connect(m_serverTask, &FileServerTask::retried, this, &FileNetworkTask::retried);
}

void FileNetworkTask::onFileServerTaskProgressUpdate(qint64 transferred, qint64 total)
{
    if (m_finished)
        return;
    m_progress.transferred = transferred;
    m_progress.total = total;
    emit progressUpdate(transferred, total);
}

void FileNetworkTask::onFileServerTaskNameUpdate(const QString &name)
{
    emit nameUpdate(name);
}

void FileNetworkTask::onFileServerTaskFinished(bool success)
{
    if (m_canceled || m_finished || !m_serverTask)
        return;
    if (!success && !m_serverTask->canceled()) {
        m_error = m_serverTask->error();
        m_errorString = m_serverTask->errorString();
        m_httpErrorCode = m_serverTask->httpErrorCode();
        m_failedFileName = m_serverTask->failedFileName();
    }
    // The oid and URL are taken on failure as well as on success.
    m_oid = m_serverTask->resultOid();
    m_url = m_serverTask->url();
    onFinished(success);
}

void FileNetworkTask::onFinished(bool success)
{
    if (m_finished)
        return;
    // Set before the emit, so slots connected to finished that call cancel or start find the task
    // already ended.
    m_finished = true;
    emit finished(success);
    // After this the object is gone once deferred deletions run, so callers must not keep a raw
    // pointer past finished.
    if (m_autoDelete)
        deleteLater();
}

void FileNetworkTask::setTaskError(TaskError error, const QString &text, int httpErrorCode)
{
    m_error = error;
    m_errorString = text;
    m_httpErrorCode = httpErrorCode;
}

void FileNetworkTask::cancel()
{
    if (m_finished)
        return;
    m_canceled = true;
    if (m_linkRequest) {
        // Disconnecting keeps a success or failure the request still emits from reaching onLinkGet
        // or onGetLinkFailed.
        m_linkRequest->disconnect(this);
        m_linkRequest->deleteLater();
        m_linkRequest.clear();
    }
    // The server task is only asked to cancel; its later finished is ignored because of m_canceled
    // and m_finished.
    if (m_serverTask)
        m_serverTask->cancel();
    // Set before onFinished, so the slots connected to finished(false) read Canceled.
    m_error = TaskError::Canceled;
    m_errorString = tr("Operation canceled");
    onFinished(false);
}
