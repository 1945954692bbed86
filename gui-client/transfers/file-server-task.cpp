/*
 * Implements the shared part of one HTTP exchange. start moves a parentless task onto the transfer
 * thread and re-invokes itself there, checks the link's scheme, then calls the subclass's prepare
 * and sendRequest; httpRequestFinished sorts each reply into network failure, redirect, HTTP
 * error, unexpected status or success. Fields read from other threads are written only under
 * m_mutex, while m_reply, the counters and m_finished belong to the task's own thread. Retries go
 * back through start and redirects through sendRequest, and every ending passes through finish,
 * which stores oid() as the result before the single finished emission.
 */
#include "file-server-task.h"

#include "exchange-hooks.h"
#include "log-safe-url.h"
#include "request-origin.h"
#include "transfer-thread.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

namespace {

// Redirects followed per task; the next one fails it.
constexpr int kMaxRedirects = 4;
// m_retryCount is never reset, so failures after a retry use up the same budget of three.
constexpr int kMaxRetries = 3;

bool isHttpScheme(const QUrl &url)
{
    // Compared case-insensitively; a URL with no scheme, or any scheme but these two, is refused.
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QString httpErrorText(int status)
{
    switch (status) {
    case 403:
        return FileServerTask::tr("Permission denied");
    case 404:
        return FileServerTask::tr("The file was not found on the server");
    case 442:
        return FileServerTask::tr("The uploaded file exceeds the size limit");
    case 443:
    case 520:
        return FileServerTask::tr("The storage quota has been used up");
    case 500:
        return FileServerTask::tr("Internal Server Error");
    default:
        // Statuses not listed: any other 4xx or 5xx gets the generic server text with its number
        // (418 gives Server Error (HTTP 418)), anything else the unexpected-answer text (302 gives
        // that one).
        if (status / 100 == 4 || status / 100 == 5)
            return FileServerTask::tr("Server Error (HTTP %1)").arg(status);
        return FileServerTask::tr("Unexpected answer from the server (HTTP %1)").arg(status);
    }
}

} // namespace

FileServerTask::FileServerTask(const QUrl &url, const QString &localPath)
    : m_url(url), m_localPath(localPath), m_bodyOrigin(url)
{ }

FileServerTask::~FileServerTask()
{
    // Takes over what other threads last wrote before the fields go.
    std::lock_guard<std::mutex> lock(m_mutex);
    // Disconnected before the abort, so the finished signal the abort brings cannot call into the
    // object being destroyed.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

QUrl FileServerTask::url() const
{
    // Each accessor copies under the lock, so a reader on another thread never gets a value caught
    // mid-write.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_url;
}

QString FileServerTask::localPath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_localPath;
}

bool FileServerTask::canceled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_canceled;
}

TaskError FileServerTask::error() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

QString FileServerTask::errorString() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errorString;
}

int FileServerTask::httpErrorCode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_httpErrorCode;
}

QString FileServerTask::failedFileName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failedFileName;
}

QString FileServerTask::resultOid() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resultOid;
}

void FileServerTask::setRetryDelay(int milliseconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Read when a retry is scheduled, so a change affects only the retries scheduled after it.
    m_retryDelayMs = milliseconds;
}

// Empty here: a task without per-file failures ignores the answer.
void FileServerTask::continueWithFailedFile(bool, const QString &) { }

QString FileServerTask::oid() const
{
    return QString();
}

bool FileServerTask::retryEnabled() const
{
    // The base never retries; maybeRetry always refuses unless a subclass overrides this.
    return false;
}

bool FileServerTask::sendsBody() const
{
    // False means a redirect is checked only for scheme and downgrade, not for origin.
    return false;
}

bool FileServerTask::runsOnTransferThread() const
{
    return true;
}

void FileServerTask::resetNetworkAccessManager()
{
    requestTransferAccessManagerReset();
}

