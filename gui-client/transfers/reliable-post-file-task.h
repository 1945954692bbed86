/*
 * ReliablePostFileTask: the upload of one local file as a whole. It opens
 * the file, posts it in one PostFileTask or, above 100 MiB, in 1 MiB
 * chunks, asks the server where an interrupted upload stopped and resumes
 * there, retries failed posts and decides how a failure is reported.
 *
 *     auto *task = new ReliablePostFileTask(account, repoId, link, "/docs", localPath,
 *                                           name, true, true);
 *     connect(task, &FileServerTask::finished, ...);
 *     connect(task, &FileServerTask::oneFileFailed, ...);   // then continueWithFailedFile
 *     task->start();
 *
 * It runs on the thread that made it (the GUI thread), and so does its
 * uploaded-bytes question (GetFileUploadedBytesRequest); each post is moved
 * to the transfer thread.
 *
 * Chunks: a new file (not an update, not part of a folder upload) larger
 * than the threshold (104857600 bytes; exactly that goes whole) goes in
 * chunks of 1048576 bytes. Before the first chunk the server is asked how
 * many bytes it holds: the upload resumes there, starts over when the
 * answer lies past the file's size, ends at once without sending anything
 * when the server holds every byte, and goes whole when the server cannot
 * resume or the question fails.
 *
 * A file that changes (size, modification time, or another file at its
 * path) between chunks or between attempts is uploaded again from its
 * first byte with its new content, at most 5 times; then the upload fails
 * with FileError "The file kept changing while it was uploaded".
 *
 * Failures:
 *   - the file is missing or unreadable: FileError "File does not exist" at
 *     once;
 *   - HTTP 442 and 443: at once, no retry, no question;
 *   - HTTP 400 (a request the server will not take, whatever is sent again)
 *     and 409 (the file changed on the server after the update's head): no
 *     retry;
 *   - any other failure of a post (network, HTTP status, redirects): retried
 *     10000 ms later, at most 3 times over the whole file (a chunked upload
 *     asks the server again where to resume);
 *   - then, with `reportFailedFile`, oneFileFailed(name, true) and a wait
 *     for continueWithFailedFile: retry starts the file again (on the new
 *     link when one is given), no retry ends it with finished(false);
 *     without, finished(false).
 * Cancel ends it with Canceled at once and cancels the running post.
 */
#ifndef TV_CLIENT_RELIABLE_POST_FILE_TASK_H
#define TV_CLIENT_RELIABLE_POST_FILE_TASK_H

#include "account.h"
#include "file-server-task.h"

#include <QPointer>

class ApiError;
class GetFileUploadedBytesRequest;
class PostFileTask;
class QFile;

class ReliablePostFileTask : public FileServerTask
{
    Q_OBJECT

public:
    static constexpr qint64 kChunkThreshold = 104857600;
    static constexpr int kChunkSize = 1048576;
    static constexpr int kMaxRestarts = 5;

    // One file into `parentDir` of the library under `name`: a new file
    // (`useUpload`) or a new version of an existing one.
    ReliablePostFileTask(const Account &account, const QString &repoId, const QUrl &url,
                         const QString &parentDir, const QString &localPath, const QString &name,
                         bool useUpload, bool reportFailedFile);
    // One file of a folder upload: whole, with its relative path, a failure
    // always ends it.
    ReliablePostFileTask(const QUrl &url, const QString &parentDir, const QString &localPath,
                         const QString &name, const QString &relativePath);
    ~ReliablePostFileTask() override;

    // Tests use smaller chunks (the threshold and the chunk size).
    void setChunking(qint64 threshold, int chunkSize);

    void continueWithFailedFile(bool retry, const QString &link) override;

public slots:
    void cancel() override;

protected:
    QString oid() const override;
    bool prepare() override;
    bool retryEnabled() const override { return true; }
    void sendRequest() override;
    void onHttpRequestFinished() override { }
    bool runsOnTransferThread() const override { return false; }

private slots:
    void onGetFileUploadedBytesSuccess(bool supported, qulonglong uploadedBytes);
    void onGetFileUploadedBytesFailed(const ApiError &error);
    void onPostFileTaskFinished(bool result);
    void onPostFileTaskProgressUpdate(qint64 done, qint64 total);

private:
    // What tells one version of the file from another.
    struct Stamp
    {
        qint64 size = -1;
        qint64 mtimeNs = 0;
        quint64 device = 0;
        quint64 inode = 0;
        bool operator==(const Stamp &o) const
        {
            return size == o.size && mtimeNs == o.mtimeNs && device == o.device && inode == o.inode;
        }
        bool operator!=(const Stamp &o) const { return !(*this == o); }
    };
    static bool stampOfPath(const QString &path, Stamp *stamp);

    bool chunkedUploadInUse() const;
    void startPost();
    // The file changed: start it again from its first byte.
    void restartChangedFile();
    void dropPostTask();

    Account m_account;
    QString m_repoId;
    bool m_inFolderUpload = false;
    QString m_parentDir;
    QFile *m_file = nullptr;
    QString m_name;
    bool m_useUpload = true;
    QString m_relativePath;
    qint64 m_uploaded = 0;
    qint64 m_fileSize = 0;
    bool m_chunkingAllowed = false;
    qint64 m_offset = 0;
    int m_chunkSize = 0;
    QPointer<PostFileTask> m_postTask;
    QPointer<GetFileUploadedBytesRequest> m_uploadedBytesRequest;
    bool m_reportFailedFile = false;

    qint64 m_chunkThreshold = kChunkThreshold;
    int m_chunkBytes = kChunkSize;
    // The version of the file the current upload sends.
    Stamp m_stamp;
    bool m_haveStamp = false;
    // The next attempt starts from the first byte whatever the server holds.
    bool m_fromFirstByte = false;
    int m_restarts = 0;
    bool m_waitingForUser = false;
};

#endif
