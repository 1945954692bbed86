/*
 * FileCache: the store of the files the file browser downloaded into the
 * local file cache, "autoupdate-cache.db" in the data folder (owner-only).
 *
 * One row per library and path (table FileCacheV2, whichever account wrote
 * it): the server version the cached copy holds (file id, the library's
 * head commit) and the copy's modification time (ms) and size when the row
 * was written, so that a copy the user edited can be told from one the
 * server has outdated.
 *
 *     FileCache cache;                  // the application root owns one
 *     cache.start();                    // the controller, before the daemon
 *     cache.saveCachedFileId(repoId, "/a.txt", sig, fileId, commitId, localPath);
 *     FileCache::CacheEntry entry;
 *     if (cache.getCacheEntry(repoId, "/a.txt", &entry)) ...
 *
 * start drops the tables of earlier versions (FileCache, FileCacheV1),
 * creates FileCacheV2 and adds its later column commit_id when missing
 * (older rows read it as empty). A database that cannot be opened is the
 * fatal error "failed to open file cache database"
 * (applicationContext()->exitWithError). Other failing statements are
 * logged by the SQLite helpers: lookups answer false or nothing, writes
 * answer false.
 *
 * Rows are removed by library and path, never by file id: files of equal
 * content share an id (every empty file has the same one). GUI thread only.
 */
#ifndef TV_CLIENT_FILE_CACHE_H
#define TV_CLIENT_FILE_CACHE_H

#include <QList>
#include <QString>

#include <sqlite3.h>

class FileCache
{
public:
    struct CacheEntry
    {
        QString repo_id;
        // In the library, '/'-separated.
        QString path;
        QString account_sig;
        QString file_id;
        // Empty when the server named none, or the row predates the column.
        QString commit_id;
        // The cached copy's modification time (ms) and size when written.
        qint64 lumivar_mtime = 0;
        qint64 lumivar_size = 0;
    };

    // Closed until start.
    FileCache() = default;
    ~FileCache();
    FileCache(const FileCache &) = delete;
    FileCache &operator=(const FileCache &) = delete;

    // Opens and prepares the database in the data folder: 0, or -1 after
    // the fatal error. Opening an open store does nothing.
    int start();
    // Closes the connection (start opens it again).
    void close();
    bool isOpen() const { return m_db != nullptr; }

    // True with the row of that library and path, of any account.
    bool getCacheEntry(const QString &repoId, const QString &path, CacheEntry *entry);
    // Writes the row of a file with the current time and size of its cached
    // copy `localPath`, replacing the file's earlier row. False when the
    // copy cannot be read or the write failed (both logged).
    bool saveCachedFileId(const QString &repoId, const QString &path, const QString &accountSig,
                          const QString &fileId, const QString &commitId, const QString &localPath);
    // The rows of `accountSig` for files directly in `parentDir` ("/" for
    // the top; a trailing "/" ignored) whose cached copy still exists. Exact
    // names: neither sub-folders, nor folders differing in letter case, nor
    // names that only match as a pattern.
    QList<CacheEntry> getCachedFilesForDirectory(const QString &accountSig, const QString &repoId,
                                                 const QString &parentDir);
    // The same with the time and size the copy had when it was that
    // version (it changed since).
    bool saveCachedVersion(const QString &repoId, const QString &path, const QString &accountSig,
                           const QString &fileId, const QString &commitId, qint64 mtime,
                           qint64 size);
    // Every row, in the database's order.
    QList<CacheEntry> getAllCachedFiles();
    // Deletes the row of that library and path. False when the statement
    // failed.
    bool removeCachedFile(const QString &repoId, const QString &path);

private:
    void prepareTables();

    sqlite3 *m_db = nullptr;
};

#endif
