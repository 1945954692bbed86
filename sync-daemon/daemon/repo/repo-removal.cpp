// Removing a library: marking it deleted while its sync runs, removing its
// rows, index file, branches and table entry, and moving its stores into
// "deleted_store" for the clean-up thread.
#include "repo-internal.h"

#include "branch-mgr.h"
#include "fileops.h"
#include "log.h"
#include "lumivar-config.h"
#include "lumivar-session.h"
#include "mq-mgr.h"
#include "sync-status.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace {

/* Rows of a removed library in the tables keyed by library id, deleted in
 * this order after its existence (Repo) and its branch rows. */
const char *const kRowDeletes[] = {
    "DELETE FROM RepoProperty WHERE repo_id = ?",
    "DELETE FROM RepoPasswd WHERE repo_id = ?",
    "DELETE FROM RepoKeys WHERE repo_id = ?",
    "DELETE FROM MergeInfo WHERE repo_id = ?",
    "DELETE FROM LockedFiles WHERE repo_id = ?",
    "DELETE FROM FolderUserPerms WHERE repo_id = ?",
    "DELETE FROM FolderGroupPerms WHERE repo_id = ?",
    "DELETE FROM FolderPermTimestamp WHERE repo_id = ?",
};

/* The rows of one removal, all or none. Runs under db_lock. */
int drop_rows_in_transaction (sqlite3 *db, const char *repo_id, gboolean add_garbage,
                              GList *branches)
{
    // Every step runs inside one transaction. Any failure, including the final commit, rolls back
    // and returns -1, leaving all rows in place.
    if (sqlite_begin_transaction (db) < 0)
        return -1;

    // The GarbageRepos entry is written in the same transaction as the deletions, so it exists
    // exactly when they commit.
    if (add_garbage &&
        sqlite_query_exec (db, "REPLACE INTO GarbageRepos VALUES (?)", 1, "string", repo_id) < 0)
        goto rollback;
    if (sqlite_query_exec (db, "DELETE FROM Repo WHERE repo_id = ?", 1, "string", repo_id) < 0)
        goto rollback;
    // Also clears a DeletedRepo mark left by mark_repo_deleted.
    if (sqlite_query_exec (db, "DELETE FROM DeletedRepo WHERE repo_id = ?", 1, "string", repo_id) <
        0)
        goto rollback;
    for (GList *ptr = branches; ptr; ptr = ptr->next) {
        LumvBranch *branch = static_cast<LumvBranch *> (ptr->data);
        if (sqlite_query_exec (db, "DELETE FROM RepoBranch WHERE branch_name = ? AND repo_id = ?",
                               2, "string", branch->name, "string", repo_id) < 0) {
            g_warning ("Unmap branch repo failed\n");
            goto rollback;
        }
    }
    for (const char *sql : kRowDeletes)
        if (sqlite_query_exec (db, sql, 1, "string", repo_id) < 0)
            goto rollback;

    if (sqlite_end_transaction (db) == 0)
        return 0;

rollback:
    sqlite_query_exec (db, "ROLLBACK TRANSACTION;", 0);
    return -1;
}

/* A library id names files and folders: it must be one plain name. */
gboolean id_is_plain_name (const char *id)
{
    // Accepts any non-empty id without '/' that is neither "." nor "..". For example "../x" is
    // rejected for its slash, and "abc" passes.
    return *id && !strchr (id, '/') && strcmp (id, ".") != 0 && strcmp (id, "..") != 0;
}

} // namespace

int lumv_repo_manager_mark_repo_deleted (LumvRepoManager *mgr, LumvRepo *repo)
{
    g_return_val_if_fail (mgr != nullptr && repo != nullptr, -1);

    // The mark is stored before the in-memory flag is set, so a failed insert leaves
    // delete_pending unchanged.
    if (repo_db_exec (mgr, "INSERT INTO DeletedRepo VALUES (?)", 1, "string", repo->id) < 0)
        return -1;

    // delete_pending is set under the writer lock, so code holding repos_lock sees it either
    // before or after the change, never in between.
    g_rw_lock_writer_lock (&mgr->repos_lock);
    g_atomic_int_set (&repo->delete_pending, TRUE);
    g_rw_lock_writer_unlock (&mgr->repos_lock);
    return 0;
}

