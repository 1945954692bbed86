/*
 * Running SQL on the client's SQLite databases.
 *
 * Every local database of the client (accounts.db, certs.db, the file-cache
 * and sync-error stores) is reached through these functions over a
 * connection its store opened and owns. Nothing here binds parameters: the
 * caller builds the whole statement with sqliteFormat, quoting every text
 * value with %Q, so a value can never change what the statement does:
 *
 *     const QByteArray sql = sqliteFormat("DELETE FROM FileCacheV2 WHERE file_id = %Q",
 *                                         fileId.toUtf8().constData());
 *     if (sqliteExecSql(db, sql.constData()) < 0)
 *         ...
 *
 * Failures are logged as glib warnings of the default domain (so they land in
 * the client log) and reported as a null statement or -1. The SQL text in
 * those warnings has its quoted values elided ("WHERE token = ?"), because
 * values come from the user's accounts and may be secrets; so has SQLite's
 * own error text, which quotes the part of the statement it failed at. The connection
 * stays open and usable after any failure; nothing is rolled back here.
 *
 * No locking: a connection is used by one thread at a time, as its owner
 * arranges.
 */
#ifndef TV_CLIENT_SQLITE_HELPERS_H
#define TV_CLIENT_SQLITE_HELPERS_H

#include <QByteArray>

#include <sqlite3.h>

// Called for each row with the statement positioned on it and the caller's
// data; returns true to go on with the next row, false to stop.
using SqliteRowCallback = bool (*)(sqlite3_stmt *stmt, void *data);

// SQLite's printf-like formatting (%q, %Q, %w, %d, %lld, %s ...) into a byte
// array. %Q writes a text argument in single quotes with inner quotes
// doubled, or NULL for a null pointer. Null when out of memory.
QByteArray sqliteFormat(const char *format, ...);

// Compiles one statement; the caller finalises it. Null on failure, after the
// warning "Couldn't prepare query, error:CODE->'MESSAGE'\n\tSQL\n".
sqlite3_stmt *sqlitePrepareQuery(sqlite3 *db, const char *sql);

// Runs one or more ';'-separated statements without results. 0 on success;
// -1 on failure, after the warning "SQL error: CODE - MESSAGE\n:\tSQL\n"
// when SQLite gave a message.
int sqliteExecSql(sqlite3 *db, const char *sql);

// Runs a query and hands each row to `callback`. Returns the number of rows
// handed over, counting the one on which the callback asked to stop; -1 when
// the query does not compile or a step fails (a busy, locked or corrupt
// database among others), after the warning
// "Couldn't execute query, error: CODE->'MESSAGE'\n". A failure part-way
// never passes for a shorter result.
int sqliteForeachSelectedRow(sqlite3 *db, const char *sql, SqliteRowCallback callback, void *data);

// `sql` with every quoted literal ('...' and X'...') replaced by '?', for
// logging statements without the values they carry.
QByteArray sqliteElideValues(const char *sql);

#endif
