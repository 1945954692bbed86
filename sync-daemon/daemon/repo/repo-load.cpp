// Loading one library at start, and filling a record from its head commit.
#include "repo-internal.h"

#include "branch-mgr.h"
#include "commit-mgr.h"
#include "commit.h"
#include "fileops.h"
#include "log.h"
#include "lumivar-config.h"
#include "lumivar-session.h"
#include "sync-status.h"
#include "utils.h"

#include <errno.h>
#include <string.h>

namespace {

/* Copies at most `size - 1` characters of `src` (NULL gives the empty
 * text). */
void copy_fixed (char *dst, size_t size, const char *src)
{
    // g_strlcpy always NUL-terminates and stops at `size - 1` characters. With the 65-byte salt,
    // for example, at most 64 characters are kept. A NULL source gives the empty text.
    g_strlcpy (dst, src ? src : "", size);
}

/* Whether the property `key` of the library is exactly `word`. */
gboolean property_is (LumvRepoManager *mgr, const char *id, const char *key, const char *word)
{
    // A property that is absent or unreadable comes back as NULL and counts as "not equal". So a
    // library with no "auto-sync" row keeps the auto_sync of 1 set by lumv_repo_new.
    char *value = lumv_repo_manager_get_property (mgr, id, key);
    gboolean equal = value && strcmp (value, word) == 0;
    g_free (value);
    return equal;
}

/* Takes the head commit of `branch` into the record; FALSE when it cannot
 * be loaded. */
gboolean load_head_commit (LumvRepoManager *mgr, LumvRepo *repo, LumvBranch *branch,
                           const char *missing_format)
{
    // The commit is looked up by library id and the branch's commit id. lumv_repo_from_commit
    // copies everything it takes (texts through lumv_repo_replace_text, fixed fields by copy), so
    // this function's commit reference can be dropped right after.
    LumvCommit *commit =
        lumv_commit_manager_get_commit_compatible (lumv->commit_mgr, repo->id, branch->commit_id);
    if (!commit) {
        // `missing_format` must have exactly one %s, which receives the missing commit id.
        g_warning (missing_format, branch->commit_id);
        return FALSE;
    }
    lumv_repo_from_commit (repo, commit);
    lumv_commit_unref (commit);
    return TRUE;
}

/* The library's worktree is gone at start and invalid worktrees are not
 * kept: the library is removed before anything else sees it. */
void remove_invalid_repo (LumvRepoManager *mgr, LumvRepo *repo)
{
    // Takes over the caller's reference: every path below ends in lumv_repo_unref, so the caller
    // must not touch `repo` after this call.
    g_message ("Worktree for repo \"%s\" is invalid, delete it.\n",
               lumv_repo_get_text (&repo->name));
    // A GarbageRepos row is asked for only when the library's storage version is above 0. The path
    // statuses, permissions and stores below are touched only once the rows are gone.
    if (lumv_repo_manager_drop_repo_rows (mgr, repo->id, repo->version > 0) < 0) {
        /* Its rows are still there: the next start tries again. */
        g_rw_lock_writer_lock (&mgr->repos_lock);
        // Recorded as unloaded, so lumv_repo_manager_repo_unloaded reports it and its stores are
        // kept until the rows can be dropped.
        g_hash_table_add (mgr->unloaded, g_strdup (repo->id));
        g_rw_lock_writer_unlock (&mgr->repos_lock);
        lumv_repo_unref (repo);
        return;
    }
    // The permission tables are shared with other threads, so both entries are removed under
    // perm_lock.
    lumv_path_status_remove_repo (lumv->path_status, repo->id);
    g_mutex_lock (&mgr->perm_lock);
    g_hash_table_remove (mgr->user_perms, repo->id);
    g_hash_table_remove (mgr->group_perms, repo->id);
    g_mutex_unlock (&mgr->perm_lock);
    // Only the commits and fs stores are moved here, into deleted_store.
    lumv_repo_manager_move_store (mgr, lumv->fs, "commits", repo->id);
    lumv_repo_manager_move_store (mgr, lumv->fs, "fs", repo->id);
    // A NULL hook slot is skipped.
    if (mgr->hooks.unsubscribe)
        mgr->hooks.unsubscribe (repo);
    lumv_repo_unref (repo);
}

} // namespace

