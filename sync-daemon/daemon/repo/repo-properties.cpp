// Library and server properties, tokens, keys, the worktree and its folder
// name, and the head branch of a record.
#include "repo-internal.h"

#include "branch-mgr.h"
#include "crypt.h"
#include "fileops.h"
#include "log.h"
#include "lumivar-session.h"
#include "path-utils.h"
#include "sync-status.h"
#include "utils.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

namespace {

/* Automatic sync and the sync interval decide together whether the
 * monitor watches the worktree. */
gboolean watched (LumvRepo *repo)
{
    // The worktree is watched only in this one state. For example, auto_sync=1 with
    // sync_interval=300 gives FALSE, and that library is left unwatched.
    return repo->auto_sync && repo->sync_interval == 0;
}

// Calls the manager's watch hook with the library id and its current worktree path. A missing hook
// counts as success. A failure is only logged, so failure_format must hold exactly one %s, which
// receives the id.
void watch (LumvRepo *repo, const char *failure_format)
{
    const LumvRepoHooks &hooks = lumv->repo_mgr->hooks;
    if (hooks.watch && hooks.watch (repo->id, lumv_repo_get_text (&repo->worktree)) < 0)
        g_warning (failure_format, repo->id);
}

// Returns -1 only when the unwatch hook exists and reports failure. It returns 0 when there is no
// hook, so callers can use the result to decide whether to watch again.
int unwatch (LumvRepo *repo, const char *failure_format)
{
    const LumvRepoHooks &hooks = lumv->repo_mgr->hooks;
    if (hooks.unwatch && hooks.unwatch (repo->id) < 0) {
        g_warning (failure_format, repo->id);
        return -1;
    }
    return 0;
}

/* The effects of "auto-sync" and "sync-interval"; FALSE when the session
 * has not started and nothing may change. */
gboolean apply_sync_setting (LumvRepoManager *mgr, LumvRepo *repo, const char *key,
                             const char *value)
{
    LumivarSession *session = lumv;
    // Before the session starts nothing changes, in memory or in the database. set_property then
    // returns 0 without saving the value.
    if (!lumv_session_is_started (session)) {
        g_message ("System not started, skip setting auto sync value.\n");
        return FALSE;
    }

    // Any other key reaching this function is "sync-interval", because set_property passes only
    // these two keys.
    if (strcmp (key, "auto-sync") == 0) {
        // Only the exact string "true" turns automatic sync on. Any other value, including NULL,
        // turns it off.
        if (g_strcmp0 (value, "true") != 0) {
            repo->auto_sync = 0;
            // The worktree was watched only while the interval was 0, so only that case has
            // something to unwatch.
            if (repo->sync_interval == 0)
                unwatch (repo, "failed to unwatch repo %s.\n");
            if (mgr->hooks.cancel_sync)
                mgr->hooks.cancel_sync (repo->id);
            // Drops the library's entries from the path status table once automatic sync is off.
            lumv_path_status_remove_repo (lumv->path_status, repo->id);
        } else {
            repo->auto_sync = 1;
            if (repo->sync_interval == 0)
                watch (repo, "failed to watch repo %s.\n");
            g_atomic_int_set (&repo->last_sync_time, 0);
        }
        return TRUE;
    }

    // A NULL or non-numeric value parses as 0, and so does a negative number after the check
    // below. For example "abc" and "-5" both select the watched mode with no interval.
    gint64 seconds = value ? g_ascii_strtoll (value, nullptr, 10) : 0;
    if (seconds <= 0) {
        repo->sync_interval = 0;
        if (repo->auto_sync)
            watch (repo, "failed to watch repo %s.\n");
    } else {
        // Values above G_MAXINT are clamped; "99999999999" is stored as G_MAXINT.
        repo->sync_interval = seconds > G_MAXINT ? G_MAXINT : (int)seconds;
        // A positive interval replaces watching even while automatic sync stays on.
        if (repo->auto_sync)
            unwatch (repo, "failed to unwatch repo %s.\n");
    }
    return TRUE;
}

} // namespace

