/*
 * Wraps SQLite so that each operation prepares fixed SQL, binds (type word, value) pairs to its
 * placeholders, steps and finalises in one call. The pair lists built by the templates in db.h
 * arrive here as flat LumvSqlArg arrays, and prepare_and_bind checks and binds them through
 * sqlite_bind_parameters_args before any step runs. Statements are held in Stmt, a unique_ptr
 * whose deleter finalises, so every early return releases the statement. The two open functions
 * differ only in that the owner-only one sets file modes before SQLite touches the file.
 */
#include "db.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "log-line.h"

namespace {

// Deleter for Stmt: finalising on destruction lets each return path, including the early ones
// after a failed step, drop the statement without explicit cleanup.
struct StmtFree {
    void operator() (sqlite3_stmt *stmt) const { sqlite3_finalize (stmt); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFree>;

// Rejects a pair whose value is of another kind than its word. Such a
// mistake would otherwise store a wrong value silently.
int pair_mismatch (int index, const char *word)
{
    g_warning ("BUG: prep stmt parameter %d of type %s has a value of another type.\n", index,
               word);
    g_critical ("%s: code should not be reached", G_STRFUNC);
    return -1;
}

// The value of an integer argument when it lies in [lo, hi].
bool integer_in_range (const LumvSqlArg &v, gint64 lo, gint64 hi, gint64 *out)
{
    // A signed value is accepted only within [lo, hi]; for "int" an int64 of 5000000000 exceeds
    // INT32_MAX (2147483647) and is refused.
    if (v.kind == LumvSqlArg::INTEGER) {
        if (v.integer < lo || v.integer > hi)
            return false;
        *out = v.integer;
        return true;
    }
    if (v.kind == LumvSqlArg::UNSIGNED) {
        // Unsigned values need no lower check because callers pass a negative lo, so only the
        // upper bound matters: a uint32 of 3000000000 fails for "int" but passes for "int64".
        if (v.unsigned_integer > (guint64)hi)
            return false;
        *out = (gint64)v.unsigned_integer;
        return true;
    }
    // A text argument never counts as an integer, so it makes an integer pair a mismatch.
    return false;
}

void log_step_error (sqlite3 *db, int rc, const char *sql)
{
    g_warning ("Couldn't execute query, error: %d->'%s'\n\t%s\n", rc, sqlite3_errmsg (db), sql);
}

// Returns an empty Stmt when preparing or binding fails; resetting after a bind failure finalises
// the half-bound statement here, so callers only test for null.
Stmt prepare_and_bind (sqlite3 *db, const char *sql, int n, const LumvSqlArg *args, size_t n_args)
{
    Stmt stmt (sqlite_prepare_statement (db, sql));
    if (stmt && sqlite_bind_parameters_args (db, stmt.get (), n, args, n_args) < 0)
        stmt.reset ();
    return stmt;
}

// Makes the database file and any journal files left from earlier runs
// owner-only; SQLite gives journals it creates the mode of the database.
int make_owner_only (const char *db_path)
{
    // Mode 0600 with O_CREAT creates the file owner-only, and O_NOFOLLOW makes a link at the path
    // fail with ELOOP instead of changing the link's target.
    int fd = open (db_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    // The explicit fchmod covers a file that already existed with a wider mode, which O_CREAT's
    // mode does not change.
    int rc = fchmod (fd, 0600);
    // errno is saved because close may overwrite it before the caller reads it through strerror.
    int err = errno;
    close (fd);
    if (rc < 0) {
        errno = err;
        return -1;
    }
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
        std::string side = std::string (db_path) + suffix;
        // O_NONBLOCK keeps the open from hanging on a FIFO under a journal's name; side files that
        // cannot be opened are skipped, and a failed mode change there does not fail the open.
        int sfd = open (side.c_str (), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (sfd < 0)
            continue;
        struct stat st;
        // Only regular files get their mode changed, so anything else under that name is left as
        // it is.
        if (fstat (sfd, &st) == 0 && S_ISREG (st.st_mode))
            fchmod (sfd, 0600);
        close (sfd);
    }
    return 0;
}

} // namespace

int sqlite_open_db (const char *db_path, sqlite3 **db)
{
    g_return_val_if_fail (db_path != NULL && db != NULL, -1);
    *db = NULL;
    sqlite3 *handle = NULL;
    // SQLITE_OPEN_FULLMUTEX selects serialised mode, which lets threads share the returned handle.
    int rc = sqlite3_open_v2 (
        db_path, &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, NULL);
    if (rc != SQLITE_OK) {
        g_warning ("Couldn't open database:'%s', %s\n", db_path,
                   handle ? sqlite3_errmsg (handle) : "no error given");
        // SQLite can hand back a handle even when opening fails; closing it here leaves nothing
        // open, and a NULL handle is accepted by sqlite3_close.
        sqlite3_close (handle);
        return -1;
    }
    *db = handle;
    return 0;
}

int sqlite_open_db_owner_only (const char *db_path, sqlite3 **db)
{
    g_return_val_if_fail (db_path != NULL && db != NULL, -1);
    *db = NULL;
    // Modes are set first so that SQLite never opens the file while it still carries a wider mode.
    if (make_owner_only (db_path) < 0) {
        g_warning ("Couldn't open database:'%s', %s\n", db_path, strerror (errno));
        return -1;
    }
    return sqlite_open_db (db_path, db);
}

int sqlite_close_db (sqlite3 *db)
{
    return sqlite3_close (db);
}

sqlite3_stmt *sqlite_prepare_statement (sqlite3 *db, const char *sql)
{
    g_return_val_if_fail (db != NULL && sql != NULL, NULL);
    sqlite3_stmt *stmt = NULL;
    int rc = sqlite3_prepare_v2 (db, sql, -1, &stmt, NULL);
    if (rc != SQLITE_OK) {
        g_warning ("Couldn't prepare query, error:%d->'%s'\n\t%s\n", rc, sqlite3_errmsg (db), sql);
        // On failure stmt may still be NULL; finalising NULL does nothing.
        sqlite3_finalize (stmt);
        return NULL;
    }
    return stmt;
}

int sqlite_bind_parameters_args (sqlite3 *db, sqlite3_stmt *stmt, int n, const LumvSqlArg *args,
                                 size_t n_args)
{
    g_return_val_if_fail (db != NULL && stmt != NULL, -1);
    // A negative count is rejected before the cast so it cannot wrap to a huge size; n = 2
    // requires exactly n_args = 4.
    if (n < 0 || (size_t)n * 2 != n_args) {
        g_critical ("%s: %d pairs announced but %zu arguments given", G_STRFUNC, n, n_args);
        return -1;
    }

    for (int i = 0; i < n; i++) {
        const LumvSqlArg &word = args[2 * i];
        const LumvSqlArg &value = args[2 * i + 1];
        // A word that is not text, or is NULL text, becomes "(none)", which matches no type word
        // and fails in the last branch.
        const char *type = word.kind == LumvSqlArg::TEXT && word.text ? word.text : "(none)";
        // SQLite numbers placeholders from 1, so pair i binds placeholder i+1.
        int index = i + 1;
        int rc;
        gint64 num;

        if (strcmp (type, "int") == 0) {
            if (!integer_in_range (value, INT32_MIN, INT32_MAX, &num))
                return pair_mismatch (index, type);
            rc = sqlite3_bind_int (stmt, index, (int)num);
            if (rc != SQLITE_OK) {
                g_warning ("sqlite3_bind_int failed: %s\n", sqlite3_errmsg (db));
                return -1;
            }
        } else if (strcmp (type, "int64") == 0) {
            // The full int64 range admits every signed value; only an unsigned value above
            // INT64_MAX is refused.
            if (!integer_in_range (value, INT64_MIN, INT64_MAX, &num))
                return pair_mismatch (index, type);
            rc = sqlite3_bind_int64 (stmt, index, num);
            if (rc != SQLITE_OK) {
                g_warning ("sqlite3_bind_int64 failed: %s\n", sqlite3_errmsg (db));
                return -1;
            }
        } else if (strcmp (type, "string") == 0) {
            // C++ spells NULL as an integer zero: it stands for no text.
            bool null_literal = value.kind == LumvSqlArg::INTEGER && value.integer == 0;
            // So a plain 0 given for a string binds SQL NULL, while an unsigned 0 is still a
            // mismatch.
            if (value.kind != LumvSqlArg::TEXT && !null_literal)
                return pair_mismatch (index, type);
            const char *text = null_literal ? NULL : value.text;
            // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer need not outlive
            // the call; a NULL text binds SQL NULL.
            rc = text ? sqlite3_bind_text (stmt, index, text, -1, SQLITE_TRANSIENT)
                      : sqlite3_bind_null (stmt, index);
            if (rc != SQLITE_OK) {
                g_warning ("sqlite3_bind_text failed: %s\n", sqlite3_errmsg (db));
                return -1;
            }
        } else {
            g_warning ("BUG: invalid prep stmt parameter type %s.\n", type);
            g_critical ("%s: code should not be reached", G_STRFUNC);
            return -1;
        }
    }
    return 0;
}

int sqlite_query_exec_args (sqlite3 *db, const char *sql, int n, const LumvSqlArg *args,
                            size_t n_args)
{
    Stmt stmt = prepare_and_bind (db, sql, n, args, n_args);
    if (!stmt)
        return -1;
    // Only one step is taken: a statement that yields a row returns SQLITE_ROW rather than
    // SQLITE_DONE and counts as a failure.
    int rc = sqlite3_step (stmt.get ());
    if (rc != SQLITE_DONE) {
        log_step_error (db, rc, sql);
        return -1;
    }
    return 0;
}

gboolean sqlite_query_row_exists_args (sqlite3 *db, const char *sql, int n, const LumvSqlArg *args,
                                       size_t n_args)
{
    Stmt stmt = prepare_and_bind (db, sql, n, args, n_args);
    if (!stmt)
        return FALSE;
    // Only the first row is stepped; a failed step is logged but reported as FALSE, the same as no
    // row.
    int rc = sqlite3_step (stmt.get ());
    if (rc == SQLITE_ROW)
        return TRUE;
    if (rc != SQLITE_DONE)
        log_step_error (db, rc, sql);
    return FALSE;
}

int sqlite_query_foreach_row_args (sqlite3 *db, const char *sql, SqliteRowFunc callback, void *data,
                                   int n, const LumvSqlArg *args, size_t n_args)
{
    Stmt stmt = prepare_and_bind (db, sql, n, args, n_args);
    if (!stmt)
        return -1;
    int count = 0;
    int rc;
    while ((rc = sqlite3_step (stmt.get ())) == SQLITE_ROW) {
        // Each row is counted before the callback runs, so stopping on the third row returns 3;
        // with a NULL callback the rows are just counted.
        count++;
        if (callback && !callback (stmt.get (), data))
            return count;
    }
    // A busy or broken database ends the rows early: the caller must not
    // take a partial list for the whole one.
    if (rc != SQLITE_DONE) {
        log_step_error (db, rc, sql);
        return -1;
    }
    return count;
}

namespace {

// Steps once: the statement on its first row, or NULL when there is no row
// or the step failed; `*prepared` tells whether preparing worked.
Stmt first_row (sqlite3 *db, const char *sql, bool *prepared)
{
    Stmt stmt (sqlite_prepare_statement (db, sql));
    *prepared = stmt != nullptr;
    if (!stmt)
        return stmt;
    int rc = sqlite3_step (stmt.get ());
    if (rc != SQLITE_ROW) {
        if (rc != SQLITE_DONE)
            log_step_error (db, rc, sql);
        // Resetting makes "no row" and "step failed" the same empty result; only `*prepared` tells
        // a prepare failure apart.
        stmt.reset ();
    }
    return stmt;
}

} // namespace

int sqlite_query_int (sqlite3 *db, const char *sql)
{
    bool prepared;
    Stmt stmt = first_row (db, sql, &prepared);
    if (!prepared)
        return 0;
    // An unprepared statement gives 0 while no row or a failed step gives -1; a first column
    // holding 0 also gives 0.
    return stmt ? sqlite3_column_int (stmt.get (), 0) : -1;
}

gint64 sqlite_query_int64 (sqlite3 *db, const char *sql)
{
    bool prepared;
    Stmt stmt = first_row (db, sql, &prepared);
    if (!prepared)
        return 0;
    return stmt ? sqlite3_column_int64 (stmt.get (), 0) : -1;
}

char *sqlite_query_string (sqlite3 *db, const char *sql)
{
    bool prepared;
    Stmt stmt = first_row (db, sql, &prepared);
    // An empty stmt covers a prepare failure, no row and a failed step alike.
    if (!stmt)
        return NULL;
    const unsigned char *text = sqlite3_column_text (stmt.get (), 0);
    // The column text belongs to the statement and is freed when stmt is finalised on return, so
    // it is copied with g_strdup; an SQL NULL column gives NULL.
    return text ? g_strdup ((const char *)text) : NULL;
}

int sqlite_begin_transaction (sqlite3 *db)
{
    // Zero pairs make an empty argument array, which the count check accepts since 0 × 2 = 0.
    return sqlite_query_exec (db, "BEGIN TRANSACTION;", 0);
}

int sqlite_end_transaction (sqlite3 *db)
{
    return sqlite_query_exec (db, "END TRANSACTION;", 0);
}