void lumv_repo_from_commit (LumvRepo *repo, LumvCommit *commit)
{
    g_return_if_fail (repo != nullptr && commit != nullptr);

    // The texts go in before repo->lock is taken, because lumv_repo_replace_text takes that same
    // non-recursive mutex itself.
    lumv_repo_replace_text (repo, &repo->name, commit->repo_name);
    lumv_repo_replace_text (repo, &repo->desc, commit->repo_desc);

    g_mutex_lock (&repo->lock);
    repo->encrypted = commit->encrypted;
    repo->last_modify = commit->ctime;
    // All 41 bytes are copied, and then the last byte is forced to NUL, so root_id is terminated
    // whatever the source holds there.
    memcpy (repo->root_id, commit->root_id, sizeof (repo->root_id));
    repo->root_id[40] = '\0';
    // Whether the commit has a password hash decides which of magic and pwd_hash is copied. With a
    // hash, magic is left as it is.
    gboolean has_pwd_hash = commit->pwd_hash_algo != nullptr;
    if (repo->encrypted) {
        repo->enc_version = commit->enc_version;
        // Version 1 copies only magic, and only when there is no hash (at most 32 characters).
        // Version 1 with a hash copies just pwd_hash below.
        if (repo->enc_version == 1 && !has_pwd_hash) {
            g_strlcpy (repo->magic, commit->magic ? commit->magic : "", 33);
        } else if (repo->enc_version >= 2) {
            copy_fixed (repo->random_key, sizeof (repo->random_key), commit->random_key);
            if (repo->enc_version >= 3)
                copy_fixed (repo->salt, sizeof (repo->salt), commit->salt);
            if (!has_pwd_hash)
                copy_fixed (repo->magic, sizeof (repo->magic), commit->magic);
        }
        if (has_pwd_hash)
            copy_fixed (repo->pwd_hash, sizeof (repo->pwd_hash), commit->pwd_hash);
    }
    repo->no_local_history = commit->no_local_history;
    repo->version = commit->version;
    g_mutex_unlock (&repo->lock);

    // The algorithm and parameters are heap texts, so they are replaced after the lock is
    // released. For a library without a hash, any earlier values stay.
    if (repo->encrypted && has_pwd_hash) {
        lumv_repo_replace_text (repo, &repo->pwd_hash_algo, commit->pwd_hash_algo);
        lumv_repo_replace_text (repo, &repo->pwd_hash_params, commit->pwd_hash_params);
    }
}

int lumv_repo_check_worktree (LumvRepo *repo)
{
    g_return_val_if_fail (repo != nullptr, -1);

    const char *name = lumv_repo_get_text (&repo->name);
    const char *worktree = lumv_repo_get_text (&repo->worktree);
    if (!worktree) {
        g_warning ("Worktree for repo '%s'(%.8s) is not set.\n", name, repo->id);
        return -1;
    }

    LumvStat st;
    if (lumv_stat (worktree, &st) < 0) {
        // A missing, unreachable or forbidden worktree is warned about only while the record is
        // not yet marked invalid, so repeated checks do not repeat the warning. Any other stat
        // error is always logged. Every failure answers -1.
        if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) {
            if (!repo->worktree_invalid)
                g_warning ("Failed to access worktree %s for repo '%s'(%.8s)\n", worktree, name,
                           repo->id);
        } else {
            g_warning ("Failed to stat worktree %s for repo '%s'(%.8s)\n", worktree, name,
                       repo->id);
        }
        return -1;
    }
    if (!S_ISDIR (st.st_mode)) {
        g_warning ("Worktree %s for repo '%s'(%.8s) is not a directory.\n", worktree, name,
                   repo->id);
        return -1;
    }
    return 0;
}

