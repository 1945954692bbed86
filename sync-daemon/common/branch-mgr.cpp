/*
 * Keeps each library's branches as rows of name, library id and commit id in one SQLite table, and
 * hands them out as reference-counted LumvBranch records. Row callbacks copy results into
 * std::string rows while db_lock is held, and records are built only after it is released. Every
 * write that moves a head first flushes the data folder's stores through the fs layer, and skips
 * its statement when that flush fails. init must run before any query, because it opens the
 * database that every statement uses.
 */
#include "branch-mgr.h"

#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include "db.h"
#include "fs-layer.h"
#include "log.h"

namespace {

// One result row copied out, so records can be built after db_lock is released.
struct BranchRow {
    std::string name, repo_id, commit_id;
};

std::string column_text (sqlite3_stmt *stmt, int col)
{
    // SQLite yields NULL for a NULL column; it becomes the empty string so the std::string is
    // never built from a null pointer.
    const unsigned char *text = sqlite3_column_text (stmt, col);
    return text ? reinterpret_cast<const char *> (text) : "";
}

// Counts rows; stops at the first.
gboolean count_row (sqlite3_stmt *stmt, void *data)
{
    ++*static_cast<int *> (data);
    return FALSE;
}

gboolean first_commit_id (sqlite3_stmt *stmt, void *data)
{
    *static_cast<std::string *> (data) = column_text (stmt, 0);
    // Returning FALSE ends the walk after the first row, so when several rows share a name only
    // the first one's commit is kept.
    return FALSE;
}

gboolean collect_branch (sqlite3_stmt *stmt, void *data)
{
    static_cast<std::vector<BranchRow> *> (data)->push_back (
        {column_text (stmt, 0), column_text (stmt, 1), column_text (stmt, 2)});
    // Returning TRUE keeps the walk going, so every row of the library is collected.
    return TRUE;
}

// One lookup by exact name: 1 found, 0 none, -1 database error.
// Everything the new head may name reaches the disk before the head moves.
int flush_stores (LumvBranchManager *mgr)
{
    // 0 after a successful flush, -1 with errno's text logged; callers then return -1 and leave
    // the head where it was.
    if (lumv_fs_flush_all (mgr->fs, mgr->lumv_dir) < 0) {
        g_warning ("Failed to flush the stores before moving a branch: %s.\n", strerror (errno));
        return -1;
    }
    return 0;
}

// A positive count means the callback saw a row and `commit_id` holds its commit; the count alone
// decides found or none, and an empty commit text still counts as found.
int lookup_branch (LumvBranchManager *mgr, const char *repo_id, const char *name,
                   std::string *commit_id)
{
    // The lock spans this one query only, so two lookups in a row, as fetch_head makes, may see
    // another thread's write between them.
    g_mutex_lock (&mgr->db_lock);
    int rows = sqlite_query_foreach_row (
        mgr->db, "SELECT commit_id FROM Branch WHERE name=? AND repo_id=?", first_commit_id,
        commit_id, 2, "string", name, "string", repo_id);
    g_mutex_unlock (&mgr->db_lock);
    if (rows < 0) {
        lumivar_warning ("[branch mgr] DB error when get branch %s.\n", name);
        return -1;
    }
    return rows > 0 ? 1 : 0;
}

} // namespace

LumvBranch *lumv_branch_new (const char *name, const char *repo_id, const char *commit_id)
{
    g_return_val_if_fail (name != NULL && repo_id != NULL && commit_id != NULL, NULL);
    // g_new0 zeroes the fixed arrays and g_strlcpy truncates: a 50-character library id keeps its
    // first 36 characters plus the terminator in the 37-byte field.
    LumvBranch *branch = g_new0 (LumvBranch, 1);
    branch->ref = 1;
    branch->name = g_strdup (name);
    g_strlcpy (branch->repo_id, repo_id, sizeof (branch->repo_id));
    g_strlcpy (branch->commit_id, commit_id, sizeof (branch->commit_id));
    return branch;
}

void lumv_branch_free (LumvBranch *branch)
{
    if (!branch)
        return;
    // Frees at once whatever `ref` holds; shared records must go through lumv_branch_unref.
    g_free (branch->name);
    g_free (branch);
}

