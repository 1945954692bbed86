// Folder permissions of the synced libraries, in repo.db and in memory.
#include "folder-perms.h"

#include "db.h"
#include "lumivar-session.h"
#include "path-utils.h"
#include "repo-mgr.h"

#include <string.h>

#include <string>

namespace {

struct PermSql {
    const char *select;
    const char *insert;
    const char *delete_all;
    const char *delete_one;
};

const PermSql kUserSql = {
    "SELECT path, permission FROM FolderUserPerms WHERE repo_id = ?",
    "INSERT INTO FolderUserPerms VALUES (?, ?, ?)",
    "DELETE FROM FolderUserPerms WHERE repo_id = ?",
    "DELETE FROM FolderUserPerms WHERE repo_id = ? and path = ?",
};

const PermSql kGroupSql = {
    "SELECT path, permission FROM FolderGroupPerms WHERE repo_id = ?",
    "INSERT INTO FolderGroupPerms VALUES (?, ?, ?)",
    "DELETE FROM FolderGroupPerms WHERE repo_id = ?",
    "DELETE FROM FolderGroupPerms WHERE repo_id = ? and path = ?",
};

bool type_ok (int type)
{
    return type == FOLDER_PERM_TYPE_USER || type == FOLDER_PERM_TYPE_GROUP;
}

const PermSql &sql_of (int type)
{
    return type == FOLDER_PERM_TYPE_USER ? kUserSql : kGroupSql;
}

GHashTable *table_of (LumvRepoManager *mgr, int type)
{
    return type == FOLDER_PERM_TYPE_USER ? mgr->user_perms : mgr->group_perms;
}

/* Descending byte order of the paths. */
gint compare_perms (gconstpointer a, gconstpointer b)
{
    return -strcmp (static_cast<const FolderPerm *> (a)->path,
                    static_cast<const FolderPerm *> (b)->path);
}

/* The path in the form the lists hold: "/" stays, one trailing '/' goes, a
 * missing leading '/' is added, the empty path is "/". */
std::string normalise_perm_path (const char *path)
{
    // Only one trailing '/' is removed and a '/' is added in front when missing: "a/b/" gives
    // "/a/b", "" gives "/", "/" stays "/", and "/a//" gives "/a/".
    std::string p (path);
    if (p == "/")
        return p;
    if (!p.empty () && p.back () == '/')
        p.pop_back ();
    if (p.empty () || p[0] != '/')
        p = "/" + p;
    return p;
}

/* A server path that names no folder a worktree can hold is dropped: it
 * could match nothing but could confuse whatever reads it later. */
bool perm_path_ok (const std::string &path, const char *repo_id)
{
    // The +1 skips the leading '/' that normalise_perm_path guarantees, so "/" is checked as the
    // empty name; a nonzero result drops the entry.
    if (check_windows_invalid_path (path.c_str () + 1, nullptr)) {
        g_warning ("Invalid folder permission path %s for %.8s, ignored.\n", path.c_str (),
                   repo_id);
        return false;
    }
    return true;
}

int rollback (sqlite3 *db)
{
    // The ROLLBACK's own result is ignored; returning -1 lets callers write ret = rollback (...)
    // on every failing branch.
    sqlite_query_exec (db, "ROLLBACK TRANSACTION;", 0);
    return -1;
}

gboolean collect_perm (sqlite3_stmt *stmt, void *data)
{
    GList **list = static_cast<GList **> (data);
    // Rows with a NULL path or permission are skipped, and TRUE keeps the iteration going.
    // Prepending reverses the row order, so callers must sort afterwards.
    const char *path = reinterpret_cast<const char *> (sqlite3_column_text (stmt, 0));
    const char *perm = reinterpret_cast<const char *> (sqlite3_column_text (stmt, 1));
    if (path && perm)
        *list = g_list_prepend (*list, folder_perm_new (path, perm));
    return TRUE;
}

/* Replaces the memory entry of the library by `list` (taken). */
void set_memory_list (LumvRepoManager *mgr, const char *repo_id, int type, GList *list)
{
    g_mutex_lock (&mgr->perm_lock);
    // Any old key and list of the library go through the table's destroy functions. A NULL `list`
    // leaves an entry whose value is NULL, which path_is_writable treats as having no entries.
    g_hash_table_replace (table_of (mgr, type), g_strdup (repo_id), list);
    g_mutex_unlock (&mgr->perm_lock);
}

/* Takes the library's list out of `table` without freeing it. */
GList *steal_list (GHashTable *table, const char *repo_id)
{
    gpointer key = nullptr, value = nullptr;
    // A steal calls no destroy function, so the table's copy of the key is freed here and the
    // caller owns the list. The caller must insert the list again under a fresh g_strdup key. The
    // result is NULL when the library has no entry.
    if (g_hash_table_steal_extended (table, repo_id, &key, &value))
        g_free (key);
    return static_cast<GList *> (value);
}

/* Deepest matching entry of `perms` for `formed` ("/" + path): NULL when
 * none matches. */
const FolderPerm *match (GList *perms, const std::string &formed)
{
    // Because lists are sorted in descending order, the first hit is the deepest. "/" matches
    // every path. A prefix match also needs a '/' right after the prefix: for "/a/b/c", entry
    // "/a/b" (n = 4) matches because formed[4] is '/', while "/ab" is never matched by entry "/a".
    for (GList *p = perms; p; p = p->next) {
        const FolderPerm *perm = static_cast<const FolderPerm *> (p->data);
        size_t n = strlen (perm->path);
        if (strcmp (perm->path, "/") == 0 || formed == perm->path ||
            (formed.compare (0, n, perm->path) == 0 && formed.size () > n && formed[n] == '/'))
            return perm;
    }
    return nullptr;
}

gboolean path_is_writable (LumvRepoManager *mgr, const char *repo_id, gboolean is_readonly,
                           const char *path)
{
    // This is the answer when no list entry matches: writable exactly when the library is not
    // read-only.
    gboolean writable = !is_readonly;

    // Asked for every file of every scan: a library without lists costs
    // neither a string nor, when no library has any, a hash.
    g_mutex_lock (&mgr->perm_lock);
    GList *user = nullptr, *group = nullptr;
    if (g_hash_table_size (mgr->user_perms) > 0)
        user = static_cast<GList *> (g_hash_table_lookup (mgr->user_perms, repo_id));
    if (g_hash_table_size (mgr->group_perms) > 0)
        group = static_cast<GList *> (g_hash_table_lookup (mgr->group_perms, repo_id));
    // The match runs while perm_lock is still held, because another thread may replace or free
    // these lists and their entries.
    if (user || group) {
        std::string formed = std::string ("/") + path;
        const FolderPerm *perm = match (user, formed);
        // Group entries are consulted only when no user entry matches at all. A shallow user "/"
        // entry therefore overrides a deeper group entry.
        if (!perm)
            perm = match (group, formed);
        if (perm)
            writable = strcmp (perm->permission, "rw") == 0;
    }
    g_mutex_unlock (&mgr->perm_lock);
    return writable;
}

} // namespace