int lumv_repo_manager_load_repo (LumvRepoManager *mgr, const char *id)
{
    LumivarSession *session = lumv;
    /* The id names stores, the index file and fixed-size records. */
    if (!is_uuid_valid (id)) {
        g_warning ("Repo %.40s in repo.db is not a library id, not loading it.\n", id);
        return -1;
    }
    // The record starts with auto_sync 1, worktree_invalid TRUE, a zeroed key and no head.
    LumvRepo *repo = lumv_repo_new (id, nullptr, nullptr);
    if (!repo) {
        g_warning ("[repo mgr] failed to alloc repo.\n");
        return -1;
    }
    repo->manager = mgr;

    gboolean failed = FALSE;
    // There are three cases. A failed query marks the record corrupted. A row loads the named
    // branch. No row falls back to "master".
    char *branch_name = repo_db_get_text (mgr, "SELECT branch_name FROM RepoBranch WHERE repo_id=?",
                                          &failed, 1, "string", id);
    if (failed) {
        g_warning ("Error read branch for repo %s.\n", id);
        repo->is_corrupted = TRUE;
    } else if (branch_name) {
        LumvBranch *branch = lumv_branch_manager_get_branch (session->branch_mgr, id, branch_name);
        if (!branch) {
            g_warning ("Broken branch name for repo %s\n", id);
            repo->is_corrupted = TRUE;
        } else {
            // The head gets a reference of its own, because the one from
            // lumv_branch_manager_get_branch is dropped just below. The head is set only when its
            // commit loaded.
            if (load_head_commit (mgr, repo, branch, "Commit %s is missing\n")) {
                lumv_branch_ref (branch);
                repo->head = branch;
            } else {
                repo->is_corrupted = TRUE;
            }
            lumv_branch_unref (branch);
        }
    } else {
        /* No head yet: the library is still being cloned. */
        LumvBranch *branch = lumv_branch_manager_get_branch (session->branch_mgr, id, "master");
        if (!branch) {
            g_warning ("[repo-mgr] Failed to get branch master");
            repo->is_corrupted = TRUE;
        } else {
            // This path never sets repo->head, so a library still being cloned skips the worktree
            // check further down.
            if (!load_head_commit (mgr, repo, branch, "[repo-mgr] Can not find commit %s\n"))
                repo->is_corrupted = TRUE;
            lumv_branch_unref (branch);
        }
    }
    g_free (branch_name);

    if (repo->is_corrupted) {
        /* Rows and stores stay, so the library loads again once its data
         * is back. */
        g_rw_lock_writer_lock (&mgr->repos_lock);
        g_hash_table_add (mgr->unloaded, g_strdup (id));
        g_rw_lock_writer_unlock (&mgr->repos_lock);
        lumv_repo_unref (repo);
        return -1;
    }

    // Keys are loaded before the properties, and a failure here does not stop the library from
    // loading.
    lumv_repo_manager_load_enc_keys (mgr, repo);

    // Only the exact text "false" switches automatic sync off.
    if (property_is (mgr, id, "auto-sync", "false"))
        repo->auto_sync = 0;
    char *worktree = lumv_repo_manager_get_property (mgr, id, "worktree");
    if (worktree) {
        // worktree_invalid is cleared because a path is now set. The worktree check below may set
        // it again.
        lumv_repo_replace_text (repo, &repo->worktree, worktree);
        repo->worktree_invalid = FALSE;
        g_free (worktree);
    }
    // Each entry pairs a property key with the offset of a char * field of LumvRepo. The loop then
    // replaces that field through lumv_repo_replace_text, like any other text.
    static const struct {
        const char *key;
        size_t offset;
    } text_properties[] = {
        {"email", offsetof (LumvRepo, email)},
        {"username", offsetof (LumvRepo, username)},
        {"token", offsetof (LumvRepo, token)},
        {"server-url", offsetof (LumvRepo, server_url)},
    };
    for (const auto &prop : text_properties) {
        char *value = lumv_repo_manager_get_property (mgr, id, prop.key);
        if (value) {
            char **field =
                reinterpret_cast<char **> (reinterpret_cast<char *> (repo) + prop.offset);
            lumv_repo_replace_text (repo, field, value);
            g_free (value);
        }
    }

    // Only libraries with a head are checked. When invalid worktrees are not allowed,
    // remove_invalid_repo consumes the record, so the function returns at once. Otherwise the
    // record is kept with worktree_invalid set, and lumv_repo_manager_start then does not watch
    // it.
    if (repo->head && lumv_repo_check_worktree (repo) < 0) {
        if (!lumivar_session_config_get_allow_invalid_worktree (session)) {
            remove_invalid_repo (mgr, repo);
            return -1;
        }
        g_message ("Worktree for repo \"%s\" is invalid, but still keep it.\n",
                   lumv_repo_get_text (&repo->name));
        repo->worktree_invalid = TRUE;
    }

    if (property_is (mgr, id, "is-readonly", "true"))
        repo->is_readonly = TRUE;
    char *interval = lumv_repo_manager_get_property (mgr, id, "sync-interval");
    if (interval) {
        // The value is parsed in base 10. Only 1 to G_MAXINT is accepted. For example, "300" gives
        // 300, while "0", "-5" or "abc" (which parses to 0) leave sync_interval at 0, so the
        // worktree is watched.
        gint64 seconds = g_ascii_strtoll (interval, nullptr, 10);
        if (seconds > 0 && seconds <= G_MAXINT)
            repo->sync_interval = (int)seconds;
        g_free (interval);
    }

    const char *current = lumv_repo_get_text (&repo->worktree);
    const char *name = lumv_repo_get_text (&repo->name);
    if (current && name) {
        // If the folder already carries the library's name, the property is stored so that later
        // renames move the folder. If the property is set but the names differ, the folder is
        // renamed now without re-watching, since watching begins in lumv_repo_manager_start.
        // Example: worktree ".../Docs", name "Docs", no property gives "sync-worktree-name" =
        // "true".
        char *folder_name = g_path_get_basename (current);
        gboolean follows = property_is (mgr, id, "sync-worktree-name", "true");
        if (!follows && strcmp (folder_name, name) == 0)
            lumv_repo_manager_save_property (mgr, id, "sync-worktree-name", "true");
        else if (follows && strcmp (folder_name, name) != 0)
            lumv_repo_rename_worktree_folder (repo, name, FALSE);
        g_free (folder_name);
    }

    if (property_is (mgr, id, "empty-enc-key", "true"))
        repo->empty_enc_key = TRUE;

    g_rw_lock_writer_lock (&mgr->repos_lock);
    // The record enters the table only after every field is filled, so lookups never see it
    // half-made. The table takes over the reference from lumv_repo_new.
    g_hash_table_replace (mgr->repos, g_strdup (id), repo);
    g_rw_lock_writer_unlock (&mgr->repos_lock);
    return 0;
}