void lumv_branch_ref (LumvBranch *branch)
{
    if (branch)
        g_atomic_int_inc (&branch->ref);
}

void lumv_branch_unref (LumvBranch *branch)
{
    // dec_and_test is TRUE only for the drop that reaches zero, so exactly one caller frees the
    // record.
    if (branch && g_atomic_int_dec_and_test (&branch->ref))
        lumv_branch_free (branch);
}

void lumv_branch_set_commit (LumvBranch *branch, const char *commit_id)
{
    g_return_if_fail (branch != NULL && commit_id != NULL);
    g_strlcpy (branch->commit_id, commit_id, sizeof (branch->commit_id));
}

void lumv_branch_list_free (GList *blist)
{
    // Each element gets one unref, so a record still referenced elsewhere survives the list.
    g_list_free_full (blist, reinterpret_cast<GDestroyNotify> (lumv_branch_unref));
}

LumvBranchManager *lumv_branch_manager_new (LumvFs *fs, const char *lumv_dir)
{
    g_return_val_if_fail (lumv_dir != NULL, NULL);
    LumvBranchManager *mgr = g_new0 (LumvBranchManager, 1);
    mgr->fs = fs ? fs : lumv_fs_real ();
    mgr->lumv_dir = g_strdup (lumv_dir);
    // `db` stays NULL until init opens it.
    g_mutex_init (&mgr->db_lock);
    return mgr;
}

void lumv_branch_manager_free (LumvBranchManager *mgr)
{
    if (!mgr)
        return;
    sqlite_close_db (mgr->db);
    g_mutex_clear (&mgr->db_lock);
    g_free (mgr->lumv_dir);
    g_free (mgr);
}

int lumv_branch_manager_init (LumvBranchManager *mgr)
{
    g_return_val_if_fail (mgr != NULL, -1);
    char *db_path = g_build_filename (mgr->lumv_dir, "branch.db", NULL);
    int ret = sqlite_open_db (db_path, &mgr->db);
    g_free (db_path);
    if (ret < 0) {
        g_critical ("[Branch mgr] Failed to open branch db\n");
        return -1;
    }
    // IF NOT EXISTS lets init run on an existing branch.db without losing rows; the index on
    // (repo_id, name) serves every lookup by those two columns.
    if (sqlite_query_exec (mgr->db,
                           "CREATE TABLE IF NOT EXISTS Branch (name TEXT, repo_id TEXT, "
                           "commit_id TEXT);",
                           0) < 0 ||
        sqlite_query_exec (
            mgr->db, "CREATE INDEX IF NOT EXISTS branch_index ON Branch(repo_id, name);", 0) < 0)
        return -1;
    return 0;
}

int lumv_branch_manager_add_branch (LumvBranchManager *mgr, LumvBranch *branch)
{
    g_return_val_if_fail (mgr != NULL && branch != NULL, -1);
    // The flush runs before the lock is taken, so slow disk work does not hold up other threads'
    // queries.
    if (flush_stores (mgr) < 0)
        return -1;
    // Both statements under one hold: a concurrent add of the same branch
    // must find this one's row rather than insert a second.
    g_mutex_lock (&mgr->db_lock);
    int rows = 0;
    int ret = sqlite_query_foreach_row (mgr->db, "SELECT 1 FROM Branch WHERE name=? and repo_id=?",
                                        count_row, &rows, 2, "string", branch->name, "string",
                                        branch->repo_id);
    // No row inserts, one or more rows updates them all; a failed SELECT leaves ret negative and
    // runs neither statement.
    if (ret >= 0 && rows == 0)
        ret = sqlite_query_exec (mgr->db, "INSERT INTO Branch VALUES (?, ?, ?)", 3, "string",
                                 branch->name, "string", branch->repo_id, "string",
                                 branch->commit_id);
    else if (ret >= 0)
        ret = sqlite_query_exec (
            mgr->db, "UPDATE Branch SET commit_id=? WHERE name=? and repo_id=?", 3, "string",
            branch->commit_id, "string", branch->name, "string", branch->repo_id);
    g_mutex_unlock (&mgr->db_lock);
    return ret < 0 ? -1 : 0;
}

