/*
 * Keeps one SQLite row per library and path that records which server version a cached download
 * holds, plus that copy's time and size when it was recorded. start opens the database and must
 * run before anything else, since every other method answers false or nothing while m_db is null.
 * prepareTables brings older schemas up to the current one. Reads go through collectRow, which
 * fills CacheEntry from the columns by position. Writes use REPLACE, so the (repo_id, path)
 * primary key keeps at most one row per file.
 */
#include "file-cache.h"

#include "accounts-db.h"
#include "application-context.h"
#include "file-cache-path.h"
#include "paths.h"
#include "sqlite-helpers.h"

#include <QFileInfo>
#include <QObject>

namespace {

// The primary key (repo_id, path) lets REPLACE INTO overwrite a file's earlier row instead of
// adding a second one. commit_id is not listed here; prepareTables adds it afterwards.
const char kCreateTable[] = "CREATE TABLE IF NOT EXISTS FileCacheV2 ("
                            "     repo_id VARCHAR(36), "
                            "     path VARCHAR(4096), "
                            "     account_sig VARCHAR(40) NOT NULL, "
                            "     file_id VARCHAR(40) NOT NULL, "
                            "     lumivar_mtime integer NOT NULL, "
                            "     lumivar_size integer NOT NULL, "
                            "     PRIMARY KEY (repo_id, path))";

QString columnText(sqlite3_stmt *stmt, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    // A NULL column, such as commit_id in a row written before that column existed, becomes a null
    // (empty) QString.
    return text ? QString::fromUtf8(text) : QString();
}

// Columns by position: repo_id, path, account_sig, file_id, lumivar_mtime,
// lumivar_size, commit_id.
bool collectRow(sqlite3_stmt *stmt, void *data)
{
    // Position 6 holds commit_id because ALTER TABLE ADD COLUMN appends it after the six created
    // columns. The SELECT * queries depend on this order.
    FileCache::CacheEntry entry;
    entry.repo_id = columnText(stmt, 0);
    entry.path = columnText(stmt, 1);
    entry.account_sig = columnText(stmt, 2);
    entry.file_id = columnText(stmt, 3);
    entry.lumivar_mtime = sqlite3_column_int64(stmt, 4);
    entry.lumivar_size = sqlite3_column_int64(stmt, 5);
    entry.commit_id = columnText(stmt, 6);
    static_cast<QList<FileCache::CacheEntry> *>(data)->append(entry);
    return true;
}

bool findCommitIdColumn(sqlite3_stmt *stmt, void *data)
{
    if (columnText(stmt, 1) != QLatin1String("commit_id"))
        return true;
    *static_cast<bool *>(data) = true;
    return false;
}

QByteArray utf8(const QString &text)
{
    // The returned QByteArray is a temporary that lives until the end of the full expression, so
    // its constData stays valid for the whole sqliteFormat call.
    return text.toUtf8();
}

} // namespace

FileCache::~FileCache()
{
    close();
}

int FileCache::start()
{
    if (m_db)
        return 0;
    const QString dataDir = applicationContext()->dataDir();
    const QString path = pathJoin(dataDir, QStringLiteral("autoupdate-cache.db"));
    // This message remains when the data folder is empty and nothing is opened. When opening fails
    // without giving a reason, "no error given" is logged instead.
    QString error = QStringLiteral("no data folder");
    if (!dataDir.isEmpty())
        m_db = openPrivateDatabase(path, &error);
    if (!m_db) {
        qDebug("failed to open file cache database %s: %s", qUtf8Printable(path),
               qUtf8Printable(error.isEmpty() ? QStringLiteral("no error given") : error));
        applicationContext()->exitWithError(QObject::tr("failed to open file cache database"));
        return -1;
    }
    prepareTables();
    return 0;
}

void FileCache::prepareTables()
{
    // Earlier versions' tables held rows of another meaning: they go.
    sqliteExecSql(m_db, "DROP TABLE IF EXISTS FileCache;");
    sqliteExecSql(m_db, "DROP TABLE IF EXISTS FileCacheV1;");
    sqliteExecSql(m_db, kCreateTable);
    bool hasCommitId = false;
    if (sqliteForeachSelectedRow(m_db, "PRAGMA table_info(FileCacheV2);", findCommitIdColumn,
                                 &hasCommitId)
        < 0)
        return;
    if (!hasCommitId)
        sqliteExecSql(m_db, "ALTER TABLE FileCacheV2 ADD COLUMN commit_id TEXT;");
}

void FileCache::close()
{
    if (m_db)
        sqlite3_close(m_db);
    // Clearing the handle makes isOpen false and lets start open the database again.
    m_db = nullptr;
}

