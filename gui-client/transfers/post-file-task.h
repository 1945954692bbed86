/*
 * PostFileTask: one multipart/form-data POST of a file, or of one range of
 * it, to the file server's upload or update link. ReliablePostFileTask makes
 * one per attempt and per chunk; the log upload uses the whole-file form on
 * its own:
 *
 *     QFile file(path);                       // opened for reading
 *     auto *post = new PostFileTask(link, "/", path, &file, name, QString(), file.size());
 *     connect(post, &FileServerTask::finished, ...);      // queued
 *     post->start();                          // runs on the transfer thread
 *
 * The body: "parent_dir" (a new file) or "target_file" (parent and name
 * joined, an update), "relative_path" when there is one, then "file" with
 * its bytes as application/octet-stream. The boundary is "_.Lumivar._" and
 * a fresh braced UUID per post. The file part's name is sent as UTF-8 with
 * the three characters a quoted header value cannot hold raw written as a
 * form would write them: '"' as %22, CR as %0D, LF as %0A.
 *
 * Chunk mode (a chunk size above 0) posts only [offset, offset + chunk) and
 * adds "Content-Range: bytes FIRST-LAST/SIZE" and "Content-Disposition:
 * attachment; filename=\"NAME\"" (NAME percent-encoded as UTF-8). A chunk is
 * read into memory (at most one chunk, 1 MiB) when the post is built; a
 * range that cannot be read whole fails with FileError "Failed to read file
 * content" and nothing is sent.
 *
 * The file: the task keeps a descriptor of its own on the file it was given
 * (the caller may close or drop its QFile at any moment), and a whole-file
 * body reads through yet another one that belongs to the request's body,
 * which lives as long as the network reply does. Cancelling mid-post, or
 * deleting the task, therefore never leaves a post reading a closed file.
 *
 * The result (oid) is the reply body as UTF-8: for a whole file or the last
 * chunk, the server's id of the stored file. A post is never retried; the
 * caller decides. Transfer time-out 10 hours.
 */
#ifndef TV_CLIENT_POST_FILE_TASK_H
#define TV_CLIENT_POST_FILE_TASK_H

#include "file-server-task.h"

class QFile;

class PostFileTask : public FileServerTask
{
    Q_OBJECT

public:
    // A whole file (chunkSize 0) or one range of it (chunkSize > 0), as a
    // new file (`useUpload`) or as an update of parentDir/name.
    PostFileTask(const QUrl &url, const QString &parentDir, const QString &localPath, QFile *file,
                 const QString &name, bool useUpload, qint64 fileSize, qint64 offset,
                 int chunkSize);
    // A whole new file, sent with `relativePath` (folder uploads).
    PostFileTask(const QUrl &url, const QString &parentDir, const QString &localPath, QFile *file,
                 const QString &name, const QString &relativePath, qint64 fileSize);
    ~PostFileTask() override;

    // The file part's filename as it goes into the part's header.
    static QByteArray escapedPartFileName(const QString &name);

protected:
    QString oid() const override;
    bool prepare() override;
    void sendRequest() override;
    void onHttpRequestFinished() override;
    bool sendsBody() const override;

private slots:
    void onUploadProgress(qint64 sent, qint64 total);

private:
    QString m_parentDir;
    // Our own descriptor of the file (-1 when none could be had).
    int m_fd = -1;
    QString m_name;
    bool m_useUpload = true;
    QString m_relativePath;
    qint64 m_fileSize = 0;
    qint64 m_offset = 0;
    int m_chunkSize = 0;
    QString m_oid;
};

#endif