FolderPerm *folder_perm_new (const char *path, const char *permission)
{
    FolderPerm *perm = g_new0 (FolderPerm, 1);
    perm->path = g_strdup (path);
    perm->permission = g_strdup (permission);
    return perm;
}

void folder_perm_free (FolderPerm *perm)
{
    if (!perm)
        return;
    g_free (perm->path);
    g_free (perm->permission);
    g_free (perm);
}

void folder_perm_list_free (GList *perms)
{
    g_list_free_full (perms, (GDestroyNotify)folder_perm_free);
}

GList *load_folder_perms_for_repo (LumvRepoManager *mgr, const char *repo_id, int type)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr, nullptr);
    if (!type_ok (type)) {
        g_critical ("load_folder_perms_for_repo: assertion '%s' failed",
                    "(type == FOLDER_PERM_TYPE_USER || type == FOLDER_PERM_TYPE_GROUP)");
        return nullptr;
    }
    // Without a database the result is NULL, the same as for no rows.
    if (!mgr->db)
        return nullptr;

    GList *list = nullptr;
    // Only db_lock is held here; perm_lock is never taken together with it.
    g_mutex_lock (&mgr->db_lock);
    int rows = sqlite_query_foreach_row (mgr->db, sql_of (type).select, collect_perm, &list, 1,
                                         "string", repo_id);
    g_mutex_unlock (&mgr->db_lock);
    // On a failed query the rows collected so far are discarded.
    if (rows < 0) {
        folder_perm_list_free (list);
        return nullptr;
    }
    // The sort is required because the SELECT has no ORDER BY and collect_perm reverses the row
    // order.
    return g_list_sort (list, compare_perms);
}