// Row callback that copies column 0 of the row into the char * that data points to. The caller
// frees the copy. A NULL column gives NULL, because sqlite3_column_text returns NULL for it and
// g_strdup keeps NULL.
gboolean repo_db_first_text (sqlite3_stmt *stmt, void *data)
{
    const char *text = reinterpret_cast<const char *> (sqlite3_column_text (stmt, 0));
    *static_cast<char **> (data) = g_strdup (text);
    return FALSE;
}

// Rejects NULL, "", ".", "..", any name containing '/' or '\\', and names flagged by
// check_windows_invalid_path. For example "a/b" gives FALSE and "Notes" passes.
gboolean repo_folder_name_is_valid (const char *name)
{
    if (!name || !*name || strcmp (name, ".") == 0 || strcmp (name, "..") == 0)
        return FALSE;
    if (strchr (name, '/') || strchr (name, '\\'))
        return FALSE;
    return !check_windows_invalid_path (name, nullptr);
}

/* ------------------------------------------------------------ properties */

char *lumv_repo_manager_get_property (LumvRepoManager *mgr, const char *repo_id, const char *key)
{
    // Returns a newly allocated value, or NULL when no row exists; the caller frees it. A query
    // error is logged but still returns whatever repo_db_get_text produced.
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr && key != nullptr, nullptr);

    gboolean failed = FALSE;
    char *value = repo_db_get_text (mgr, "SELECT value FROM RepoProperty WHERE repo_id=? and key=?",
                                    &failed, 2, "string", repo_id, "string", key);
    if (failed)
        g_warning ("Error read property %s for repo %s.\n", key, repo_id);
    return value;
}

int lumv_repo_manager_save_property (LumvRepoManager *mgr, const char *repo_id, const char *key,
                                     const char *value)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr && key != nullptr, -1);
    // Without an open database nothing can be stored.
    if (!mgr->db)
        return -1;

    int ret;
    // db_lock is held across both the existence check and the write. Two callers therefore cannot
    // both see "no row" and both INSERT the same repo_id and key.
    g_mutex_lock (&mgr->db_lock);
    if (!sqlite_query_row_exists (mgr->db,
                                  "SELECT repo_id FROM RepoProperty WHERE repo_id=? AND key=?", 2,
                                  "string", repo_id, "string", key))
        ret = sqlite_query_exec (mgr->db, "INSERT INTO RepoProperty VALUES (?, ?, ?)", 3, "string",
                                 repo_id, "string", key, "string", value);
    else
        ret =
            sqlite_query_exec (mgr->db, "UPDATE RepoProperty SET value=? WHERE repo_id=? and key=?",
                               3, "string", value, "string", repo_id, "string", key);
    g_mutex_unlock (&mgr->db_lock);
    return ret;
}

int lumv_repo_manager_set_property (LumvRepoManager *mgr, const char *repo_id, const char *key,
                                    const char *value)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr && key != nullptr, -1);

    // The record comes back referenced; every return path below drops that reference.
    LumvRepo *repo = lumv_repo_manager_get_repo (mgr, repo_id);
    if (!repo)
        return -1;

    // stored is the value actually saved. Only server-url replaces it with a normalized copy.
    char *stored = g_strdup (value);
    if (strcmp (key, "auto-sync") == 0 || strcmp (key, "sync-interval") == 0) {
        // Returns 0 without saving when the session has not started, so callers see success.
        if (!apply_sync_setting (mgr, repo, key, value)) {
            g_free (stored);
            lumv_repo_unref (repo);
            return 0;
        }
    } else if (strcmp (key, "server-url") == 0) {
        if (stored) {
            g_free (stored);
            stored = strdup_strip_trailing_slash (value);
        }
        lumv_repo_replace_text (repo, &repo->server_url, stored);
        // effective_host is cleared whenever the server URL is replaced.
        lumv_repo_replace_text (repo, &repo->effective_host, nullptr);
    } else if (strcmp (key, "is-readonly") == 0) {
        // Only the exact string "true" marks the library read-only.
        repo->is_readonly = g_strcmp0 (value, "true") == 0;
    } else if (strcmp (key, "username") == 0) {
        lumv_repo_replace_text (repo, &repo->username, value);
    }

    // Every key is saved, including keys with no in-memory effect. The in-memory update above has
    // already happened, so the result reflects only this save.
    int ret = lumv_repo_manager_save_property (mgr, repo_id, key, stored);
    g_free (stored);
    lumv_repo_unref (repo);
    return ret < 0 ? -1 : 0;
}

