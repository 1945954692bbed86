/*
 * Keeps at most one download running (m_current) and a first-in, first-out queue of waiting ones
 * (m_pending). Both hold tasks through QPointer, so a task deleted elsewhere reads as null instead
 * of dangling. addDownloadTask either returns a matching task that already exists, or makes a new
 * one and starts or queues it. Each task's finished signal comes back to onDownloadTaskFinished,
 * which frees the running slot and starts the next live waiting task, or drops a waiting task from
 * the queue. Look-ups and cancels all go through allTasks: the running task first, then the queue
 * in order.
 */
#include "transfer-manager.h"

#include "file-download-task.h"
#include "paths.h"

TransferManager::TransferManager(QObject *parent) : QObject(parent) { }

TransferManager::~TransferManager() = default;

FileDownloadTask *TransferManager::currentTask() const
{
    return m_current.data();
}

QList<FileDownloadTask *> TransferManager::pendingTasks() const
{
    QList<FileDownloadTask *> tasks;
    // Null entries are tasks deleted while waiting. They stay in the queue until startNext
    // dequeues them, so every reader has to skip them.
    for (const QPointer<FileDownloadTask> &task : m_pending)
        if (task)
            tasks.append(task.data());
    return tasks;
}

QList<FileDownloadTask *> TransferManager::allTasks() const
{
    QList<FileDownloadTask *> tasks;
    if (m_current)
        tasks.append(m_current.data());
    return tasks + pendingTasks();
}

FileDownloadTask *TransferManager::addDownloadTask(const Account &account, const QString &repoId,
                                                   const QString &path, const QString &localPath,
                                                   bool isSaveAs)
{
    // All four fields must match. The same repo and path with isSaveAs true against false gives
    // two separate tasks.
    for (FileDownloadTask *task : allTasks())
        if (task->repoId() == repoId && task->path() == path && task->localFilePath() == localPath
            && task->isSaveAs() == isSaveAs)
            return task;

    auto *task = new FileDownloadTask(account, repoId, path, localPath, isSaveAs);
    // Connected before startTask, so a finish emitted during start() still reaches the manager.
    connect(task, &FileNetworkTask::finished, this, &TransferManager::onDownloadTaskFinished);
    if (m_current)
        m_pending.enqueue(task);
    else
        startTask(task);
    return task;
}

FileDownloadTask *TransferManager::getDownloadTask(const QString &repoId, const QString &path)
{
    qDebug("get download task repo_id is %s, path is %s", qUtf8Printable(repoId),
           qUtf8Printable(path));
    // The first match in allTasks wins, so a running download is found before any waiting one of
    // the same file.
    for (FileDownloadTask *task : allTasks())
        if (task->repoId() == repoId && task->path() == path)
            return task;
    return nullptr;
}

QList<FileDownloadTask *> TransferManager::getDownloadTasks(const QString &repoId,
                                                            const QString &parentDir)
{
    QList<FileDownloadTask *> tasks;
    for (FileDownloadTask *task : allTasks())
        if (task->repoId() == repoId && getParentPath(task->path()) == parentDir)
            tasks.append(task);
    return tasks;
}

void TransferManager::cancelDownload(const QString &repoId, const QString &path)
{
    if (FileDownloadTask *task = getDownloadTask(repoId, path))
        task->cancel();
}

void TransferManager::cancelDownloadTask(FileDownloadTask *task)
{
    // A task that has already finished, or was never added here, is left alone because it is not
    // in allTasks.
    if (task && allTasks().contains(task))
        task->cancel();
}

void TransferManager::cancelAllDownloadTasks()
{
    // Cleared first: each cancel reports its end at once, and the finish
    // step must find nothing to start.
    const QList<FileDownloadTask *> tasks = allTasks();
    m_current.clear();
    m_pending.clear();
    for (FileDownloadTask *task : tasks)
        task->cancel();
}

void TransferManager::startTask(FileDownloadTask *task)
{
    m_current = task;
    task->start();
}

void TransferManager::startNext()
{
    // Dead entries are dropped on the way. If the queue holds only those, it ends empty and
    // m_current stays null until the next addDownloadTask.
    while (!m_pending.isEmpty()) {
        const QPointer<FileDownloadTask> next = m_pending.dequeue();
        if (next) {
            startTask(next.data());
            return;
        }
    }
}

void TransferManager::onDownloadTaskFinished(bool)
{
    // This is null when the slot is called directly or by a sender that is not a FileDownloadTask;
    // then nothing changes.
    auto *task = qobject_cast<FileDownloadTask *>(sender());
    if (!task)
        return;
    // After cancelAllDownloadTasks, m_current is already cleared, so a dropped running task falls
    // through to removeOne. That finds nothing, and no task is started.
    if (task == m_current) {
        m_current.clear();
        startNext();
        return;
    }
    // A waiting task that finishes without having started, such as one cancelled in the queue,
    // leaves the queue here. Only the first matching entry is removed.
    m_pending.removeOne(task);
}
