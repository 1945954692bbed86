/*
 * Thin wrappers over the SQLite C API that format, prepare, run and step through statements,
 * logging each failure with g_warning. sqliteElideValues masks quoted literals, and every error
 * path passes both the statement and SQLite's own message through it before logging.
 * sqliteForeachSelectedRow builds on sqlitePrepareQuery and finalizes the statement it gets back.
 */
#include "sqlite-helpers.h"

#include <glib.h>

#include <cstdarg>

QByteArray sqliteFormat(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // sqlite3_vmprintf allocates with SQLite's allocator, so the text is copied into the byte
    // array and released with sqlite3_free.
    char *text = sqlite3_vmprintf(format, args);
    va_end(args);
    if (!text)
        return QByteArray();
    QByteArray result(text);
    sqlite3_free(text);
    return result;
}

QByteArray sqliteElideValues(const char *sql)
{
    QByteArray out;
    if (!sql)
        return out;
    const QByteArray in(sql);
    qsizetype i = 0;
    while (i < in.size()) {
        const char c = in.at(i);
        // A blob literal X'...' loses its prefix with its value.
        const bool blob = (c == 'x' || c == 'X') && i + 1 < in.size() && in.at(i + 1) == '\''
                          && (i == 0 || !(g_ascii_isalnum(in.at(i - 1)) || in.at(i - 1) == '_'));
        // An x counts as a blob prefix only when it does not end an identifier, so in "tax'y'" the
        // x is kept and only 'y' becomes ?.
        if (c != '\'' && !blob) {
            out.append(c);
            ++i;
            continue;
        }
        // Steps past the quote, or past X and the quote. An unterminated literal runs to the end
        // and is still replaced: "a = 'it''s'" gives "a = ?", and "v = X'ab" gives "v = ?".
        i += blob ? 2 : 1;
        // Skip to the closing quote; a doubled quote is a quote inside the value.
        while (i < in.size()) {
            if (in.at(i) == '\'') {
                if (i + 1 < in.size() && in.at(i + 1) == '\'') {
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            ++i;
        }
        out.append('?');
    }
    return out;
}

namespace {

// SQLite quotes the part of the statement it stumbled on ("near
// \"'value'\": syntax error"), values included: its text is elided as the
// statement is.
QByteArray errorMessage(const char *message)
{
    return message ? sqliteElideValues(message) : QByteArray("no error given");
}

QByteArray errorMessage(sqlite3 *db)
{
    return errorMessage(sqlite3_errmsg(db));
}

} // namespace

sqlite3_stmt *sqlitePrepareQuery(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        g_warning("Couldn't prepare query, error:%d->'%s'\n\t%s\n", rc,
                  errorMessage(db).constData(), sqliteElideValues(sql).constData());
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return stmt;
}

int sqliteExecSql(sqlite3 *db, const char *sql)
{
    char *message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK)
        return 0;
    // Without a message nothing is logged, but -1 is still returned.
    if (message) {
        g_warning("SQL error: %d - %s\n:\t%s\n", rc, errorMessage(message).constData(),
                  sqliteElideValues(sql).constData());
        sqlite3_free(message);
    }
    return -1;
}

int sqliteForeachSelectedRow(sqlite3 *db, const char *sql, SqliteRowCallback callback, void *data)
{
    sqlite3_stmt *stmt = sqlitePrepareQuery(db, sql);
    if (!stmt)
        return -1;
    int count = 0;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        ++count;
        // The row is counted before the callback runs, so stopping on the second of three rows
        // returns 2; rc then stays SQLITE_ROW, which is not an error.
        if (!callback(stmt, data))
            break;
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        g_warning("Couldn't execute query, error: %d->'%s'\n", rc, errorMessage(db).constData());
        count = -1;
    }
    sqlite3_finalize(stmt);
    return count;
}