int lumv_repo_manager_set_token (LumvRepoManager *mgr, LumvRepo *repo, const char *token)
{
    g_return_val_if_fail (mgr != nullptr && repo != nullptr, -1);

    // The in-memory token changes before the save, whatever the save returns.
    lumv_repo_replace_text (repo, &repo->token, token);
    return lumv_repo_manager_save_property (mgr, repo->id, "token", token) < 0 ? -1 : 0;
}

int lumv_repo_manager_remove_token (LumvRepoManager *mgr, LumvRepo *repo)
{
    g_return_val_if_fail (mgr != nullptr && repo != nullptr, -1);

    lumv_repo_replace_text (repo, &repo->token, nullptr);
    // The result of the DELETE is not checked; this function returns 0 whenever its arguments are
    // non-NULL.
    repo_db_exec (mgr, "DELETE FROM RepoProperty WHERE repo_id = ? AND key = ?", 2, "string",
                  repo->id, "string", "token");
    return 0;
}

int lumv_repo_manager_set_email (LumvRepoManager *mgr, LumvRepo *repo, const char *email)
{
    g_return_val_if_fail (mgr != nullptr && repo != nullptr, -1);

    lumv_repo_replace_text (repo, &repo->email, email);
    return lumv_repo_manager_save_property (mgr, repo->id, "email", email) < 0 ? -1 : 0;
}

int lumv_repo_manager_set_relay_info (LumvRepoManager *mgr, const char *repo_id, const char *addr,
                                      const char *port)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr, -1);

    // The port is saved only after the address succeeds. If the port save fails, the new address
    // stays stored.
    if (lumv_repo_manager_save_property (mgr, repo_id, "relay-address", addr) < 0 ||
        lumv_repo_manager_save_property (mgr, repo_id, "relay-port", port) < 0)
        return -1;
    return 0;
}

/* -------------------------------------------------------------- worktree */

int lumv_repo_manager_set_worktree (LumvRepoManager *mgr, LumvRepo *repo, const char *path)
{
    g_return_val_if_fail (mgr != nullptr && repo != nullptr && path != nullptr, -1);

    // The path must already exist.
    if (!lumv_file_exists (path))
        return -1;
    /* Stored directly: the key has no further effect, and the record may
     * not be in the table yet. */
    if (lumv_repo_manager_save_property (mgr, repo->id, "worktree", path) < 0)
        return -1;
    // Memory is updated only after the path is stored, and the worktree is marked valid again.
    lumv_repo_replace_text (repo, &repo->worktree, path);
    repo->worktree_invalid = FALSE;
    return 0;
}

void lumv_repo_manager_invalidate_worktree (LumvRepoManager *mgr, LumvRepo *repo)
{
    g_return_if_fail (mgr != nullptr && repo != nullptr);

    // Only the first call after a valid state unwatches, so repeated calls cannot unwatch twice.
    if (repo->worktree_invalid)
        return;
    repo->worktree_invalid = TRUE;
    if (watched (repo))
        unwatch (repo, "failed to unwatch repo %s.\n");
}

