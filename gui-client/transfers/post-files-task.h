/*
 * PostFilesTask: uploads a list of local files of one folder into one
 * library folder, one after another, through one ReliablePostFileTask per
 * file (whole files, each with its relative path when asked for). The inner
 * task of the multi-file and folder uploads.
 *
 *     auto *task = new PostFilesTask(link, "/docs", "/home/ann/photos",
 *                                    {"a.jpg", "trip/b.jpg"}, true);
 *     connect(task, &FileServerTask::oneFileFailed, ...);   // retry or skip
 *     task->start();
 *
 * `names` are paths relative to the source folder. With `useRelativePath`
 * each file goes with relative_path = the source folder's name joined with
 * the file's sub-folder ("photos/" for a file at the top), so the server
 * makes the folders.
 *
 * Progress: every file counts as its size plus 1024 bytes (a missing file
 * as 1024); progressUpdate(done, total) comes every 100 ms while a file
 * runs, nameUpdate(name) when a file starts. A failed file (after its own
 * retries) is put to the user with oneFileFailed(name, false) and waits for
 * continueWithFailedFile: retry sends that file again, no retry skips it;
 * a new link given there is used for the rest. HTTP 442 (the file exceeds
 * the size limit) ends the whole upload at once. uploadedNames lists the
 * files that arrived, in order. Cancel stops the current file and starts
 * no other.
 *
 * Lives on the thread that made it (the GUI thread).
 */
#ifndef TV_CLIENT_POST_FILES_TASK_H
#define TV_CLIENT_POST_FILES_TASK_H

#include "file-server-task.h"

#include <QList>
#include <QPointer>
#include <QStringList>

class QTimer;
class ReliablePostFileTask;

class PostFilesTask : public FileServerTask
{
    Q_OBJECT

public:
    PostFilesTask(const QUrl &url, const QString &parentDir, const QString &localPath,
                  const QStringList &names, bool useRelativePath);
    ~PostFilesTask() override;

    // The folder part of a relative path ("" for a name at the top).
    static QString folderOf(const QString &relativePath);

    // The sizes of the files, one per name, read before (away from this
    // thread); without them `start` reads them itself.
    void setFileSizes(const QList<qint64> &sizes) { m_knownSizes = sizes; }

    const QStringList &uploadedNames() const { return m_uploadedNames; }
    // The post of the file being sent; null between files.
    ReliablePostFileTask *currentTask() const { return m_currentTask.data(); }

    void continueWithFailedFile(bool retry, const QString &link) override;

public slots:
    void cancel() override;

protected:
    bool prepare() override;
    void sendRequest() override;
    void onHttpRequestFinished() override { }
    bool runsOnTransferThread() const override { return false; }

private slots:
    void onProgressUpdate();
    void onPostTaskProgressUpdate(qint64 done, qint64 total);
    void onPostTaskFinished(bool success);

private:
    void startNext(const QString &link);
    void dropCurrentTask();

    QString m_parentDir;
    QString m_folderName;
    QList<qint64> m_knownSizes;
    QList<qint64> m_fileSizes;
    QStringList m_names;
    QStringList m_uploadedNames;
    QString m_currentName;
    QPointer<ReliablePostFileTask> m_currentTask;
    int m_currentIndex = -1;
    qint64 m_currentBytes = 0;
    qint64 m_finishedBytes = 0;
    qint64 m_totalBytes = 0;
    QTimer *m_progressTimer;
    bool m_useRelativePath;
    bool m_waitingForUser = false;
};

#endif
