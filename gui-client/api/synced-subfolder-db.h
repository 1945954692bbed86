/*
 * The table SyncedSubfolder in accounts.db: libraries made from a folder of
 * another library and synced here, per account.
 *
 *     SyncedSubfolder(repo_id PRIMARY KEY, parent_repo_id, url, username,
 *                     parent_path)
 *
 * url and username are those of the account's row in Accounts (the server
 * URL fully percent-encoded), which they reference: deleting the account's
 * row deletes its sub-folder rows, changing its url or username carries
 * them along. The repository service opens its own connection with
 * openSyncedSubfolderDb and keeps it.
 *
 * Statements log their failures through the SQLite helpers (values
 * elided); functions return 0 / true, or -1 / false after that warning.
 */
#ifndef TV_CLIENT_SYNCED_SUBFOLDER_DB_H
#define TV_CLIENT_SYNCED_SUBFOLDER_DB_H

#include "account.h"

#include <QString>

#include <sqlite3.h>

#include <vector>

struct SyncedSubfolderEntry
{
    QString repoId;
    QString parentRepoId;
    QString parentPath;
};

// Opens accounts.db in `dataDir` (owner-only), switches foreign keys on and
// creates the table. Null, after a warning, when any step fails.
sqlite3 *openSyncedSubfolderDb(const QString &dataDir);

// The account's rows in the order SQLite returns them into `entries`; false
// when the query failed (entries then empty).
bool loadSyncedSubfolders(sqlite3 *db, const Account &account,
                          std::vector<SyncedSubfolderEntry> *entries);

// Adds or replaces the row of `repoId` for the account.
int saveSyncedSubfolderRow(sqlite3 *db, const Account &account, const QString &repoId,
                           const QString &parentRepoId, const QString &parentPath);

int deleteSyncedSubfolderRow(sqlite3 *db, const QString &repoId);

#endif