void lumv_repo_manager_validate_worktree (LumvRepoManager *mgr, LumvRepo *repo)
{
    g_return_if_fail (mgr != nullptr && repo != nullptr);

    // Mirrors invalidate_worktree: watching resumes only on the change from invalid to valid, and
    // only in the watched state.
    if (!repo->worktree_invalid)
        return;
    repo->worktree_invalid = FALSE;
    if (watched (repo))
        watch (repo, "failed to watch repo %s.\n");
}

void lumv_repo_rename_worktree_folder (LumvRepo *repo, const char *new_name, gboolean rewatch)
{
    g_return_if_fail (repo != nullptr && repo->manager != nullptr && new_name != nullptr);

    g_message ("Update worktree folder name of repo %s to %s.\n", repo->id, new_name);

    /* The name comes from the server: it must stay one folder name in the
     * same parent. */
    if (!repo_folder_name_is_valid (new_name)) {
        g_warning ("Library name %s of repo %s is not a valid folder name, keeping the folder.\n",
                   new_name, repo->id);
        return;
    }

    const char *old_path = lumv_repo_get_text (&repo->worktree);
    // Without a worktree path there is nothing to rename.
    if (!old_path)
        return;
    char *parent = g_path_get_dirname (old_path);
    // A bare relative name such as "lib" has dirname ".", and it is left where it is.
    if (strcmp (parent, ".") == 0) {
        g_free (parent);
        return;
    }
    // For example, "/home/u/Docs" with new_name "Notes" gives "/home/u/Notes".
    char *new_path = g_build_filename (parent, new_name, nullptr);
    g_free (parent);

    /* Never onto an existing folder: the library would take it over. */
    if (lumv_fs_rename_noreplace (lumv->fs, old_path, new_path) < 0) {
        g_warning ("Failed to rename worktree from %s to %s: %s.\n", old_path, new_path,
                   strerror (errno));
        g_free (new_path);
        return;
    }

    // Memory is updated only after the rename succeeds. A failed rename leaves both the folder and
    // the record unchanged.
    lumv_repo_replace_text (repo, &repo->worktree, new_path);
    /* Also while loading, before the record is in the table: a path not
     * stored would make the library look gone at the next start. */
    lumv_repo_manager_save_property (repo->manager, repo->id, "worktree", new_path);
    // The folder exists at new_path because the rename just succeeded, so the worktree is valid
    // again.
    repo->worktree_invalid = FALSE;
    if (rewatch) {
        // watch reads repo->worktree, which now holds the new path. It runs only if dropping the
        // old watch succeeded.
        if (unwatch (repo, "Failed to unwatch repo %s old worktree.\n") == 0)
            watch (repo, "Failed to watch repo %s new worktree.\n");
    }
    g_free (new_path);
}

void lumv_repo_set_name (LumvRepo *repo, const char *name)
{
    g_return_if_fail (repo != nullptr && name != nullptr);

    // The name always changes in memory. The folder follows only when the manager exists and its
    // "sync-worktree-name" property is exactly "true".
    lumv_repo_replace_text (repo, &repo->name, name);
    if (!repo->manager)
        return;
    char *follows = lumv_repo_manager_get_property (repo->manager, repo->id, "sync-worktree-name");
    if (g_strcmp0 (follows, "true") == 0)
        lumv_repo_rename_worktree_folder (repo, name, TRUE);
    g_free (follows);
}

int lumv_repo_set_readonly (LumvRepo *repo)
{
    g_return_val_if_fail (repo != nullptr && repo->manager != nullptr, -1);

    // Memory is set before the save, so the flag holds even if the save fails.
    repo->is_readonly = TRUE;
    return lumv_repo_manager_save_property (repo->manager, repo->id, "is-readonly", "true") < 0 ? -1
                                                                                                : 0;
}

