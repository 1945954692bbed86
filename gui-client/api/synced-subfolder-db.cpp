/*
 * Keeps the SyncedSubfolder rows in the accounts database through the SQLite helpers.
 * openSyncedSubfolderDb must run first: it enables foreign keys on its connection and creates the
 * table, and the other functions work on that connection. Rows are keyed by repo_id alone, while
 * loading filters by the account's encoded server URL and user name.
 */
#include "synced-subfolder-db.h"

#include "accounts-db.h"
#include "sqlite-helpers.h"

namespace {

// The composite foreign key ties each row to an Accounts row, so the cascades work only while
// foreign_keys is ON for this connection.
const char kCreateSyncedSubfolder[]
        = "CREATE TABLE IF NOT EXISTS SyncedSubfolder (repo_id TEXT PRIMARY KEY, "
          "parent_repo_id TEXT NOT NULL, url VARCHAR(24), username VARCHAR(15), "
          "parent_path TEXT NOT NULL, FOREIGN KEY(url, username) REFERENCES "
          "Accounts(url, username) ON DELETE CASCADE ON UPDATE CASCADE )";

QString subfolderColumnText(sqlite3_stmt *stmt, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, column)));
}

bool collectEntry(sqlite3_stmt *stmt, void *data)
{
    auto *entries = static_cast<std::vector<SyncedSubfolderEntry> *>(data);
    // The column order matches the SELECT in loadSyncedSubfolders: repo_id, parent_repo_id,
    // parent_path.
    entries->push_back({subfolderColumnText(stmt, 0), subfolderColumnText(stmt, 1),
                        subfolderColumnText(stmt, 2)});
    return true;
}

} // namespace

sqlite3 *openSyncedSubfolderDb(const QString &dataDir)
{
    const QString path = accountsDbPath(dataDir);
    QString error = QStringLiteral("no error given");
    // An empty dataDir skips opening and takes the failure path, which logs the default error
    // text.
    sqlite3 *db = dataDir.isEmpty() ? nullptr : openPrivateDatabase(path, &error);
    if (!db) {
        qWarning("failed to open synced subfolder database %s: %s", qUtf8Printable(path),
                 qUtf8Printable(error));
        return nullptr;
    }
    // Without foreign keys, deleting an account would not cascade to its rows, so the feature is
    // turned off and the connection closed instead.
    if (sqliteExecSql(db, "PRAGMA foreign_keys=ON;") < 0) {
        qWarning("sqlite version is too low to support foreign key feature");
        qWarning("feature synced_sub_folder is disabled");
        sqlite3_close(db);
        return nullptr;
    }
    if (sqliteExecSql(db, kCreateSyncedSubfolder) < 0) {
        qWarning("failed to create synced subfolder table");
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

bool loadSyncedSubfolders(sqlite3 *db, const Account &account,
                          std::vector<SyncedSubfolderEntry> *entries)
{
    // The vector is cleared first, so rows from an earlier call never mix with these.
    entries->clear();
    // The url is matched in its fully encoded form, the same form saveSyncedSubfolderRow writes,
    // so the two functions must stay in step.
    const QByteArray sql = sqliteFormat(
            "SELECT repo_id, parent_repo_id, parent_path FROM SyncedSubfolder "
            "WHERE url = %Q AND username = %Q",
            account.serverUrl.toEncoded().constData(), account.username.toUtf8().constData());
    if (sqliteForeachSelectedRow(db, sql.constData(), collectEntry, entries) < 0) {
        // A query that fails part-way may already have collected rows; they are dropped, so the
        // caller gets either every row or none.
        entries->clear();
        return false;
    }
    return true;
}

int saveSyncedSubfolderRow(sqlite3 *db, const Account &account, const QString &repoId,
                           const QString &parentRepoId, const QString &parentPath)
{
    // REPLACE removes any row with the same repo_id first, so saving a library again moves it to
    // the new parent and account.
    const QByteArray sql = sqliteFormat(
            "REPLACE INTO SyncedSubfolder(repo_id, parent_repo_id, url, username, parent_path) "
            "VALUES (%Q, %Q, %Q, %Q, %Q)",
            repoId.toUtf8().constData(), parentRepoId.toUtf8().constData(),
            account.serverUrl.toEncoded().constData(), account.username.toUtf8().constData(),
            parentPath.toUtf8().constData());
    return sqliteExecSql(db, sql.constData());
}

int deleteSyncedSubfolderRow(sqlite3 *db, const QString &repoId)
{
    // repo_id is the primary key, so this removes at most one row, whichever account it belongs
    // to.
    const QByteArray sql = sqliteFormat("DELETE FROM SyncedSubfolder WHERE repo_id = %Q",
                                        repoId.toUtf8().constData());
    return sqliteExecSql(db, sql.constData());
}
