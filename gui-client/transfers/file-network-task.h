/*
 * FileNetworkTask: one file transfer of the cloud file browser, as the GUI
 * thread sees it. It asks the web API for a one-time transfer link (a
 * download, upload or update link), hands the link to a FileServerTask that
 * runs the exchange on the transfer thread, relays its progress, name and
 * retry notices, takes over its result, and emits `finished` once.
 *
 *     auto *task = new FileDownloadTask(account, repoId, path, localPath, false);
 *     connect(task, &FileNetworkTask::finished, this, ...);   // at least this
 *     connect(task, &FileNetworkTask::progressUpdate, this, ...);
 *     task->setAutoDelete(false);   // optional: keep it after the end
 *     task->start();
 *     ...
 *     task->cancel();               // any moment: finished(false) at once
 *
 * With auto delete (the default) the task deletes itself (deleteLater) once
 * the slots connected to `finished` have run. The error kind, text and HTTP
 * code mean something after finished(false): a failed link request is
 * NetworkError with ApiError::toString (and the status of an HTTP error), a
 * cancel is Canceled with "Operation canceled", a failed exchange gives the
 * server task's own. After `finished` nothing the link request or the
 * server task reports has any effect.
 *
 * Subclasses supply type, createGetLinkRequest (stores the request in
 * m_linkRequest) and createFileServerTask (stores the server task in
 * m_serverTask, parentless); the server task's `start` moves it to the
 * transfer thread (transfer-thread.h). GUI thread.
 */
#ifndef TV_CLIENT_FILE_NETWORK_TASK_H
#define TV_CLIENT_FILE_NETWORK_TASK_H

#include "account.h"
#include "task-error.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class ApiError;
class FileServerTask;
class LumivarApiRequest;
class QThread;

class FileNetworkTask : public QObject
{
    Q_OBJECT

public:
    enum TaskType {
        Upload = 0,
        Download = 1,
    };

    struct Progress
    {
        qint64 transferred = 0;
        qint64 total = 0;
        // "pending" while the total is unknown (below 1), else the whole
        // percentage, truncated ("25%").
        QString toString() const;
    };

    // `path`: the file inside the library for a download, the destination
    // folder for an upload; `localPath`: the local file or folder.
    FileNetworkTask(const Account &account, const QString &repoId, const QString &path,
                    const QString &localPath);
    ~FileNetworkTask() override;

    virtual TaskType type() const = 0;
    const Account &account() const { return m_account; }
    const QString &repoId() const { return m_repoId; }
    const QString &path() const { return m_path; }
    const QString &localFilePath() const { return m_localPath; }
    bool canceled() const { return m_canceled; }
    bool isFinished() const { return m_finished; }
    TaskError error() const { return m_error; }
    const QString &errorString() const { return m_errorString; }
    int httpErrorCode() const { return m_httpErrorCode; }
    const QString &failedFileName() const { return m_failedFileName; }
    const QString &oid() const { return m_oid; }
    const QUrl &url() const { return m_url; }
    const Progress &progress() const { return m_progress; }

    void setAutoDelete(bool autoDelete) { m_autoDelete = autoDelete; }

    // The transfer thread (transfer-thread.h).
    static QThread *workerThread();

signals:
    // Emitted as bytes move; `total` is -1 or 0 while unknown.
    void progressUpdate(qint64 transferred, qint64 total);
    // Emitted when a multi-file upload moves to its next file.
    void nameUpdate(const QString &name);
    // Emitted once, when the task has ended.
    void finished(bool success);
    // Emitted when the exchange is retried, with the number of retries.
    void retried(int count);

public slots:
    // Requests the link.
    virtual void start();
    // Ends the task now with Canceled; the exchange is cancelled on its
    // thread.
    virtual void cancel();

protected slots:
    void onFileServerTaskProgressUpdate(qint64 transferred, qint64 total);
    void onFileServerTaskNameUpdate(const QString &name);
    virtual void onLinkGet(const QString &link);
    virtual void onGetLinkFailed(const ApiError &error);
    virtual void startFileServerTask(const QString &link);
    void onFileServerTaskFinished(bool success);
    // Emits finished once; schedules the deletion with auto delete.
    virtual void onFinished(bool success);

protected:
    virtual void createGetLinkRequest() = 0;
    virtual void createFileServerTask(const QString &link) = 0;
    // Connects the signals of the server task just made; runs before its
    // start. Overrides connect more and call this.
    virtual void connectFileServerTask();
    // A failure of the task's own (before or after the exchange); the
    // caller then ends it with onFinished(false).
    void setTaskError(TaskError error, const QString &text, int httpErrorCode);

    QPointer<FileServerTask> m_serverTask;
    QPointer<LumivarApiRequest> m_linkRequest;

private:
    Account m_account;
    QString m_repoId;
    QString m_path;
    QString m_localPath;
    QString m_failedFileName;
    QString m_oid;
    QUrl m_url;
    TaskError m_error = TaskError::NoError;
    QString m_errorString;
    int m_httpErrorCode = 0;
    bool m_canceled = false;
    bool m_finished = false;
    Progress m_progress;
    bool m_autoDelete = true;
};

#endif
