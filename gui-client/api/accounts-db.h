/*
 * accounts.db: the file of the account store and the statements on its
 * tables Accounts and ServerInfo.
 *
 * The account store (account-manager.h) opens the file with
 * openPrivateDatabase, prepares it with prepareAccountsTables, loads the
 * list with loadAccounts and mirrors every change of its list with one of
 * the row functions. Other stores that keep tables in the same file (avatars,
 * synced sub-folders) open it the same way.
 *
 * Accounts(url, username, token, lastVisited, isShibboleth, AutomaticLogin,
 * t2fa_token), keyed by (url, username): the url is the server URL fully
 * percent-encoded, lastVisited the milliseconds of the last save, the flags
 * "1" or "0", a cleared token NULL. ServerInfo(key, value, url, username)
 * holds one row per account and key and follows its account's row on delete
 * and on a change of url or username (foreign keys are on).
 *
 * The file holds API tokens: it is owner-only, and failed statements are
 * logged with their values elided (sqlite-helpers.h). Statements on a
 * connection that is not open (null) fail with a warning. Row functions
 * return 0, or -1 after the helpers' warning.
 */
#ifndef TV_CLIENT_ACCOUNTS_DB_H
#define TV_CLIENT_ACCOUNTS_DB_H

#include "account.h"

#include <QString>

#include <sqlite3.h>

#include <vector>

// "accounts.db" in `dataDir`.
QString accountsDbPath(const QString &dataDir);

// Opens (creating when missing) a database that holds secrets: the file is
// made owner-only (0600; SQLite gives its journals the same mode) and the
// folder that holds it loses any access of group and others. Null, with
// SQLite's message in `error`, when it cannot be opened; a mode that cannot
// be changed is only a warning. The connection is set up for a small
// database: no lookaside pool, a page cache of at most 128 KiB; a statement
// that meets another connection's lock (of this process or another program)
// waits up to two seconds for it before it fails as busy.
sqlite3 *openPrivateDatabase(const QString &path, QString *error);

// Why prepareAccountsTables failed, each with its critical log line.
enum class AccountsDbSetup {
    Ready,
    NoForeignKeys,
    NoAccountsTable,
    NoServerInfoTable,
};

// Switches foreign keys on, creates the tables when missing and adds the
// columns that older files lack (isShibboleth, AutomaticLogin default 1,
// t2fa_token), each once. A column that cannot be added is logged and
// skipped.
AccountsDbSetup prepareAccountsTables(sqlite3 *db);

// Every account with its ServerInfo rows, ordered as the store keeps them:
// accounts with a token first, each group by the last save, most recent
// first.
std::vector<Account> loadAccounts(sqlite3 *db);

// A new row with `now` as lastVisited.
int insertAccountRow(sqlite3 *db, const Account &account, qint64 now);
// Token, flags, two-factor token and `now` of the account's existing row.
int updateAccountRow(sqlite3 *db, const Account &account, qint64 now);
// Deletes the row (its ServerInfo rows go with it).
int deleteAccountRow(sqlite3 *db, const Account &account);
// Moves the row of `oldAccount` to the url, username, token and flags of
// `newAccount`, with `now`; the two-factor token stays.
int replaceAccountRow(sqlite3 *db, const Account &oldAccount, const Account &newAccount,
                      qint64 now);
// Sets the row's token to NULL.
int clearAccountTokenRow(sqlite3 *db, const Account &account);
// The rows "version", "encrypted_library_version", "features", "custom-logo"
// and "custom-brand" of the account.
int writeServerInfoRows(sqlite3 *db, const Account &account, const ServerInfo &info);
// The rows "storage.total", "storage.used", "name", "email" and
// "contact_email" of the account.
int writeAccountInfoRows(sqlite3 *db, const Account &account, const AccountInfo &info);

#endif
