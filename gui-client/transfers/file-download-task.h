/*
 * FileDownloadTask: the download of one server file to a local path, into
 * the file cache (the user opened the file) or to a place the user chose
 * (save as). It asks the web API for the file's download link
 * (GetFileDownloadLinkRequest), keeps the file id that comes with it, and
 * runs a GetFileTask on the link (get-file-task.h has what lands on disk
 * and the failures).
 *
 *     auto *task = new FileDownloadTask(account, repoId, "/docs/a.txt", localPath, false);
 *     connect(task, &FileNetworkTask::finished, ...);
 *     task->start();
 *
 * The temporary file goes to "fcachetmp" in the data folder
 * (applicationContext()). `localPath` is the caller's: a path made from a
 * name the server sent must come from joinInsideFolder
 * (path-containment.h); an empty one, which that gives for a refused name,
 * fails the download without writing anything. GUI thread.
 */
#ifndef TV_CLIENT_FILE_DOWNLOAD_TASK_H
#define TV_CLIENT_FILE_DOWNLOAD_TASK_H

#include "file-network-task.h"

class FileDownloadTask : public FileNetworkTask
{
    Q_OBJECT

public:
    FileDownloadTask(const Account &account, const QString &repoId, const QString &path,
                     const QString &localPath, bool isSaveAs);

    TaskType type() const override { return Download; }
    // The server's id of the file version the link reads ("oid" of the link
    // reply); empty until the link came or when the reply had none.
    const QString &fileId() const { return m_fileId; }
    bool isSaveAs() const { return m_isSaveAs; }
    // The local file as it was when the download was asked for (its
    // modification time in ms since the epoch, and size): it is replaced
    // only as it was, and a file changed since (the user saved an edit
    // meanwhile) is kept, failing the download (get-file-task.h). The first
    // call holds; it must come before the link arrives (right after start
    // does).
    void keepTargetChangedSince(qint64 mtimeMs, qint64 size);
    // After a success: the local file's modification time (ms since the
    // epoch) and size as the download put it in place, which a save by the
    // user right after (before `finished` reached the GUI thread) does not
    // change; -1 otherwise.
    qint64 placedMtimeMs() const { return m_placedMtimeMs; }
    qint64 placedSize() const { return m_placedSize; }

    // The folder of the temporary files below a data folder.
    static QString temporaryFolder(const QString &dataDir);

protected slots:
    void onLinkGet(const QString &link) override;

protected:
    void createGetLinkRequest() override;
    void createFileServerTask(const QString &link) override;
    void onFinished(bool success) override;

private:
    bool m_isSaveAs;
    QString m_fileId;
    bool m_targetStamped = false;
    qint64 m_targetMtimeMs = 0;
    qint64 m_targetSize = 0;
    qint64 m_placedMtimeMs = -1;
    qint64 m_placedSize = -1;
};

#endif