int lumv_branch_manager_update_branch (LumvBranchManager *mgr, LumvBranch *branch)
{
    g_return_val_if_fail (mgr != NULL && branch != NULL, -1);
    if (flush_stores (mgr) < 0)
        return -1;
    g_mutex_lock (&mgr->db_lock);
    // An UPDATE that matches no row still succeeds, so a missing branch returns 0 and no row is
    // created.
    int ret = sqlite_query_exec (
        mgr->db, "UPDATE Branch SET commit_id = ? WHERE name = ? AND repo_id = ?", 3, "string",
        branch->commit_id, "string", branch->name, "string", branch->repo_id);
    g_mutex_unlock (&mgr->db_lock);
    return ret < 0 ? -1 : 0;
}

int lumv_branch_manager_del_branch (LumvBranchManager *mgr, const char *repo_id, const char *name)
{
    g_return_val_if_fail (mgr != NULL && repo_id != NULL && name != NULL, -1);
    g_mutex_lock (&mgr->db_lock);
    int ret = sqlite_query_exec (mgr->db, "DELETE FROM Branch WHERE name = ? AND repo_id = ?", 2,
                                 "string", name, "string", repo_id);
    g_mutex_unlock (&mgr->db_lock);
    if (ret < 0) {
        lumivar_warning ("Delete branch %s failed\n", name);
        return -1;
    }
    return 0;
}

LumvBranch *lumv_branch_manager_get_branch (LumvBranchManager *mgr, const char *repo_id,
                                            const char *name)
{
    g_return_val_if_fail (mgr != NULL && repo_id != NULL && name != NULL, NULL);
    std::string commit_id;
    const char *found = name;
    int ret;
    // `found` ends as the name that had a row: a library with only "master" yields a record named
    // "master". A database error on "local" (-1) is not followed by a "master" lookup.
    if (g_strcmp0 (name, "fetch_head") == 0) {
        found = "local";
        ret = lookup_branch (mgr, repo_id, found, &commit_id);
        if (ret == 0) {
            found = "master";
            ret = lookup_branch (mgr, repo_id, found, &commit_id);
        }
    } else {
        ret = lookup_branch (mgr, repo_id, found, &commit_id);
    }
    // Both "none" (0) and a database error (-1) become NULL.
    if (ret <= 0)
        return NULL;
    return lumv_branch_new (found, repo_id, commit_id.c_str ());
}

gboolean lumv_branch_manager_branch_exists (LumvBranchManager *mgr, const char *repo_id,
                                            const char *name)
{
    g_return_val_if_fail (mgr != NULL && repo_id != NULL && name != NULL, FALSE);
    g_mutex_lock (&mgr->db_lock);
    gboolean exists =
        sqlite_query_row_exists (mgr->db, "SELECT name FROM Branch WHERE name = ? AND repo_id=?", 2,
                                 "string", name, "string", repo_id);
    g_mutex_unlock (&mgr->db_lock);
    return exists;
}

GList *lumv_branch_manager_get_branch_list (LumvBranchManager *mgr, const char *repo_id)
{
    g_return_val_if_fail (mgr != NULL && repo_id != NULL, NULL);
    std::vector<BranchRow> rows;
    g_mutex_lock (&mgr->db_lock);
    // SQLite table names are case-insensitive, so "branch" reads the Branch table.
    int ret = sqlite_query_foreach_row (
        mgr->db, "SELECT name, repo_id, commit_id FROM branch WHERE repo_id = ?", collect_branch,
        &rows, 1, "string", repo_id);
    g_mutex_unlock (&mgr->db_lock);
    if (ret < 0) {
        lumivar_warning ("[branch mgr] DB error when get branch list.\n");
        return NULL;
    }
    GList *list = NULL;
    // Prepending and reversing once keeps the query's row order; an empty result gives NULL, just
    // as an error does.
    for (const BranchRow &row : rows)
        list = g_list_prepend (list, lumv_branch_new (row.name.c_str (), row.repo_id.c_str (),
                                                      row.commit_id.c_str ()));
    return g_list_reverse (list);
}