int lumv_repo_manager_drop_repo_rows (LumvRepoManager *mgr, const char *repo_id,
                                      gboolean add_garbage)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr, -1);
    // The id is checked because it becomes a file name below, in the index path.
    if (!mgr->db || !id_is_plain_name (repo_id))
        return -1;

    LumivarSession *session = lumv;
    // The branch list is read before db_lock is taken. The same list drives the row deletions and
    // the branch manager clean-up.
    GList *branches = lumv_branch_manager_get_branch_list (session->branch_mgr, repo_id);

    g_mutex_lock (&mgr->db_lock);
    int ret = drop_rows_in_transaction (mgr->db, repo_id, add_garbage, branches);
    g_mutex_unlock (&mgr->db_lock);
    // On failure no rows are removed and no files are touched.
    if (ret < 0) {
        g_warning ("Failed to remove the rows of repo %s, keeping it.\n", repo_id);
        lumv_branch_list_free (branches);
        return -1;
    }

    /* From here on the library no longer exists; what follows only clears
     * what it left behind. */
    char *index_path = g_build_filename (mgr->index_dir, repo_id, nullptr);
    // A missing index file is not an error; any other unlink failure is only logged.
    if (lumv_fs_unlink (lumv->fs, index_path) < 0 && errno != ENOENT)
        g_warning ("Failed to remove index file %s: %s.\n", index_path, strerror (errno));
    g_free (index_path);

    for (GList *ptr = branches; ptr; ptr = ptr->next) {
        LumvBranch *branch = static_cast<LumvBranch *> (ptr->data);
        lumv_branch_manager_del_branch (session->branch_mgr, repo_id, branch->name);
    }
    lumv_branch_list_free (branches);

    if (mgr->hooks.forget_locks)
        mgr->hooks.forget_locks (repo_id);
    return 0;
}

void lumv_repo_manager_forget_repo (LumvRepoManager *mgr, LumvRepo *repo)
{
    g_mutex_lock (&mgr->perm_lock);
    // Cached permissions are dropped under perm_lock, separately from the repos table.
    g_hash_table_remove (mgr->user_perms, repo->id);
    g_hash_table_remove (mgr->group_perms, repo->id);
    g_mutex_unlock (&mgr->perm_lock);

    g_rw_lock_writer_lock (&mgr->repos_lock);
    // Only the table's own entry is removed. A different record under the same id stays, while the
    // unloaded entry is removed either way.
    gboolean owned = g_hash_table_lookup (mgr->repos, repo->id) == repo;
    if (owned)
        g_hash_table_remove (mgr->repos, repo->id);
    g_hash_table_remove (mgr->unloaded, repo->id);
    g_rw_lock_writer_unlock (&mgr->repos_lock);

    // Drops the table's reference after the writer lock is released.
    if (owned)
        lumv_repo_unref (repo);
}

int lumv_repo_manager_del_repo (LumvRepoManager *mgr, LumvRepo *repo)
{
    g_return_val_if_fail (mgr != nullptr && repo != nullptr, -1);

    /* Keep the record alive through the removal, whoever else drops it. */
    lumv_repo_ref (repo);

    // GarbageRepos is filled only for version > 0. On failure the record, its stores and its table
    // entry stay as they were.
    if (lumv_repo_manager_drop_repo_rows (mgr, repo->id, repo->version > 0) < 0) {
        lumv_repo_unref (repo);
        return -1;
    }
    lumv_path_status_remove_repo (lumv->path_status, repo->id);
    // The results of move_store are not checked, and the removal still returns 0.
    lumv_repo_manager_move_store (mgr, lumv->fs, "commits", repo->id);
    lumv_repo_manager_move_store (mgr, lumv->fs, "fs", repo->id);
    lumv_repo_manager_forget_repo (mgr, repo);
    if (mgr->hooks.unsubscribe)
        mgr->hooks.unsubscribe (repo);

    lumv_repo_unref (repo);
    return 0;
}

int lumv_repo_manager_auto_remove_repo (LumvRepoManager *mgr, LumvRepo *repo)
{
    g_return_val_if_fail (mgr != nullptr && repo != nullptr, -1);

    LumivarSession *session = lumv;
    lumv_repo_ref (repo);
    // The name is copied before the remove hook runs, so the notification can still use it
    // afterwards.
    char *name = g_strdup (lumv_repo_get_text (&repo->name));
    g_message ("Auto deleted repo '%s'.\n", name);

    // Without a remove hook the result is -1, and no notification is sent.
    int ret = mgr->hooks.remove_repo ? mgr->hooks.remove_repo (repo) : -1;
    if (ret == 0)
        lumv_mq_manager_publish_notification (session->mq_mgr, "repo.removed", name ? name : "");

    g_free (name);
    lumv_repo_unref (repo);
    return ret;
}

int lumv_repo_manager_remove_repo_gone_on_server (LumvRepoManager *mgr, LumvRepo *repo)
{
    g_return_val_if_fail (mgr != nullptr && repo != nullptr, -1);

    // When the configuration allows libraries missing on the server, nothing is removed and -1 is
    // returned.
    if (lumivar_session_config_get_allow_repo_not_found_on_server (lumv))
        return -1;
    // %.8s prints at most the first 8 characters of the id.
    g_message ("remove repo %s(%.8s) since it's deleted on relay\n",
               lumv_repo_get_text (&repo->name), repo->id);
    return lumv_repo_manager_del_repo (mgr, repo);
}

int lumv_repo_manager_forget_garbage_repo (LumvRepoManager *mgr, const char *repo_id)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr, -1);

    // Removes only the GarbageRepos row; the rows already deleted with the library stay deleted.
    return repo_db_exec (mgr, "DELETE FROM GarbageRepos WHERE repo_id=?", 1, "string", repo_id);
}
