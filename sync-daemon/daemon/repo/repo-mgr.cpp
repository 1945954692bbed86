// The register itself: records, their references, the table and its
// lookups, repo.db's tables, initialisation and start.
#include "repo-mgr.h"

#include "branch-mgr.h"
#include "db.h"
#include "fileops.h"
#include "folder-perms.h"
#include "log.h"
#include "lumivar-session.h"
#include "repo-cleanup.h"
#include "repo-internal.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

/* repo.db's tables and indexes, run in this order at every start. */
const char *const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS Repo (repo_id TEXT PRIMARY KEY);",
    "CREATE TABLE IF NOT EXISTS DeletedRepo (repo_id TEXT PRIMARY KEY);",
    "CREATE TABLE IF NOT EXISTS RepoBranch (repo_id TEXT PRIMARY KEY, branch_name TEXT);",
    "CREATE TABLE IF NOT EXISTS RepoLanToken (repo_id TEXT PRIMARY KEY, token TEXT);",
    "CREATE TABLE IF NOT EXISTS RepoTmpToken (repo_id TEXT, peer_id TEXT, token TEXT, timestamp "
    "INTEGER, "
    "PRIMARY KEY (repo_id, peer_id));",
    "CREATE TABLE IF NOT EXISTS RepoPasswd (repo_id TEXT PRIMARY KEY, passwd TEXT NOT NULL);",
    "CREATE TABLE IF NOT EXISTS RepoKeys (repo_id TEXT PRIMARY KEY, key TEXT NOT NULL, iv TEXT NOT "
    "NULL);",
    "CREATE TABLE IF NOT EXISTS RepoProperty (repo_id TEXT, key TEXT, value TEXT);",
    "CREATE INDEX IF NOT EXISTS RepoIndex ON RepoProperty (repo_id);",
    "CREATE TABLE IF NOT EXISTS MergeInfo (repo_id TEXT PRIMARY KEY, in_merge INTEGER, branch "
    "TEXT);",
    "CREATE TABLE IF NOT EXISTS CommonAncestor (repo_id TEXT PRIMARY KEY, ca_id TEXT, head_id "
    "TEXT);",
    "CREATE TABLE IF NOT EXISTS GarbageRepos (repo_id TEXT PRIMARY KEY);",
    "CREATE TABLE IF NOT EXISTS LockedFiles (repo_id TEXT, path TEXT, operation TEXT, old_mtime "
    "INTEGER, "
    "file_id TEXT, new_path TEXT, PRIMARY KEY (repo_id, path));",
    "CREATE TABLE IF NOT EXISTS FolderUserPerms (repo_id TEXT, path TEXT, permission TEXT);",
    "CREATE INDEX IF NOT EXISTS folder_user_perms_repo_id_idx ON FolderUserPerms (repo_id);",
    "CREATE TABLE IF NOT EXISTS FolderGroupPerms (repo_id TEXT, path TEXT, permission TEXT);",
    "CREATE INDEX IF NOT EXISTS folder_group_perms_repo_id_idx ON FolderGroupPerms (repo_id);",
    "CREATE TABLE IF NOT EXISTS FolderPermTimestamp (repo_id TEXT, timestamp INTEGER, PRIMARY KEY "
    "(repo_id));",
    "CREATE TABLE IF NOT EXISTS ServerProperty (server_url TEXT, key TEXT, value TEXT, "
    "PRIMARY KEY (server_url, key));",
    "CREATE INDEX IF NOT EXISTS ServerIndex ON ServerProperty (server_url);",
    "CREATE TABLE IF NOT EXISTS FileSyncError (id INTEGER PRIMARY KEY AUTOINCREMENT, repo_id TEXT, "
    "repo_name TEXT, path TEXT, err_id INTEGER, timestamp INTEGER);",
    "CREATE INDEX IF NOT EXISTS FileSyncErrorIndex ON FileSyncError (repo_id, path)",
};

