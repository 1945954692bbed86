/*
 * FileServerTask: one HTTP exchange with the file server at a one-time
 * transfer link (a download, or an upload post). The base of GetFileTask and
 * the upload tasks; the outer FileNetworkTask makes one for the link it got
 * and takes over its result.
 *
 * It owns what every exchange shares: cancelling, the check of a server
 * certificate that TLS refused, redirects, retries and the error kinds.
 *
 *     auto *task = new GetFileTask(link, localPath, tempFolder);   // no parent
 *     connect(task, &FileServerTask::finished, ...);               // queued
 *     task->start();      // moves it to the transfer thread and runs it there
 *     ...
 *     task->cancel();     // any thread, at any moment
 *     task->deleteLater();
 *
 * Threads: a task that sends requests runs on the transfer thread
 * (transfer-thread.h), which is where its replies and the shared access
 * manager live. `start` called on another thread moves the (parentless) task
 * there first; `cancel` from another thread is handed to it. The accessors
 * below may be read from any thread: the task keeps them under a lock, so a
 * reader on the GUI thread that got `finished` sees the final values. A
 * subclass's virtual steps run on the task's thread only. The upload tasks
 * that only drive other tasks (a file's posts one after another, a list of
 * files) answer false to runsOnTransferThread and stay where they were made.
 *
 * The exchange (httpRequestFinished):
 *   - cancelled: Canceled, "task cancelled";
 *   - no HTTP answer, or an answer cut short (a 2xx with a network error):
 *     reported to the network status hook, retried where the subclass
 *     allows, else NetworkError with the reply's text;
 *   - a redirect: followed up to four times per task (the fifth fails with
 *     HTTP 500, "Internal Server Error"), resolved against the reply's URL,
 *     http and https only, never from https to http, and a body never goes
 *     to another origin (request-origin.h); a refused one fails;
 *   - 4xx or 5xx: retried where allowed (400 never), else NetworkError with
 *     the status and its text;
 *   - any other status but 2xx (a 3xx without a target, 304, 1xx) and an
 *     empty reply without a status fail with NetworkError and a text;
 *   - 2xx: the subclass's onHttpRequestFinished.
 * Retries (subclasses that enable them): at most 3 over the task's life,
 * each `retryDelay` (10000 ms) after the failure, starting again from
 * `prepare`. `finished` is emitted once; whatever comes after is ignored.
 *
 * TLS: the reply's errors go to the certificate trust hook's check
 * (exchange-hooks.h), which answers from the certificates the user accepted
 * without asking; anything but Ignore lets the reply fail. URLs reach the
 * log only through logSafeUrl: a transfer link is a capability.
 */
#ifndef TV_CLIENT_FILE_SERVER_TASK_H
#define TV_CLIENT_FILE_SERVER_TASK_H

#include "task-error.h"

#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <mutex>

class QNetworkAccessManager;

class FileServerTask : public QObject
{
    Q_OBJECT

public:
    // `url`: the transfer link; `localPath`: the local file (download
    // target, or the file or folder to upload).
    FileServerTask(const QUrl &url, const QString &localPath);
    ~FileServerTask() override;

    // The exchange's URL (after redirects, the last one).
    QUrl url() const;
    QString localPath() const;
    bool canceled() const;
    TaskError error() const;
    QString errorString() const;
    int httpErrorCode() const;
    QString failedFileName() const;
    // The result text as it stood when `finished` was emitted (oid()).
    QString resultOid() const;

    // The wait before a retry (10000 ms); tests shorten it.
    void setRetryDelay(int milliseconds);

    // What to do once the user answered oneFileFailed. Default: nothing.
    virtual void continueWithFailedFile(bool retry, const QString &link);

    // Asks for a fresh shared access manager (the network status detector,
    // after a network failure). Any thread.
    static void resetNetworkAccessManager();

signals:
    // Emitted as bytes move; `total` is -1 while unknown.
    void progressUpdate(qint64 transferred, qint64 total);
    // Emitted by multi-file uploads when the next file starts.
    void nameUpdate(const QString &name);
    // Emitted once, when the task has ended.
    void finished(bool success);
    // Emitted when a retry starts, with the number of retries so far.
    void retried(int count);
    // Emitted by uploads when one file failed; they wait for
    // continueWithFailedFile.
    void oneFileFailed(const QString &name, bool single);

public slots:
    // Prepares and sends (see above).
    void start();
    virtual void cancel();

protected slots:
    void onSslErrors(const QList<QSslError> &errors);
    void httpRequestFinished();
    void retry();
    void doAbort();

protected:
    // The result text (an upload's reply body); empty by default. Read on
    // the transfer thread when the task finishes.
    virtual QString oid() const;
    // The step before each send (the first and every retry): false when it
    // failed, after it called fail().
    virtual bool prepare() = 0;
    virtual bool retryEnabled() const;
    // Builds and sends the request through networkAccessManager() and hands
    // the reply to watchReply. Called again for each followed redirect.
    virtual void sendRequest() = 0;
    // A 2xx reply has finished (reply() holds it); ends with fail() or
    // succeed().
    virtual void onHttpRequestFinished() = 0;
    // Whether the request carries a body (which never follows a redirect to
    // another origin).
    virtual bool sendsBody() const;
    // Whether `start` moves the task to the transfer thread (true); a task
    // that sends nothing itself but runs other tasks stays on its thread.
    virtual bool runsOnTransferThread() const;

    // The transfer thread's access manager, for a request to url() (the
    // network policy is told of it first).
    QNetworkAccessManager *networkAccessManager();
    // Makes `reply` the current one and connects its sslErrors and finished.
    void watchReply(QNetworkReply *reply);
    QNetworkReply *reply() const { return m_reply.data(); }
    // Whether `finished` has been emitted.
    bool isFinished() const { return m_finished; }

    void setError(TaskError error, const QString &text);
    // NetworkError with `status` and its text.
    void setHttpError(int status);
    void setFailedFileName(const QString &name);
    // A new link for the exchanges from now on (a retry with a fresh link).
    void setUrl(const QUrl &url);
    // This task's error kind, text and HTTP code become those of `other`.
    void takeErrorFrom(const FileServerTask &other);
    // finished(false) with the error as it stands.
    void finishWithError();
    // setError, then finished(false).
    void fail(TaskError error, const QString &text);
    // finished(true).
    void succeed();
    // Schedules a retry when allowed; true when one was scheduled.
    bool maybeRetry();
    // Handles a redirect reply: true when it was one (followed or failed).
    bool handleHttpRedirect(QNetworkReply *reply);

private:
    void finish(bool success);
    void onNetworkFailure(QNetworkReply::NetworkError error, const QString &text);
    void dropReply();

    // Guards the fields that other threads read.
    mutable std::mutex m_mutex;
    QUrl m_url;
    QString m_localPath;
    QString m_failedFileName;
    QString m_resultOid;
    bool m_canceled = false;
    TaskError m_error = TaskError::NoError;
    QString m_errorString;
    int m_httpErrorCode = 0;
    int m_retryDelayMs = 10000;

    // Transfer thread only.
    QPointer<QNetworkReply> m_reply;
    // The origin that a body may go to (the link's, moved along an upgrade
    // to https).
    QUrl m_bodyOrigin;
    int m_redirectCount = 0;
    int m_retryCount = 0;
    bool m_finished = false;
    // A request was sent and its reply has not finished yet.
    bool m_awaitingReply = false;
};

#endif