bool FileCache::getCacheEntry(const QString &repoId, const QString &path, CacheEntry *entry)
{
    if (!m_db)
        return false;
    const QByteArray sql
            = sqliteFormat("SELECT *  FROM FileCacheV2 WHERE repo_id = %Q   AND path = %Q",
                           utf8(repoId).constData(), utf8(path).constData());
    QList<CacheEntry> rows;
    // Anything not above zero, whether no row or a failed query, answers false. With the primary
    // key there is at most one row, so first() is that row.
    if (sqliteForeachSelectedRow(m_db, sql.constData(), collectRow, &rows) <= 0)
        return false;
    if (entry)
        *entry = rows.first();
    return true;
}

bool FileCache::saveCachedFileId(const QString &repoId, const QString &path,
                                 const QString &accountSig, const QString &fileId,
                                 const QString &commitId, const QString &localPath)
{
    const QFileInfo info(localPath);
    if (!info.isFile()) {
        qWarning("[DataCache] cached file %s cannot be read; not recorded",
                 qUtf8Printable(localPath));
        return false;
    }
    // The modification time is stored in milliseconds since the epoch, next to the byte size, so a
    // later edit of the copy can be told apart.
    return saveCachedVersion(repoId, path, accountSig, fileId, commitId,
                             info.lastModified().toMSecsSinceEpoch(), info.size());
}

bool FileCache::saveCachedVersion(const QString &repoId, const QString &path,
                                  const QString &accountSig, const QString &fileId,
                                  const QString &commitId, qint64 mtime, qint64 size)
{
    // The statement is built before m_db is checked, so a closed store takes the failure branch
    // and logs it like a failed write.
    const QByteArray sql = sqliteFormat(
            "REPLACE INTO FileCacheV2( repo_id, path, account_sig, file_id, commit_id, "
            "lumivar_mtime, lumivar_size ) VALUES (%Q, %Q, %Q, %Q, %Q, %lld, %lld)",
            utf8(repoId).constData(), utf8(path).constData(), utf8(accountSig).constData(),
            utf8(fileId).constData(), utf8(commitId).constData(), (long long)mtime,
            (long long)size);
    if (!m_db || sqliteExecSql(m_db, sql.constData()) < 0) {
        qWarning("[DataCache] failed to record the cached file, repo_id = %s, path = %s",
                 qUtf8Printable(repoId), qUtf8Printable(path));
        return false;
    }
    qInfo("[DataCache] file cache table updated, repo_id = %s , path = %s , file_id = %s "
          ", commit_id = %s , size = %lld , mtime = %lld",
          qUtf8Printable(repoId), qUtf8Printable(path), qUtf8Printable(fileId),
          qUtf8Printable(commitId), (long long)size, (long long)mtime);
    return true;
}

QList<FileCache::CacheEntry> FileCache::getCachedFilesForDirectory(const QString &accountSig,
                                                                   const QString &repoId,
                                                                   const QString &parentDir)
{
    QList<CacheEntry> result;
    if (!m_db)
        return result;
    QString folder = parentDir;
    // Only a trailing '/' after at least one other character is removed, so "/docs/" becomes
    // "/docs" and "/" stays "/". Both "/docs" and "/docs/" then give the pattern "/docs/%", and
    // "/" gives "/%".
    if (folder.size() >= 2 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    // LIKE narrows the rows; it ignores ASCII case and reads '_' and '%' as
    // wildcards, so the exact parent check below decides.
    const QString pattern = QStringLiteral("%1%").arg(
            folder == QLatin1String("/") ? folder : folder + QLatin1Char('/'));
    const QByteArray sql = sqliteFormat("SELECT * FROM FileCacheV2 WHERE repo_id = %Q   AND path "
                                        "like %Q   AND account_sig = %Q; ",
                                        utf8(repoId).constData(), utf8(pattern).constData(),
                                        utf8(accountSig).constData());
    QList<CacheEntry> rows;
    if (sqliteForeachSelectedRow(m_db, sql.constData(), collectRow, &rows) < 0)
        return result;
    for (const CacheEntry &row : rows) {
        // LIKE also lets through deeper rows such as "/docs/sub/a.txt". Those are dropped here
        // because getParentPath of their path differs from the trimmed folder.
        if (getParentPath(row.path) != folder)
            continue;
        const QString local = fileCachePath(row.repo_id, row.path);
        // A row whose cached file has been deleted from disk is left in the table but is not
        // returned.
        if (local.isEmpty() || !QFileInfo(local).isFile())
            continue;
        result.append(row);
    }
    return result;
}

QList<FileCache::CacheEntry> FileCache::getAllCachedFiles()
{
    QList<CacheEntry> rows;
    if (m_db)
        sqliteForeachSelectedRow(m_db, "SELECT * FROM FileCacheV2", collectRow, &rows);
    return rows;
}

bool FileCache::removeCachedFile(const QString &repoId, const QString &path)
{
    if (!m_db)
        return false;
    const QByteArray sql = sqliteFormat("DELETE FROM FileCacheV2 WHERE repo_id = %Q AND path = %Q",
                                        utf8(repoId).constData(), utf8(path).constData());
    // True only when the helper reports 0. Deleting a row that does not exist still counts as
    // success if the statement runs.
    return sqliteExecSql(m_db, sql.constData()) == 0;
}