// SQL NULL values are skipped. Returning TRUE keeps the helper stepping through every row, unlike
// repo_db_first_text, which stops after one.
gboolean collect_first_column (sqlite3_stmt *stmt, void *data)
{
    auto *ids = static_cast<std::vector<std::string> *> (data);
    const char *text = reinterpret_cast<const char *> (sqlite3_column_text (stmt, 0));
    if (text)
        ids->emplace_back (text);
    return TRUE;
}

/* The first column of every row of a statement without parameters, under
 * db_lock. -1 when the statement fails. */
int query_ids (LumvRepoManager *mgr, const char *sql, std::vector<std::string> *ids)
{
    g_mutex_lock (&mgr->db_lock);
    // No parameters (0). The row count is dropped, and only failure is reported.
    int rows = sqlite_query_foreach_row (mgr->db, sql, collect_first_column, ids, 0);
    g_mutex_unlock (&mgr->db_lock);
    return rows < 0 ? -1 : 0;
}

void watch_repo (LumvRepoManager *mgr, LumvRepo *repo)
{
    const char *worktree = lumv_repo_get_text (&repo->worktree);
    // A NULL watch slot does nothing. Only a failed watch is logged.
    if (mgr->hooks.watch && mgr->hooks.watch (repo->id, worktree) < 0)
        g_warning ("failed to watch repo %s.\n", repo->id);
}

} // namespace

/* --------------------------------------------------------------- records */

LumvRepo *lumv_repo_new (const char *id, const char *name, const char *desc)
{
    g_return_val_if_fail (id != nullptr, nullptr);

    // g_new0 zeroes every field: head is NULL, the key is all zero (so lumv_repo_has_enc_key
    // answers FALSE), sync_interval is 0 and delete_pending is unset.
    LumvRepo *repo = g_new0 (LumvRepo, 1);
    // At most 36 characters of `id` fit in the 37-byte field.
    g_strlcpy (repo->id, id, sizeof (repo->id));
    repo->name = g_strdup (name);
    repo->desc = g_strdup (desc);
    repo->auto_sync = 1;
    repo->worktree_invalid = TRUE;
    repo->ref = 1;
    g_mutex_init (&repo->lock);
    return repo;
}

void lumv_repo_ref (LumvRepo *repo)
{
    if (repo)
        g_atomic_int_inc (&repo->ref);
}

void lumv_repo_unref (LumvRepo *repo)
{
    // The atomic decrement lets exactly one caller see the count reach zero, and only that caller
    // frees the record.
    if (!repo || !g_atomic_int_dec_and_test (&repo->ref))
        return;

    lumv_branch_unref (repo->head);
    g_free (repo->name);
    g_free (repo->desc);
    g_free (repo->worktree);
    g_free (repo->relay_id);
    g_free (repo->email);
    g_free (repo->username);
    g_free (repo->token);
    g_free (repo->jwt_token);
    g_free (repo->server_url);
    g_free (repo->effective_host);
    g_free (repo->pwd_hash_algo);
    g_free (repo->pwd_hash_params);
    // Retired texts are freed only here. This is what keeps a pointer once read with
    // lumv_repo_get_text valid while the record is held.
    g_slist_free_full (repo->retired_texts, g_free);
    // The key and iv are zeroed before the memory is released, so their bytes do not remain in
    // freed memory.
    memset (repo->enc_key, 0, sizeof (repo->enc_key));
    memset (repo->enc_iv, 0, sizeof (repo->enc_iv));
    g_mutex_clear (&repo->lock);
    g_free (repo);
}

void lumv_repo_free (LumvRepo *repo)
{
    lumv_repo_unref (repo);
}

void lumv_repo_list_free (GList *repos)
{
    g_list_free_full (repos, (GDestroyNotify)lumv_repo_unref);
}

void lumv_repo_replace_text (LumvRepo *repo, char **field, const char *value)
{
    g_return_if_fail (repo != nullptr && field != nullptr);

    // The copy is made before the lock. g_strdup of NULL is NULL, which clears the field.
    char *copy = g_strdup (value);
    g_mutex_lock (&repo->lock);
    // The atomic exchange lets readers without the lock see either the old or the new text. The
    // old text is retired rather than freed, because another thread may still be reading it.
    char *old = static_cast<char *> (g_atomic_pointer_exchange (field, copy));
    if (old)
        repo->retired_texts = g_slist_prepend (repo->retired_texts, old);
    g_mutex_unlock (&repo->lock);
}