void FileServerTask::start()
{
    QThread *worker = transferThread();
    // A task that stays on its own thread, or one already on the transfer thread, goes straight on
    // to the checks below.
    if (runsOnTransferThread() && thread() != worker) {
        // Qt refuses to move an object that has a parent, so such a task fails here on its current
        // thread.
        if (parent()) {
            qWarning("[file server task] a task with a parent cannot move to the transfer thread");
            fail(TaskError::NetworkError, tr("The transfer could not be started"));
            return;
        }
        // The lock orders everything written so far (the whole object)
        // before the transfer thread's first look at it, which takes the
        // lock first (url() below).
        {
            std::lock_guard<std::mutex> lock(m_mutex);
        }
        moveToThread(worker);
        // Queued, so start runs again as an event of the transfer thread, where thread() now
        // equals worker and this branch is skipped.
        QMetaObject::invokeMethod(this, &FileServerTask::start, Qt::QueuedConnection);
        return;
    }
    const QUrl link = url();
    // A retry or a second start after the end does nothing.
    if (m_finished)
        return;
    // A cancel that arrived before the queued start ends the task here without sending anything.
    if (canceled()) {
        fail(TaskError::Canceled, tr("task cancelled"));
        return;
    }
    // The link comes from the server: only its own protocols, never a local
    // file handed over as the server's answer.
    if (!isHttpScheme(link)) {
        qWarning("[file server task] refusing transfer link %s", qUtf8Printable(logSafeUrl(link)));
        fail(TaskError::NetworkError, tr("The server gave an invalid transfer link"));
        return;
    }
    // prepare has already called fail when it returns false.
    if (!prepare())
        return;
    sendRequest();
}

void FileServerTask::cancel()
{
    // Re-queued onto the task's thread, so m_reply and m_finished are only ever touched there.
    if (thread() != QThread::currentThread()) {
        QMetaObject::invokeMethod(this, &FileServerTask::cancel, Qt::QueuedConnection);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock so the GUI thread's canceled() sees it.
        m_canceled = true;
    }
    if (m_reply && m_reply->isRunning()) {
        // The aborted reply finishes, and httpRequestFinished reports it.
        m_reply->abort();
        return;
    }
    // Nothing running (not started yet, waiting for a retry, or done).
    if (!m_finished)
        fail(TaskError::Canceled, tr("task cancelled"));
}

QNetworkAccessManager *FileServerTask::networkAccessManager()
{
    QNetworkAccessManager *manager = transferAccessManager();
    networkPolicyHook()->beforeRequest(url());
    // UniqueConnection because this runs for every send, each retry and redirect included; without
    // it doAbort would be connected once per request.
    connect(manager, &QObject::destroyed, this, &FileServerTask::doAbort, Qt::UniqueConnection);
    return manager;
}

void FileServerTask::watchReply(QNetworkReply *reply)
{
    m_reply = reply;
    // This flag lets doAbort tell a reply deleted with its manager (m_reply null, flag still set)
    // from no request at all.
    m_awaitingReply = true;
    connect(reply, &QNetworkReply::sslErrors, this, &FileServerTask::onSslErrors);
    connect(reply, &QNetworkReply::finished, this, &FileServerTask::httpRequestFinished);
}

void FileServerTask::dropReply()
{
    if (!m_reply)
        return;
    // Disconnected before the deferred deletion, so a reply replaced for a retry or redirect
    // cannot reach httpRequestFinished or onSslErrors again.
    m_reply->disconnect(this);
    m_reply->deleteLater();
    m_reply.clear();
    m_awaitingReply = false;
}

void FileServerTask::onSslErrors(const QList<QSslError> &errors)
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    // Errors from an older reply, or after a cancel, are left alone, so that reply fails.
    if (!reply || reply != m_reply || canceled())
        return;
    // Never a question here: only what the user accepted before lets the
    // transfer go on.
    const SslVerdict verdict = certificateTrustHook()->checkSslErrors(reply->url(), errors);
    // Only the errors in the verdict's list are ignored; any other error still fails the reply.
    if (verdict.action == SslVerdict::Ignore)
        reply->ignoreSslErrors(verdict.ignore);
}

