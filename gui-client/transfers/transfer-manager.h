/*
 * TransferManager: the queue of the cloud file browser's downloads. Every
 * download of a server file, into the file cache or to a place the user
 * chose, is made through it, so that one runs at a time, the others wait in
 * the order asked for, and asking again for a download that runs or waits
 * gives the existing one.
 *
 *     FileDownloadTask *task = transfers->addDownloadTask(
 *             account, repoId, "/docs/a.txt", localPath, false);
 *     connect(task, &FileNetworkTask::finished, ...);   // after the return
 *     ...
 *     transfers->cancelDownloadTask(task);    // that one
 *     transfers->cancelAllDownloadTasks();    // sign-out
 *
 * A request joins an existing download only when it asks for the same
 * thing: the same library and path (compared exactly), the same local path
 * and the same save-as flag. A save-as of a file that is being cached is
 * its own download, so the file reaches the place the user chose. The
 * look-ups by library and path see every download of that file
 * (getDownloadTasks) or the first of them, the running one first
 * (getDownloadTask, cancelDownload). Cancelling never reaches another
 * download of the same file: whoever follows one download cancels it by
 * the task.
 *
 * The manager owns no task: each deletes itself after `finished` unless its
 * owner turned that off (the manager forgets a task that is deleted while
 * it waits). A download that ends, whether it succeeded, failed or was
 * cancelled, lets the next one start. Dropped downloads (cancelAllDownloadTasks)
 * report finished(false) with Canceled, and none of them starts.
 *
 * The application root makes the client's one queue and hands it to the
 * data manager, the browser windows and the watcher of cached copies,
 * which all share it. GUI thread.
 */
#ifndef TV_CLIENT_TRANSFER_MANAGER_H
#define TV_CLIENT_TRANSFER_MANAGER_H

#include "account.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>

class FileDownloadTask;

class TransferManager : public QObject
{
    Q_OBJECT

public:
    explicit TransferManager(QObject *parent = nullptr);
    ~TransferManager() override;

    // The download of (repoId, path) to `localPath` with that save-as flag:
    // the one that runs or waits, else a new one, started at once when none
    // runs (before this returns), else queued.
    FileDownloadTask *addDownloadTask(const Account &account, const QString &repoId,
                                      const QString &path, const QString &localPath, bool isSaveAs);
    // The running or first waiting download of that file; null when none.
    FileDownloadTask *getDownloadTask(const QString &repoId, const QString &path);
    // The downloads of that library whose file lies directly in `parentDir`
    // ("/" for the top), the running one first, then in queue order.
    QList<FileDownloadTask *> getDownloadTasks(const QString &repoId, const QString &parentDir);
    // Cancels the download getDownloadTask gives for that file (it reports
    // Canceled), and no other; a running one is replaced by the next
    // waiting one before this returns.
    void cancelDownload(const QString &repoId, const QString &path);
    // Cancels `task` when it runs or waits here; nothing otherwise.
    void cancelDownloadTask(FileDownloadTask *task);
    // Ends all downloads: none runs afterwards, none that waited has
    // started, and each reports Canceled.
    void cancelAllDownloadTasks();

    // The running download; null when none.
    FileDownloadTask *currentTask() const;
    // The waiting downloads in order.
    QList<FileDownloadTask *> pendingTasks() const;

private slots:
    void onDownloadTaskFinished(bool success);

private:
    void startTask(FileDownloadTask *task);
    void startNext();
    QList<FileDownloadTask *> allTasks() const;

    QPointer<FileDownloadTask> m_current;
    QQueue<QPointer<FileDownloadTask>> m_pending;
};

#endif