LumvBranch *lumv_repo_get_head (LumvRepo *repo)
{
    g_return_val_if_fail (repo != nullptr, nullptr);

    g_mutex_lock (&repo->lock);
    LumvBranch *head = repo->head;
    // The reference is taken under the lock, so the head cannot be replaced and dropped between
    // the read and the ref.
    lumv_branch_ref (head);
    g_mutex_unlock (&repo->lock);
    return head;
}

void lumv_repo_get_enc_key (LumvRepo *repo, unsigned char *key, unsigned char *iv)
{
    g_return_if_fail (repo != nullptr && key != nullptr && iv != nullptr);

    g_mutex_lock (&repo->lock);
    memcpy (key, repo->enc_key, sizeof (repo->enc_key));
    memcpy (iv, repo->enc_iv, sizeof (repo->enc_iv));
    g_mutex_unlock (&repo->lock);
}

gboolean lumv_repo_has_enc_key (LumvRepo *repo)
{
    g_return_val_if_fail (repo != nullptr, FALSE);

    unsigned char any = 0;
    g_mutex_lock (&repo->lock);
    // All 32 bytes are ORed together, so any non-zero byte counts. For example, a key of 0x00
    // followed by a 0x5a byte answers TRUE.
    for (unsigned char byte : repo->enc_key)
        any |= byte;
    g_mutex_unlock (&repo->lock);
    return any != 0;
}

/* --------------------------------------------------------------- manager */

LumvRepoManager *lumv_repo_manager_new (struct _LumivarSession *session)
{
    LumvRepoManager *mgr = g_new0 (LumvRepoManager, 1);
    // Without a session data folder, index_dir stays NULL and lumv_repo_manager_init refuses to
    // run.
    if (session && session->lumv_dir)
        mgr->index_dir = g_build_filename (session->lumv_dir, "index", nullptr);
    // Every table frees its id keys. The repos and unloaded tables have no value destroyer, so
    // record references are dropped explicitly by the code that removes them. The permission
    // tables free their lists with each entry.
    mgr->repos = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, nullptr);
    mgr->unloaded = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, nullptr);
    mgr->user_perms = g_hash_table_new_full (g_str_hash, g_str_equal, g_free,
                                             (GDestroyNotify)folder_perm_list_free);
    mgr->group_perms = g_hash_table_new_full (g_str_hash, g_str_equal, g_free,
                                              (GDestroyNotify)folder_perm_list_free);
    g_mutex_init (&mgr->db_lock);
    g_rw_lock_init (&mgr->repos_lock);
    g_mutex_init (&mgr->perm_lock);
    g_mutex_init (&mgr->sync_errors_lock);
    mgr->lock_office_queue = g_async_queue_new ();
    return mgr;
}