void FileServerTask::httpRequestFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    // Stale replies (dropped for a redirect or retry) and anything after the end are ignored.
    if (!reply || reply != m_reply || m_finished)
        return;
    m_awaitingReply = false;
    if (canceled()) {
        fail(TaskError::Canceled, tr("task cancelled"));
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();

    // No answer, or an answer whose body broke off: a network failure.
    if (error != QNetworkReply::NoError && (status == 0 || status / 100 == 2)) {
        // Example: a refused connection has status 0 and an error, and a 200 whose body broke off
        // has status 200 and an error, so both land here; a 404 also has an error but its status
        // falls to the checks below.
        onNetworkFailure(error, reply->errorString());
        return;
    }
    // Checked before the 4xx/5xx branch: a 3xx with a Location ends here, one without goes on to
    // the unexpected-status branch.
    if (handleHttpRedirect(reply))
        return;
    if (status / 100 == 4 || status / 100 == 5) {
        qWarning("request failed for %s: status code %d", qUtf8Printable(logSafeUrl(reply->url())),
                 status);
        // 400 is never retried; any other 4xx or 5xx is, when the subclass allows it and retries
        // remain.
        if (status != 400 && maybeRetry())
            return;
        setHttpError(status);
        finish(false);
        return;
    }
    if (status / 100 != 2) {
        // A 3xx without a target, 304, or nothing at all: no file came.
        qWarning("[file server task] unexpected answer for %s: status code %d",
                 qUtf8Printable(logSafeUrl(reply->url())), status);
        // Status 0 with no network error: Qt gave neither an answer nor an error.
        if (status == 0)
            fail(TaskError::NetworkError, tr("The server sent no answer"));
        else {
            setHttpError(status);
            finish(false);
        }
        return;
    }
    // Only a 2xx without a network error reaches the subclass.
    onHttpRequestFinished();
}

void FileServerTask::onNetworkFailure(QNetworkReply::NetworkError error, const QString &text)
{
    // The hook is told of every network failure, whether it is retried or not.
    networkFailureHook()->setNetworkFailure(error);
    qWarning("[file server task] network error: %s", qUtf8Printable(text));
    if (maybeRetry())
        return;
    fail(TaskError::NetworkError, text);
}

bool FileServerTask::handleHttpRedirect(QNetworkReply *reply)
{
    // A 3xx without a Location comes with an empty target: no redirect.
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (target.isEmpty())
        return false;
    const QUrl from = reply->url();
    // Post-increment: n is 0 for the first redirect and 4 for the fifth, which fails.
    const int n = m_redirectCount++;
    if (n >= kMaxRedirects) {
        qWarning("too many redirects for %s", qUtf8Printable(logSafeUrl(from)));
        // Too many redirects are reported as HTTP 500 with its Internal Server Error text, though
        // no server sent that status.
        setHttpError(500);
        finish(false);
        return true;
    }
    // A relative target such as ../c is resolved against the reply's URL, which after earlier
    // redirects is no longer the original link.
    const QUrl to = from.resolved(target);
    QString refusal;
    if (!isHttpScheme(to))
        refusal = tr("The server redirected the transfer to an unsupported address");
    else if (from.scheme().toLower() == QLatin1String("https")
             && to.scheme().toLower() == QLatin1String("http"))
        refusal = tr("The server redirected the transfer from https to http");
    else if (sendsBody() && !redirectKeepsCredentials(m_bodyOrigin, to))
        refusal = tr("The server redirected the transfer to another server (%1); it was not "
                     "sent there")
                          .arg(originKey(to));
    // A refused redirect fails the whole task at once, with no retry.
    if (!refusal.isEmpty()) {
        qWarning("refusing redirect of %s to %s", qUtf8Printable(logSafeUrl(from)),
                 qUtf8Printable(logSafeUrl(to)));
        fail(TaskError::NetworkError, refusal);
        return true;
    }
    // The body origin moves only along an upgrade to https, so a later redirect of a body is
    // judged against the upgraded origin.
    if (isHttpsUpgrade(m_bodyOrigin, to))
        m_bodyOrigin = to;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Under the lock because the GUI thread may read url() at any time.
        m_url = to;
    }
    qWarning("redirect to %s (from %s)", qUtf8Printable(logSafeUrl(to)),
             qUtf8Printable(logSafeUrl(from)));
    // The old reply goes before the new send, so the one watchReply gets is the only live reply.
    dropReply();
    sendRequest();
    return true;
}