void lumv_repo_manager_load_folder_perms (LumvRepoManager *mgr, const char *repo_id)
{
    g_return_if_fail (mgr != nullptr && repo_id != nullptr);

    // Each kind is loaded on its own. When a kind has no rows or its query fails, nothing is
    // stored, so an existing memory entry of that kind stays as it was.
    for (int type : {FOLDER_PERM_TYPE_USER, FOLDER_PERM_TYPE_GROUP}) {
        GList *list = load_folder_perms_for_repo (mgr, repo_id, type);
        if (list)
            set_memory_list (mgr, repo_id, type, list);
    }
}

void lumv_repo_manager_forget_folder_perms (LumvRepoManager *mgr, const char *repo_id)
{
    g_return_if_fail (mgr != nullptr && repo_id != nullptr);

    g_mutex_lock (&mgr->perm_lock);
    g_hash_table_remove (mgr->user_perms, repo_id);
    g_hash_table_remove (mgr->group_perms, repo_id);
    g_mutex_unlock (&mgr->perm_lock);
}

int lumv_repo_manager_update_folder_perms (LumvRepoManager *mgr, const char *repo_id, int type,
                                           GList *perms)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr, -1);
    if (!type_ok (type)) {
        g_critical ("lumv_repo_manager_update_folder_perms: assertion '%s' failed",
                    "(type == FOLDER_PERM_TYPE_USER || type == FOLDER_PERM_TYPE_GROUP)");
        return -1;
    }
    if (!mgr->db)
        return -1;

    // The copy is built before any lock is taken. Entries missing a text are skipped and invalid
    // paths are dropped with a warning, so one bad entry does not fail the update. The caller's
    // list is only read.
    GList *copy = nullptr;
    for (GList *p = perms; p; p = p->next) {
        const FolderPerm *perm = static_cast<const FolderPerm *> (p->data);
        if (!perm || !perm->path || !perm->permission)
            continue;
        std::string path = normalise_perm_path (perm->path);
        if (perm_path_ok (path, repo_id))
            copy = g_list_prepend (copy, folder_perm_new (path.c_str (), perm->permission));
    }
    // The copy is sorted so that the memory list keeps the deepest-first order that match relies
    // on.
    copy = g_list_sort (copy, compare_perms);

    const PermSql &sql = sql_of (type);
    int ret = 0;
    g_mutex_lock (&mgr->db_lock);
    // The delete and every insert share one transaction: either the whole new set is stored or the
    // old rows remain.
    if (sqlite_begin_transaction (mgr->db) < 0) {
        ret = -1;
    } else if (sqlite_query_exec (mgr->db, sql.delete_all, 1, "string", repo_id) < 0) {
        g_warning ("Failed to remove folder perms for %.8s: %s.\n", repo_id,
                   sqlite3_errmsg (mgr->db));
        ret = rollback (mgr->db);
    } else {
        // With an empty copy no statement is prepared, and committing the delete alone clears the
        // kind.
        sqlite3_stmt *stmt = copy ? sqlite_prepare_statement (mgr->db, sql.insert) : nullptr;
        if (copy && !stmt)
            ret = -1;
        // The loop stops at the first failed row; ret then routes to the rollback below.
        for (GList *p = copy; p && ret == 0; p = p->next) {
            const FolderPerm *perm = static_cast<const FolderPerm *> (p->data);
            if (sqlite_bind_parameters (mgr->db, stmt, 3, "string", repo_id, "string", perm->path,
                                        "string", perm->permission) < 0 ||
                sqlite3_step (stmt) != SQLITE_DONE) {
                g_warning ("Failed to insert folder perms for %.8s: %s.\n", repo_id,
                           sqlite3_errmsg (mgr->db));
                ret = -1;
            }
            // Resetting and clearing the bindings lets the same prepared insert be reused for the
            // next row.
            sqlite3_reset (stmt);
            sqlite3_clear_bindings (stmt);
        }
        // Finalizing a NULL statement, as happens for an empty copy, is a no-op in SQLite.
        sqlite3_finalize (stmt);
        if (ret < 0)
            rollback (mgr->db);
        else if (sqlite_end_transaction (mgr->db) < 0)
            ret = rollback (mgr->db);
    }
    g_mutex_unlock (&mgr->db_lock);

    // On failure the memory list is left untouched, so it keeps matching the rolled-back rows.
    if (ret < 0) {
        folder_perm_list_free (copy);
        return -1;
    }
    // Memory is replaced only after the commit and after db_lock is released; the table takes
    // ownership of `copy`.
    set_memory_list (mgr, repo_id, type, copy);
    return 0;
}