int lumv_repo_manager_init (LumvRepoManager *mgr)
{
    g_return_val_if_fail (mgr != nullptr && mgr->index_dir != nullptr, -1);

    if (mkdir_with_parents (mgr->index_dir) < 0) {
        g_warning ("Index dir %s does not exist and is unable to create\n", mgr->index_dir);
        return -1;
    }

    // repo.db lives directly in the session's data folder, not in index_dir.
    char *db_path = g_build_filename (lumv->lumv_dir, "repo.db", nullptr);
    int opened = sqlite_open_db_owner_only (db_path, &mgr->db);
    g_free (db_path);
    if (opened < 0) {
        /* No register: no library is loaded, and init_ok stays unset so
         * that no store is taken for a deleted library's. */
        mgr->db = nullptr;
        return 0;
    }

    g_mutex_lock (&mgr->db_lock);
    // Every statement is IF NOT EXISTS, so running them at each start leaves existing tables and
    // rows as they are.
    for (const char *sql : kSchema)
        sqlite_query_exec (mgr->db, sql, 0);
    g_mutex_unlock (&mgr->db_lock);

    std::vector<std::string> deleted;
    // Deleted libraries are purged before the Repo list is read. If DeletedRepo cannot be read, no
    // library is loaded and init_ok stays unset.
    if (query_ids (mgr, "SELECT repo_id FROM DeletedRepo", &deleted) < 0) {
        g_warning ("Error removing deleted repos.\n");
    } else {
        for (const std::string &id : deleted)
            lumv_repo_manager_drop_repo_rows (mgr, id.c_str (), TRUE);

        std::vector<std::string> ids;
        if (query_ids (mgr, "SELECT repo_id FROM Repo;", &ids) < 0) {
            g_warning ("Error read repo db.\n");
        } else {
            for (const std::string &id : ids)
                if (lumv_repo_manager_load_repo (mgr, id.c_str ()) == 0)
                    lumv_repo_manager_load_folder_perms (mgr, id.c_str ());
            // init_ok is set only when both lists were read, even if single libraries failed to
            // load.
            mgr->init_ok = TRUE;
        }
    }
    return 0;
}

int lumv_repo_manager_start (LumvRepoManager *mgr)
{
    g_return_val_if_fail (mgr != nullptr, 0);

    // The work runs on a list of references, so the hooks are called without repos_lock held.
    GList *repos = lumv_repo_manager_list_repos (mgr, -1, -1);
    for (GList *ptr = repos; ptr; ptr = ptr->next) {
        LumvRepo *repo = static_cast<LumvRepo *> (ptr->data);
        // Only libraries with automatic sync, a valid worktree and no periodic interval are
        // watched. Example: sync_interval 300 is never watched here.
        if (repo->auto_sync && !repo->worktree_invalid && repo->sync_interval == 0)
            watch_repo (mgr, repo);
    }
    lumv_repo_list_free (repos);

    lumv_repo_cleanup_start_thread (mgr);

    GError *error = nullptr;
    // A thread is started only when its hook slot is set. Unreffing the handle afterwards detaches
    // it, and the thread keeps running.
    GThread *office = !mgr->hooks.office_lock_thread
                          ? nullptr
                          : g_thread_try_new ("office-lock", mgr->hooks.office_lock_thread,
                                              mgr->lock_office_queue, &error);
    if (!office && error) {
        g_warning ("Failed to start lock office file thread: %s\n", error->message);
        // Clearing the error matters: g_thread_try_new below needs `error` to be NULL again.
        g_clear_error (&error);
    } else if (office) {
        g_thread_unref (office);
    }

    GThread *enc = !mgr->hooks.check_enc_blocks_thread
                       ? nullptr
                       : g_thread_try_new ("check-enc-blocks", mgr->hooks.check_enc_blocks_thread,
                                           nullptr, &error);
    if (!enc && error) {
        g_warning ("Failed to start check enc blocks thread: %s\n", error->message);
        g_clear_error (&error);
    } else if (enc) {
        g_thread_unref (enc);
    }
    return 0;
}

LumvRepo *lumv_repo_manager_get_repo (LumvRepoManager *mgr, const char *id)
{
    g_return_val_if_fail (mgr != nullptr && id != nullptr, nullptr);

    g_rw_lock_reader_lock (&mgr->repos_lock);
    LumvRepo *repo = static_cast<LumvRepo *> (g_hash_table_lookup (mgr->repos, id));
    // The reference is taken under the reader lock, so a concurrent removal cannot free the record
    // between the lookup and the ref.
    if (repo && !lumv_repo_is_delete_pending (repo))
        lumv_repo_ref (repo);
    else
        repo = nullptr;
    g_rw_lock_reader_unlock (&mgr->repos_lock);
    return repo;
}

