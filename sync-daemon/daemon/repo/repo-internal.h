/*
 * What the files of the repository manager share among themselves and
 * nobody else calls: loading one library, reading one text from repo.db,
 * and the record operations that need the manager's locks.
 */
#ifndef LUMV_REPO_INTERNAL_H
#define LUMV_REPO_INTERNAL_H

#include "db.h"
#include "repo-mgr.h"

/* Loads the library `id` into the table (see lumv_repo_manager_init). 0
 * when it was loaded, -1 when it was not. */
int lumv_repo_manager_load_repo (LumvRepoManager *mgr, const char *id);

/* Row callback keeping a copy of the first column of the first row in
 * `*(char **)data` (NULL for SQL NULL) and stopping. */
gboolean repo_db_first_text (sqlite3_stmt *stmt, void *data);

/* The first column of the first row of `sql` under db_lock (g_free), or
 * NULL; `*failed` (may be NULL) tells whether the statement failed. */
template <typename... A>
char *repo_db_get_text (LumvRepoManager *mgr, const char *sql, gboolean *failed, int n,
                        const A &...pairs)
{
    char *value = nullptr;
    if (failed)
        *failed = FALSE;
    if (!mgr->db) {
        if (failed)
            *failed = TRUE;
        return nullptr;
    }
    g_mutex_lock (&mgr->db_lock);
    int rows = sqlite_query_foreach_row (mgr->db, sql, repo_db_first_text, &value, n, pairs...);
    g_mutex_unlock (&mgr->db_lock);
    if (rows < 0) {
        g_free (value);
        value = nullptr;
        if (failed)
            *failed = TRUE;
    }
    return value;
}

/* One statement under db_lock; the helper's result. */
template <typename... A>
int repo_db_exec (LumvRepoManager *mgr, const char *sql, int n, const A &...pairs)
{
    if (!mgr->db)
        return -1;
    g_mutex_lock (&mgr->db_lock);
    int ret = sqlite_query_exec (mgr->db, sql, n, pairs...);
    g_mutex_unlock (&mgr->db_lock);
    return ret;
}

/* Takes the library's entry out of the table, with its unloaded mark, and
 * drops the table's reference; the folder-permission entries go too. */
void lumv_repo_manager_forget_repo (LumvRepoManager *mgr, LumvRepo *repo);

/* Whether `name` may become a folder name: not empty, no '/' or '\', not
 * "." or "..", and storable on Windows. */
gboolean repo_folder_name_is_valid (const char *name);

#endif
