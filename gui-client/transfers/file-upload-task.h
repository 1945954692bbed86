/*
 * The uploads of the cloud file browser, as the GUI thread sees them. Each
 * asks the web API for the library's upload link (new files) or update link
 * (new versions) of the destination folder and runs the upload on it:
 *
 *   FileUploadTask           one local file, through a ReliablePostFileTask
 *                            (resumable chunks above 100 MiB);
 *   FileUploadMultipleTask   several files of one local folder, through a
 *                            PostFilesTask;
 *   FileUploadDirectoryTask  a local folder tree: its files through a
 *                            PostFilesTask with their relative paths, then
 *                            the folders no file made, one request each.
 *
 *     auto *task = new FileUploadTask(account, repoId, "/docs", localFile,
 *                                     QString(), name, true, true);
 *     connect(task, &FileNetworkTask::finished, ...);
 *     connect(task, &FileUploadTask::oneFileFailed, ...);  // ask, then:
 *     task->continueWithFailedFile(retry);
 *     task->start();
 *
 * A failed file (after the automatic retries) is put to the user with
 * oneFileFailed(name, single) when the task asks on failure (the default):
 * `single` is true for a one-file upload, which can be retried or abandoned
 * (cancel), false inside a multi-file one, which can also skip the file.
 * continueWithFailedFile fetches a new link first and hands the answer and
 * the link to the running upload. Without asking, a failed file ends the
 * task with finished(false).
 *
 * An update with a known head commit posts to the update link with the
 * query "head" = the commit, so that the server refuses to replace a
 * version the user never saw. A folder upload refuses the root folder, the
 * home folder and every folder that holds it (FileError, before any
 * request, reported after `start` has returned).
 *
 * The multi-file uploads read the disk (the folder tree, the files' sizes)
 * on the thread pool once the link has come (upload-scan.h): the thread
 * that runs them, the GUI thread, never waits for a large tree. GUI thread.
 */
#ifndef TV_CLIENT_FILE_UPLOAD_TASK_H
#define TV_CLIENT_FILE_UPLOAD_TASK_H

#include "file-network-task.h"
#include "upload-scan.h"

#include <QQueue>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class CreateDirectoryRequest;

class FileUploadTask : public FileNetworkTask
{
    Q_OBJECT

public:
    // One file `localPath` into `parentDir` under `name`. `useUpload`: a new
    // file; else a new version of parentDir/name, after `commitId` (may be
    // empty). `askOnFailure`: a failed file is put to the user.
    FileUploadTask(const Account &account, const QString &repoId, const QString &parentDir,
                   const QString &localPath, const QString &commitId, const QString &name,
                   bool useUpload, bool askOnFailure);
    // The same upload again, unstarted, without the commit id (a failed
    // upload started anew).
    FileUploadTask(const FileUploadTask &other);
    ~FileUploadTask() override;

    TaskType type() const override { return Upload; }
    const QString &name() const { return m_name; }
    bool useUpload() const { return m_useUpload; }
    const QString &commitId() const { return m_commitId; }
    bool askOnFailure() const { return m_askOnFailure; }
    // Before start.
    void setAskOnFailure(bool ask) { m_askOnFailure = ask; }

    // The user's answer to oneFileFailed: retry the file, or not (skip it in
    // a multi-file upload, give up a single one).
    virtual void continueWithFailedFile(bool retry);

public slots:
    // Gives up the folder walk, under way or still to come: the files found
    // so far are sent. Whoever builds the task connects it to the
    // application's quit, since the walk runs on Qt's global pool, which
    // the application waits for on its way out.
    void stopScan();

signals:
    // Emitted when a file failed after its retries; the task waits for
    // continueWithFailedFile (or cancel).
    void oneFileFailed(const QString &filename, bool single_file);

protected slots:
    virtual void onOneFileFailed(const QString &filename, bool single_file);
    void onLinkGetAgain(const QString &link);
    void onFinished(bool success) override;

protected:
    void createGetLinkRequest() override;
    void createFileServerTask(const QString &link) override;
    void connectFileServerTask() override;
    // The link as the posts use it (the head commit of an update added).
    QString uploadTarget(const QString &link) const;
    // Runs `scan` on the thread pool, keeps its result in m_scan and then
    // starts the server task on `link`; nothing once the task has ended.
    void scanThenStart(const QString &link,
                       std::function<UploadScan(const std::atomic_bool &stop)> scan);

    UploadScan m_scan;

private:
    QString m_name;
    bool m_useUpload;
    bool m_askOnFailure;
    bool m_retryAnswer = false;
    // Whether the last failed file was the only one of the upload.
    bool m_singleFile = true;
    QString m_commitId;
    // Set when the task ends or at stopScan: a scan still running gives up.
    std::shared_ptr<std::atomic_bool> m_stopScan = std::make_shared<std::atomic_bool>(false);
};

class FileUploadMultipleTask : public FileUploadTask
{
    Q_OBJECT

public:
    // `names`: files directly in `sourceDir`.
    FileUploadMultipleTask(const Account &account, const QString &repoId, const QString &parentDir,
                           const QString &sourceDir, const QStringList &names, bool useUpload);

    const QStringList &names() const { return m_names; }
    // The names that arrived, in order (empty before the link came).
    QStringList successfulFiles() const;

protected slots:
    void startFileServerTask(const QString &link) override;

protected:
    void createFileServerTask(const QString &link) override;

private:
    QStringList m_names;
};

class FileUploadDirectoryTask : public FileUploadTask
{
    Q_OBJECT

public:
    // The folder `sourceDir` into `parentDir`, arriving as `name`.
    FileUploadDirectoryTask(const Account &account, const QString &repoId, const QString &parentDir,
                            const QString &sourceDir, const QString &name);
    ~FileUploadDirectoryTask() override;

    // Why `folder` may not be uploaded (the root folder, the home folder or
    // a folder holding it); empty when it may.
    static QString refusalOf(const QString &folder);
    // The folders of the tree (paths relative to the source folder), as the
    // walk found them; empty before the link came.
    const QStringList &walkedFolders() const { return m_walkedFolders; }

public slots:
    void start() override;

protected slots:
    void startFileServerTask(const QString &link) override;
    void onFinished(bool success) override;
    void nextEmptyFolder();
    void onCreateDirFailed(const ApiError &error);

protected:
    void createFileServerTask(const QString &link) override;

private:
    QQueue<QString> m_emptyFolders;
    QStringList m_walkedFolders;
    CreateDirectoryRequest *m_createDirRequest = nullptr;
};

#endif
