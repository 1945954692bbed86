/*
 * SQLite helpers that every daemon database goes through.
 *
 * A manager opens its database once (sqlite_open_db, or
 * sqlite_open_db_owner_only for one that can hold secrets), runs fixed SQL
 * texts with "?" placeholders, and closes it at the end. Values are never
 * formatted into SQL: they follow the SQL text as a count n and n pairs of
 * (type word, value), bound to the placeholders in order from 1:
 *
 *   sqlite_query_exec (db, "UPDATE Repo SET name=? WHERE id=?", 2,
 *                      "string", name, "int64", id);
 *
 *   "int"     a 32-bit signed integer (any integer type whose value fits)
 *   "int64"   a 64-bit signed integer (any integer type whose value fits)
 *   "string"  a UTF-8 text, copied at binding; NULL binds SQL NULL
 *
 * The pairs are checked as they are bound: an unknown type word, a value of
 * another kind than its word or a count that does not match the pairs
 * fails the operation before the statement runs.
 *
 * Handles are opened in SQLite's serialised mode and may be shared by
 * threads; managers that need several statements to act together take
 * their own lock. Nothing retries on a busy database. Failures are logged
 * here with SQLite's message (warning level; critical for a wrong pair) and
 * returned as -1, NULL or FALSE. Every statement is finalised before an
 * operation returns.
 */
#ifndef LUMV_DB_H
#define LUMV_DB_H

#include <glib.h>
#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <string>
#include <type_traits>

/* One argument of a pair list: a type word, a text or an integer. Built
 * implicitly from the arguments of the calls below. */
struct LumvSqlArg {
    enum Kind { TEXT, INTEGER, UNSIGNED } kind;
    const char *text;
    gint64 integer;
    guint64 unsigned_integer;

    LumvSqlArg (const char *s) : kind (TEXT), text (s), integer (0), unsigned_integer (0) {}
    LumvSqlArg (const std::string &s)
        : kind (TEXT), text (s.c_str ()), integer (0), unsigned_integer (0)
    {}
    LumvSqlArg (std::nullptr_t) : kind (TEXT), text (nullptr), integer (0), unsigned_integer (0) {}
    template <typename T,
              std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    LumvSqlArg (T v) : text (nullptr), integer (0), unsigned_integer (0)
    {
        if constexpr (std::is_signed_v<T>) {
            kind = INTEGER;
            integer = v;
        } else {
            kind = UNSIGNED;
            unsigned_integer = v;
        }
    }
};

/* Called with the statement on a row; TRUE to go on, FALSE to stop. */
typedef gboolean (*SqliteRowFunc) (sqlite3_stmt *stmt, void *data);

/* Opens or creates the database at `db_path` into `*db`. 0, or -1 after
 * logging "Couldn't open database:'%s', %s\n" (nothing is left open). */
int sqlite_open_db (const char *db_path, sqlite3 **db);

/* The same for a database that can hold secrets: the file is created, or
 * set if it exists, owner-only (0600) before SQLite opens it, and its
 * journal files follow that mode. */
int sqlite_open_db_owner_only (const char *db_path, sqlite3 **db);

/* Closes the handle (NULL is allowed). */
int sqlite_close_db (sqlite3 *db);

/* The prepared statement (sqlite3_finalize), or NULL after logging
 * "Couldn't prepare query, error:%d->'%s'\n\t%s\n". */
sqlite3_stmt *sqlite_prepare_statement (sqlite3 *db, const char *sql);

/* The operations taking pairs, over an array of `n_args` arguments. */
int sqlite_bind_parameters_args (sqlite3 *db, sqlite3_stmt *stmt, int n, const LumvSqlArg *args,
                                 size_t n_args);
int sqlite_query_exec_args (sqlite3 *db, const char *sql, int n, const LumvSqlArg *args,
                            size_t n_args);
gboolean sqlite_query_row_exists_args (sqlite3 *db, const char *sql, int n, const LumvSqlArg *args,
                                       size_t n_args);
int sqlite_query_foreach_row_args (sqlite3 *db, const char *sql, SqliteRowFunc callback, void *data,
                                   int n, const LumvSqlArg *args, size_t n_args);

/* Binds the pairs to `stmt`; 0, or -1 at the first pair that fails. */
template <typename... A>
int sqlite_bind_parameters (sqlite3 *db, sqlite3_stmt *stmt, int n, const A &...pairs)
{
    const std::array<LumvSqlArg, sizeof...(A)> args{{LumvSqlArg (pairs)...}};
    return sqlite_bind_parameters_args (db, stmt, n, args.data (), args.size ());
}

/* Prepares, binds and steps once: 0 when the statement is done, else -1
 * after logging "Couldn't execute query, error: %d->'%s'\n\t%s\n" (a
 * statement that yields a row fails too). */
template <typename... A>
int sqlite_query_exec (sqlite3 *db, const char *sql, int n, const A &...pairs)
{
    const std::array<LumvSqlArg, sizeof...(A)> args{{LumvSqlArg (pairs)...}};
    return sqlite_query_exec_args (db, sql, n, args.data (), args.size ());
}

/* TRUE when the statement yields a row; FALSE for none and on any failure. */
template <typename... A>
gboolean sqlite_query_row_exists (sqlite3 *db, const char *sql, int n, const A &...pairs)
{
    const std::array<LumvSqlArg, sizeof...(A)> args{{LumvSqlArg (pairs)...}};
    return sqlite_query_row_exists_args (db, sql, n, args.data (), args.size ());
}

/* Calls `callback` for each row until it returns FALSE. Returns the number
 * of rows handed to it (the one it stopped on included), or -1 when the
 * statement cannot be prepared or bound or a step fails (logged). */
template <typename... A>
int sqlite_query_foreach_row (sqlite3 *db, const char *sql, SqliteRowFunc callback, void *data,
                              int n, const A &...pairs)
{
    const std::array<LumvSqlArg, sizeof...(A)> args{{LumvSqlArg (pairs)...}};
    return sqlite_query_foreach_row_args (db, sql, callback, data, n, args.data (), args.size ());
}

/* The first column of the first row; -1 without a row or on an error, 0
 * when the statement cannot be prepared. */
int sqlite_query_int (sqlite3 *db, const char *sql);
gint64 sqlite_query_int64 (sqlite3 *db, const char *sql);

/* A copy of the first column of the first row (g_free); NULL for SQL NULL,
 * without a row and on any failure. */
char *sqlite_query_string (sqlite3 *db, const char *sql);

/* "BEGIN TRANSACTION;" and "END TRANSACTION;" through sqlite_query_exec. */
int sqlite_begin_transaction (sqlite3 *db);
int sqlite_end_transaction (sqlite3 *db);

#endif