int lumv_repo_set_head (LumvRepo *repo, LumvBranch *branch)
{
    g_return_val_if_fail (repo != nullptr && branch != nullptr, -1);

    /* A head that only memory knows is lost at the next start. */
    if (repo->manager && repo_db_exec (repo->manager, "REPLACE INTO RepoBranch VALUES (?, ?)", 2,
                                       "string", branch->repo_id, "string", branch->name) < 0)
        return -1;

    // The new branch is referenced before it is published. The old head is released after the
    // lock, so the unref does not run under repo->lock.
    lumv_branch_ref (branch);
    g_mutex_lock (&repo->lock);
    LumvBranch *old = repo->head;
    repo->head = branch;
    g_mutex_unlock (&repo->lock);
    lumv_branch_unref (old);
    return 0;
}

/* ------------------------------------------------------------------ keys */

int lumv_repo_manager_load_enc_keys (LumvRepoManager *mgr, LumvRepo *repo)
{
    g_return_val_if_fail (mgr != nullptr && repo != nullptr, -1);

    // Unencrypted libraries and enc_version below 1 return 0 and leave enc_key and enc_iv
    // untouched.
    if (!repo->encrypted || repo->enc_version < 1)
        return 0;

    char *key_hex = repo_db_get_text (mgr, "SELECT key FROM RepoKeys WHERE repo_id=?", nullptr, 1,
                                      "string", repo->id);
    char *iv_hex = repo_db_get_text (mgr, "SELECT iv FROM RepoKeys WHERE repo_id=?", nullptr, 1,
                                     "string", repo->id);
    // Version 1 uses a 16-byte key and every later version a 32-byte key. For version 2 the stored
    // key must be 64 hex characters and the IV 32.
    int key_len = repo->enc_version == 1 ? 16 : 32;
    unsigned char key[32] = {0}, iv[16] = {0};
    int ret = -1;
    // The lengths are checked before decoding, so hex_to_rawdata writes at most key_len bytes into
    // key and 16 into iv.
    if (key_hex && iv_hex && strlen (key_hex) == (size_t)key_len * 2 && strlen (iv_hex) == 32 &&
        hex_to_rawdata (key_hex, key, key_len) == 0 && hex_to_rawdata (iv_hex, iv, 16) == 0) {
        g_mutex_lock (&repo->lock);
        // All 32 bytes are copied; for version 1 the upper 16 bytes are zero.
        memcpy (repo->enc_key, key, sizeof (key));
        memcpy (repo->enc_iv, iv, sizeof (iv));
        g_mutex_unlock (&repo->lock);
        ret = 0;
    } else if (key_hex || iv_hex) {
        g_warning ("Stored key of repo %s is malformed.\n", repo->id);
    }
    // Key bytes are wiped from the stack and from the hex copy before it is freed.
    memset (key, 0, sizeof (key));
    if (key_hex)
        memset (key_hex, 0, strlen (key_hex));
    g_free (key_hex);
    g_free (iv_hex);
    return ret;
}

int lumv_repo_manager_set_passwd (LumvRepoManager *mgr, LumvRepo *repo, const char *passwd)
{
    g_return_val_if_fail (mgr != nullptr && repo != nullptr && passwd != nullptr, -1);

    unsigned char key[32] = {0}, iv[16] = {0};
    // Derives the key and IV from the password. On failure nothing in the record or the database
    // changes.
    if (lumv_decrypt_repo_enc_key (repo->enc_version, passwd, repo->random_key, repo->salt, key,
                                   iv) < 0)
        return -1;

    int key_len = repo->enc_version == 1 ? 16 : 32;
    // Room for up to 32 bytes as hex, plus a terminator; the IV always takes 16 bytes.
    char key_hex[65], iv_hex[33];
    rawdata_to_hex (key, key_hex, key_len);
    rawdata_to_hex (iv, iv_hex, 16);

    g_mutex_lock (&repo->lock);
    // The keys are installed in memory before the save, so they stay even if saving fails.
    memcpy (repo->enc_key, key, sizeof (key));
    memcpy (repo->enc_iv, iv, sizeof (iv));
    g_mutex_unlock (&repo->lock);

    int ret = lumv_repo_manager_save_enc_keys (mgr, repo->id, key_hex, iv_hex);
    memset (key, 0, sizeof (key));
    memset (key_hex, 0, sizeof (key_hex));
    return ret;
}