bool FileServerTask::maybeRetry()
{
    // A cancelled task, a subclass without retries, or a task already at three retries fails
    // instead.
    if (canceled() || !retryEnabled() || m_retryCount >= kMaxRetries)
        return false;
    ++m_retryCount;
    qDebug("[file server task] schedule file server task retry for the %d time", m_retryCount);
    int delay = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        delay = m_retryDelayMs;
    }
    // The timer belongs to this object, so it never fires after the task is deleted; retry itself
    // checks for an end meanwhile.
    QTimer::singleShot(delay, this, &FileServerTask::retry);
    return true;
}

void FileServerTask::retry()
{
    if (m_finished)
        return;
    if (canceled()) {
        qWarning("[file server task] stop retrying because task is cancelled");
        fail(TaskError::Canceled, tr("task cancelled"));
        return;
    }
    qDebug("[file server task] now retry the file server task for the %d time", m_retryCount);
    // The failed reply is dropped here rather than at the failure, so it stays readable until the
    // retry.
    dropReply();
    emit retried(m_retryCount);
    // start runs the scheme check and prepare again before sending; the task is already on its
    // thread, so it does not move.
    start();
}

void FileServerTask::doAbort()
{
    // The shared manager is being destroyed (a reset), and Qt deleted its
    // replies before this signal, without a finished signal: a task whose
    // reply went with it ends as an aborted exchange would, as a network
    // failure (retried where allowed). A reply still here belongs to a
    // newer manager.
    if (m_finished || m_reply || !m_awaitingReply)
        return;
    m_awaitingReply = false;
    qWarning("aborting FileServerTask %s on network error", qUtf8Printable(logSafeUrl(url())));
    if (canceled()) {
        fail(TaskError::Canceled, tr("task cancelled"));
        return;
    }
    // Routed through onNetworkFailure, so it counts as a network failure and may be retried.
    onNetworkFailure(QNetworkReply::OperationCanceledError, tr("Operation canceled"));
}

void FileServerTask::setError(TaskError error, const QString &text)
{
    qWarning("[file server task] error: %s", qUtf8Printable(text));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_error = error;
    m_errorString = text;
}

void FileServerTask::setHttpError(int status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_error = TaskError::NetworkError;
    m_httpErrorCode = status;
    // Sets the kind, code and text but leaves the failed file name alone; 443 and 520 both give
    // the quota text.
    m_errorString = httpErrorText(status);
}

void FileServerTask::setFailedFileName(const QString &name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failedFileName = name;
}

void FileServerTask::setUrl(const QUrl &url)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_url = url;
    // The body origin moves with the new link, so a body may follow redirects within that link's
    // origin.
    m_bodyOrigin = url;
}

void FileServerTask::takeErrorFrom(const FileServerTask &other)
{
    // The other task's values are read through its own accessors before this lock is taken, so the
    // two locks are never held together, which would deadlock when other is this task.
    const TaskError error = other.error();
    const QString text = other.errorString();
    const int code = other.httpErrorCode();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_error = error;
    m_errorString = text;
    m_httpErrorCode = code;
}

void FileServerTask::finishWithError()
{
    finish(false);
}

void FileServerTask::fail(TaskError error, const QString &text)
{
    setError(error, text);
    finish(false);
}

void FileServerTask::succeed()
{
    finish(true);
}

void FileServerTask::finish(bool success)
{
    // A second finish, such as a cancel after a success, is ignored and the first result stands.
    if (m_finished)
        return;
    m_finished = true;
    // oid() is called before the lock is taken, then stored under it, so resultOid on another
    // thread sees it once finished arrives.
    const QString result = oid();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_resultOid = result;
    }
    // Emitted outside the lock: slots connected directly on this thread may call accessors that
    // take it.
    emit finished(success);
}
