/*
 * GetFileTask: the download of one file from the file server's link into a
 * local path, the inner task of FileDownloadTask.
 *
 * The body is written to a temporary file "lumv-XXXXXX" in the given
 * temporary folder ("fcachetmp" in the data folder) and moved over the
 * target only once all of it has arrived: the bytes written must be every
 * byte received, and as many as the reply's Content-Length (when the body
 * is not compressed). Only then is the file flushed to the disk and renamed
 * over the target in one step, so that a reader sees the old file or the new
 * one, and a failed or cancelled download leaves the old version in place
 * (a target on another file system is first copied beside itself, then
 * renamed the same way). Missing parent folders of the target are made. A
 * read-only target is kept ("Failed to remove the older version of the
 * downloaded file"). A target that is to be replaced only as it was
 * (keepTargetChangedSince: the user's cached copy when its download was
 * asked for) and is found with another modification time or size (an edit
 * saved meanwhile) is kept too. The temporary file goes with the task when
 * the download did not complete. The file's modification time and size as
 * it was put in place are kept (placedMtimeMs, placedSize): a later change
 * of the target is someone else's.
 *
 * Failures, all FileError but the exchange's own (file-server-task.h):
 *   temporary folder cannot be made     "Failed to create folders"
 *   temporary file cannot be opened     "Failed to create temporary files"
 *   writing received data fails         "Failed to write file to disk"
 *   the body is shorter or longer than announced (NetworkError)
 *                                       "The download was incomplete"
 *   target's folder cannot be made      "Invalid characters in file path"
 *                                       (a component holds a character
 *                                       Windows refuses) or "Failed to write
 *                                       file to disk"
 *   read-only target                    "Failed to remove the older version
 *                                       of the downloaded file"
 *   target changed since it was stamped "The local copy was edited during
 *                                       the download"
 *   the move over the target fails      "Invalid characters in file path"
 *                                       or "Failed to move file"
 *   no local path (a place the caller refused)
 *                                       "Invalid characters in file path"
 *
 * A download is never retried. Runs on the transfer thread.
 */
#ifndef TV_CLIENT_GET_FILE_TASK_H
#define TV_CLIENT_GET_FILE_TASK_H

#include "file-server-task.h"

#include <mutex>

class QTemporaryFile;
struct stat;

class GetFileTask : public FileServerTask
{
    Q_OBJECT

public:
    // `url`: the download link; `localPath`: the target; `tempFolder`: the
    // folder for the temporary file (made when missing).
    GetFileTask(const QUrl &url, const QString &localPath, const QString &tempFolder);
    ~GetFileTask() override;

    // The target may be replaced only while it has this modification time
    // (ms since the epoch) and size; a missing target is written. Before
    // start.
    void keepTargetChangedSince(qint64 mtimeMs, qint64 size);

    // After a success: the downloaded file's modification time (ms since
    // the epoch) and size as it was put in place; -1 before. Any thread.
    qint64 placedMtimeMs() const;
    qint64 placedSize() const;

protected slots:
    void httpReadyRead();
    void onDownloadProgress(qint64 received, qint64 total);

protected:
    bool prepare() override;
    void sendRequest() override;
    void onHttpRequestFinished() override;

private:
    bool writeReceived(QNetworkReply *reply);
    // Moves the complete temporary file over the target; the failure's text
    // when it could not.
    QString moveOverTarget(const QString &target);
    void discardTempFile();
    // Keeps `placed`, the status of the file being put in place.
    void notePlaced(const struct stat &placed);

    QString m_tempFolder;
    QTemporaryFile *m_tempFile = nullptr;
    qint64 m_written = 0;
    bool m_targetStamped = false;
    qint64 m_targetMtimeMs = 0;
    qint64 m_targetSize = 0;
    // Read from the GUI thread once the end is reported.
    mutable std::mutex m_placedMutex;
    qint64 m_placedMtimeMs = -1;
    qint64 m_placedSize = -1;
};

#endif