gboolean lumv_repo_manager_repo_exists (LumvRepoManager *mgr, const char *id)
{
    g_return_val_if_fail (mgr != nullptr && id != nullptr, FALSE);

    g_rw_lock_reader_lock (&mgr->repos_lock);
    LumvRepo *repo = static_cast<LumvRepo *> (g_hash_table_lookup (mgr->repos, id));
    gboolean exists = repo && !lumv_repo_is_delete_pending (repo);
    g_rw_lock_reader_unlock (&mgr->repos_lock);
    return exists;
}

gboolean lumv_repo_manager_repo_unloaded (LumvRepoManager *mgr, const char *id)
{
    g_return_val_if_fail (mgr != nullptr && id != nullptr, FALSE);

    g_rw_lock_reader_lock (&mgr->repos_lock);
    gboolean unloaded = g_hash_table_contains (mgr->unloaded, id);
    g_rw_lock_reader_unlock (&mgr->repos_lock);
    return unloaded;
}

GList *lumv_repo_manager_list_repos (LumvRepoManager *mgr, int start, int limit)
{
    g_return_val_if_fail (mgr != nullptr, nullptr);

    GList *list = nullptr;
    g_rw_lock_reader_lock (&mgr->repos_lock);
    GHashTableIter iter;
    gpointer value;
    g_hash_table_iter_init (&iter, mgr->repos);
    while (g_hash_table_iter_next (&iter, nullptr, &value)) {
        LumvRepo *repo = static_cast<LumvRepo *> (value);
        if (lumv_repo_is_delete_pending (repo))
            continue;
        lumv_repo_ref (repo);
        // Prepending and then reversing keeps the table's iteration order.
        list = g_list_prepend (list, repo);
    }
    g_rw_lock_reader_unlock (&mgr->repos_lock);
    return g_list_reverse (list);
}

GList *lumv_repo_manager_list_repo_ids_by_server (LumvRepoManager *mgr, const char *server_url)
{
    g_return_val_if_fail (mgr != nullptr && server_url != nullptr, nullptr);

    GList *ids = nullptr;
    GList *repos = lumv_repo_manager_list_repos (mgr, -1, -1);
    for (GList *ptr = repos; ptr; ptr = ptr->next) {
        LumvRepo *repo = static_cast<LumvRepo *> (ptr->data);
        const char *url = lumv_repo_get_text (&repo->server_url);
        // Only an exact string match counts. A URL with a trailing '/' differs from one without.
        if (url && strcmp (url, server_url) == 0)
            ids = g_list_prepend (ids, g_strdup (repo->id));
    }
    lumv_repo_list_free (repos);
    return g_list_reverse (ids);
}

int lumv_repo_manager_add_repo (LumvRepoManager *mgr, LumvRepo *repo)
{
    g_return_val_if_fail (mgr != nullptr && repo != nullptr, -1);

    /* Without its Repo row the library is unknown at the next start and its
     * stores are taken for a deleted library's; a GarbageRepos row left
     * would have them cleaned up. */
    if (repo_db_exec (mgr, "REPLACE INTO Repo VALUES (?)", 1, "string", repo->id) < 0 ||
        repo_db_exec (mgr, "DELETE FROM GarbageRepos WHERE repo_id=?", 1, "string", repo->id) < 0) {
        g_warning ("Failed to record repo %s in repo.db.\n", repo->id);
        return -1;
    }

    // The manager is set and a reference is taken before the record becomes visible in the table.
    repo->manager = mgr;
    lumv_repo_ref (repo);
    g_rw_lock_writer_lock (&mgr->repos_lock);
    // The previous record is fetched before the replace, because the table does not unref replaced
    // values. Its reference is dropped after the lock is released.
    LumvRepo *old = static_cast<LumvRepo *> (g_hash_table_lookup (mgr->repos, repo->id));
    g_hash_table_replace (mgr->repos, g_strdup (repo->id), repo);
    // Removing the id from unloaded stops lumv_repo_manager_repo_unloaded from reporting the
    // library.
    g_hash_table_remove (mgr->unloaded, repo->id);
    g_rw_lock_writer_unlock (&mgr->repos_lock);
    if (old && old != repo)
        lumv_repo_unref (old);
    else if (old == repo)
        lumv_repo_unref (repo);
    return 0;
}