int lumv_repo_manager_update_folder_perm (LumvRepoManager *mgr, const char *repo_id, int type,
                                          FolderPerm *perm)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr, -1);
    if (!type_ok (type)) {
        g_critical ("lumv_repo_manager_update_folder_perm: assertion '%s' failed",
                    "(type == FOLDER_PERM_TYPE_USER || type == FOLDER_PERM_TYPE_GROUP)");
        return -1;
    }
    if (!perm)
        return 0;
    if (!perm->path || !perm->permission || !mgr->db)
        return -1;
    // The path is normalised exactly as update_folder_perms does, so the row and the in-memory
    // comparison below use the same text.
    std::string path = normalise_perm_path (perm->path);
    if (!perm_path_ok (path, repo_id))
        return -1;

    const PermSql &sql = sql_of (type);
    int ret = 0;
    g_mutex_lock (&mgr->db_lock);
    if (sqlite_begin_transaction (mgr->db) < 0) {
        ret = -1;
    } else if (sqlite_query_exec (mgr->db, sql.delete_one, 2, "string", repo_id, "string", path) <
               0) {
        g_warning ("Failed to remove folder perm for %.8s(%s): %s.\n", repo_id, path.c_str (),
                   sqlite3_errmsg (mgr->db));
        ret = rollback (mgr->db);
    } else if (sqlite_query_exec (mgr->db, sql.insert, 3, "string", repo_id, "string", path,
                                  "string", perm->permission) < 0) {
        g_warning ("Failed to insert folder perm for %.8s(%s): %s.\n", repo_id, path.c_str (),
                   sqlite3_errmsg (mgr->db));
        ret = rollback (mgr->db);
    } else if (sqlite_end_transaction (mgr->db) < 0) {
        ret = rollback (mgr->db);
    }
    g_mutex_unlock (&mgr->db_lock);
    if (ret < 0)
        return -1;

    g_mutex_lock (&mgr->perm_lock);
    GHashTable *table = table_of (mgr, type);
    // When the library has no entry, `list` is NULL and a one-entry list is created below.
    GList *list = steal_list (table, repo_id);
    GList *p = list;
    for (; p; p = p->next) {
        FolderPerm *held = static_cast<FolderPerm *> (p->data);
        if (path == held->path) {
            g_free (held->permission);
            held->permission = g_strdup (perm->permission);
            break;
        }
    }
    if (!p)
        list = g_list_insert_sorted (list, folder_perm_new (path.c_str (), perm->permission),
                                     compare_perms);
    g_hash_table_insert (table, g_strdup (repo_id), list);
    g_mutex_unlock (&mgr->perm_lock);
    return 0;
}