int lumv_repo_manager_save_enc_keys (LumvRepoManager *mgr, const char *repo_id, const char *key,
                                     const char *iv)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr && key != nullptr && iv != nullptr,
                          -1);

    // SQLite REPLACE deletes any row conflicting on a unique key before inserting, so saving twice
    // does not fail on the second call.
    return repo_db_exec (mgr, "REPLACE INTO RepoKeys VALUES (?, ?, ?)", 3, "string", repo_id,
                         "string", key, "string", iv);
}

/* ----------------------------------------------------- server properties */

int lumv_repo_manager_set_server_property (LumvRepoManager *mgr, const char *server_url,
                                           const char *key, const char *value)
{
    g_return_val_if_fail (mgr != nullptr && server_url != nullptr && key != nullptr, -1);

    char *url = strdup_strip_trailing_slash (server_url);
    int ret = repo_db_exec (mgr, "REPLACE INTO ServerProperty VALUES (?, ?, ?)", 3, "string", url,
                            "string", key, "string", value);
    g_free (url);
    return ret;
}

char *lumv_repo_manager_get_server_property (LumvRepoManager *mgr, const char *server_url,
                                             const char *key)
{
    g_return_val_if_fail (mgr != nullptr && server_url != nullptr && key != nullptr, nullptr);

    return repo_db_get_text (mgr, "SELECT value FROM ServerProperty WHERE server_url=? AND key=?",
                             nullptr, 2, "string", server_url, "string", key);
}

gboolean lumv_repo_manager_server_is_pro (LumvRepoManager *mgr, const char *server_url)
{
    char *value = lumv_repo_manager_get_server_property (mgr, server_url, "is_pro");
    // The match is case-insensitive, so "TRUE" counts. A missing property gives FALSE.
    gboolean pro = value && g_ascii_strcasecmp (value, "true") == 0;
    g_free (value);
    return pro;
}

int lumv_repo_manager_update_server_url (LumvRepoManager *mgr, const char *old_url,
                                         const char *new_url)
{
    // Invalid arguments return 0, not -1.
    g_return_val_if_fail (mgr != nullptr && old_url != nullptr && new_url != nullptr, 0);

    char *old_stripped = strdup_strip_trailing_slash (old_url);
    char *new_stripped = strdup_strip_trailing_slash (new_url);

    /* A failed step does not stop the others: every library that can
     * move does. */
    int ret = 0;
    GList *repos = lumv_repo_manager_list_repos (mgr, -1, -1);
    for (GList *ptr = repos; ptr; ptr = ptr->next) {
        LumvRepo *repo = static_cast<LumvRepo *> (ptr->data);
        char *url = lumv_repo_manager_get_property (mgr, repo->id, "server-url");
        // Stored server URLs were stripped when saved, so both sides compare without a trailing
        // slash.
        if (g_strcmp0 (url, old_stripped) == 0) {
            // This UPDATE runs once per matching library; after the first match, the rows under
            // old_stripped have already moved.
            if (repo_db_exec (mgr, "UPDATE ServerProperty SET server_url=? WHERE server_url=?", 2,
                              "string", new_stripped, "string", old_stripped) < 0) {
                g_warning ("Failed to move the properties of server %s.\n", old_stripped);
                ret = -1;
            }
            // Going through set_property also clears effective_host and updates the in-memory URL.
            if (lumv_repo_manager_set_property (mgr, repo->id, "server-url", new_stripped) < 0) {
                g_warning ("Failed to set the server url of repo %s.\n", repo->id);
                ret = -1;
            }
        }
        g_free (url);
    }
    lumv_repo_list_free (repos);
    g_free (old_stripped);
    g_free (new_stripped);
    return ret;
}