int lumv_repo_manager_delete_folder_perm (LumvRepoManager *mgr, const char *repo_id, int type,
                                          FolderPerm *perm)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr, -1);
    if (!type_ok (type)) {
        g_critical ("lumv_repo_manager_delete_folder_perm: assertion '%s' failed",
                    "(type == FOLDER_PERM_TYPE_USER || type == FOLDER_PERM_TYPE_GROUP)");
        return -1;
    }
    if (!perm)
        return 0;
    if (!perm->path || !mgr->db)
        return -1;

    const PermSql &sql = sql_of (type);
    // Only an empty path means "all": "/" still normalises to "/" and deletes just the root entry.
    gboolean all = perm->path[0] == '\0';
    std::string path = all ? std::string () : normalise_perm_path (perm->path);

    g_mutex_lock (&mgr->db_lock);
    int ret =
        all ? sqlite_query_exec (mgr->db, sql.delete_all, 1, "string", repo_id)
            : sqlite_query_exec (mgr->db, sql.delete_one, 2, "string", repo_id, "string", path);
    // Each branch is a single statement, so no transaction is opened.
    if (ret < 0)
        g_warning ("Failed to remove folder perm for %.8s: %s.\n", repo_id,
                   sqlite3_errmsg (mgr->db));
    g_mutex_unlock (&mgr->db_lock);
    if (ret < 0)
        return -1;

    g_mutex_lock (&mgr->perm_lock);
    GHashTable *table = table_of (mgr, type);
    // A library with no memory entry has nothing to update. This is also the case when it was
    // loaded with no rows.
    if (g_hash_table_contains (table, repo_id)) {
        if (all) {
            g_hash_table_remove (table, repo_id);
        } else {
            GList *list = steal_list (table, repo_id);
            for (GList *p = list; p; p = p->next) {
                FolderPerm *held = static_cast<FolderPerm *> (p->data);
                if (path == held->path) {
                    // g_list_delete_link frees only the link; the entry it held is freed on the
                    // next line.
                    list = g_list_delete_link (list, p);
                    folder_perm_free (held);
                    break;
                }
            }
            // The list goes back even when it is now empty, which leaves a NULL value that matches
            // nothing.
            g_hash_table_insert (table, g_strdup (repo_id), list);
        }
    }
    g_mutex_unlock (&mgr->perm_lock);
    return 0;
}

int lumv_repo_manager_set_folder_perm_timestamp (LumvRepoManager *mgr, const char *repo_id,
                                                 gint64 timestamp)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr, -1);
    if (!mgr->db)
        return -1;

    g_mutex_lock (&mgr->db_lock);
    int ret = sqlite_query_exec (mgr->db, "REPLACE INTO FolderPermTimestamp VALUES (?, ?)", 2,
                                 "string", repo_id, "int64", timestamp);
    // The helper's result, 0 or -1, is returned as is.
    g_mutex_unlock (&mgr->db_lock);
    return ret;
}

gint64 lumv_repo_manager_get_folder_perm_timestamp (LumvRepoManager *mgr, const char *repo_id)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr, -1);
    if (!mgr->db)
        return -1;

    gint64 ts = -1;
    g_mutex_lock (&mgr->db_lock);
    sqlite3_stmt *stmt = sqlite_prepare_statement (
        mgr->db, "SELECT timestamp FROM FolderPermTimestamp WHERE repo_id = ?");
    // A failed prepare or bind, or a missing row, all give -1, which is indistinguishable from a
    // stored timestamp of -1.
    if (stmt && sqlite_bind_parameters (mgr->db, stmt, 1, "string", repo_id) == 0 &&
        sqlite3_step (stmt) == SQLITE_ROW)
        ts = sqlite3_column_int64 (stmt, 0);
    sqlite3_finalize (stmt);
    g_mutex_unlock (&mgr->db_lock);
    return ts;
}

gboolean lumv_repo_path_is_writable (const char *repo_id, gboolean is_readonly, const char *path)
{
    g_return_val_if_fail (repo_id != nullptr && path != nullptr, FALSE);
    // The check uses the global session's manager; before it exists the answer is FALSE, meaning
    // not writable.
    g_return_val_if_fail (lumv != nullptr && lumv->repo_mgr != nullptr, FALSE);
    return path_is_writable (lumv->repo_mgr, repo_id, is_readonly, path);
}

gboolean lumv_repo_manager_is_path_writable (LumvRepoManager *mgr, const char *repo_id,
                                             const char *path)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr && path != nullptr, FALSE);

    LumvRepo *repo = lumv_repo_manager_get_repo (mgr, repo_id);
    if (!repo) {
        g_warning ("Failed to get repo %s.\n", repo_id);
        return FALSE;
    }
    // The flag is read before the reference from lumv_repo_manager_get_repo is released.
    gboolean readonly = repo->is_readonly;
    lumv_repo_unref (repo);
    return path_is_writable (mgr, repo_id, readonly, path);
}
