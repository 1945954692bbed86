// The RPC functions. Each checks its arguments and hands the work to the
// manager that owns it.
#include "rpc-functions.h"

#include "rpc-args.h"

#include "clone-mgr.h"
#include "crypt.h"
#include "diff.h"
#include "filelock-mgr.h"
#include "log.h"
#include "lumivar-config.h"
#include "lumivar-error.h"
#include "lumivar-session.h"
#include "lumivar-diff-entry.h"
#include "lumivar-encryption-info.h"
#include "mq-mgr.h"
#include "password-hash.h"
#include "repo-checkout.h"
#include "repo-mgr.h"
#include "sync-error.h"
#include "sync-mgr.h"
#include "sync-status.h"
#include "utils.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

/* `path` without one leading '/' and then, when something is left, one
 * trailing '/': "/" and "" give "", "/a/b/" gives "a/b". */
std::string strip_one_slash_each_end (const char *path)
{
    // Works on a copy, so the caller's text is never changed, and each end loses at most one
    // slash: "//a//" loses its first character to give "/a//", then its last to give "/a/".
    std::string p (path);
    if (!p.empty () && p[0] == '/')
        p.erase (0, 1);
    if (!p.empty () && p.back () == '/')
        p.pop_back ();
    return p;
}

} // namespace

// A NULL id gets the caller's own message, so each RPC keeps its wording. Any non-NULL text that
// is_uuid_valid rejects, including "", gets the same "Invalid repo id".
gboolean rpc_check_repo_id (const char *repo_id, const char *null_message, GError **error)
{
    if (!repo_id) {
        g_set_error_literal (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_BAD_ARGS, null_message);
        return FALSE;
    }
    if (!is_uuid_valid (repo_id)) {
        g_set_error_literal (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_BAD_ARGS, "Invalid repo id");
        return FALSE;
    }
    return TRUE;
}

/* ---------------------------------------------- sync errors, notifications */

char *lumivar_sync_error_id_to_str (int error_id, GError **error)
{
    // Duplicated because string results are handed over to the RPC layer, which frees them.
    return g_strdup (sync_error_id_to_str (error_id));
}

json_t *lumivar_get_sync_notification (GError **error)
{
    // The returned JSON value goes to the RPC layer as the reply. No error is ever set here.
    return lumv_mq_manager_pop_message (lumv->mq_mgr);
}

/* ------------------------------------------- configuration, transfer rates */

char *lumivar_get_config (const char *key, GError **error)
{
    return lumivar_session_config_get_string (lumv, key);
}

int lumivar_set_config (const char *key, const char *value, GError **error)
{
    return lumivar_session_config_set_string (lumv, key, value);
}

int lumivar_get_config_int (const char *key, GError **error)
{
    gboolean exists = FALSE;
    int value = lumivar_session_config_get_int (lumv, key, &exists);
    // An unset key is told apart from one stored as -1 only through exists. Both return -1, but
    // only the unset key sets the error.
    if (!exists) {
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_GENERAL, "Config not exists");
        return -1;
    }
    return value;
}

int lumivar_set_config_int (const char *key, int value, GError **error)
{
    return lumivar_session_config_set_int (lumv, key, value);
}

int lumivar_set_upload_rate_limit (int limit, GError **error)
{
    // A negative limit is clamped to 0, so the live value and the saved setting get the same
    // number. For example, -5 is stored as 0 in both.
    if (limit < 0)
        limit = 0;
    // An atomic store is used because this runs on an RPC thread while other threads may read the
    // limit. The function's result is only that of saving the config.
    g_atomic_int_set (&lumv->sync_mgr->upload_limit, limit);
    return lumivar_session_config_set_int (lumv, KEY_UPLOAD_LIMIT, limit);
}

int lumivar_set_download_rate_limit (int limit, GError **error)
{
    if (limit < 0)
        limit = 0;
    g_atomic_int_set (&lumv->sync_mgr->download_limit, limit);
    return lumivar_session_config_set_int (lumv, KEY_DOWNLOAD_LIMIT, limit);
}

/* Transfer rates, automatic sync, sync requests and tasks: rpc-sync.cpp. */

/* Libraries, accounts, server properties and file sync errors: rpc-repo.cpp. */

/* -------------------------------------------------------- clone and download */

char *lumivar_gen_default_worktree (const char *worktree_parent, const char *repo_name,
                                    GError **error)
{
    // Only NULL is refused here; empty texts go on to the clone manager unchanged.
    if (!worktree_parent || !repo_name) {
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_BAD_ARGS, "Empty args");
        return NULL;
    }
    return lumv_clone_manager_gen_default_worktree (lumv->clone_mgr, worktree_parent, repo_name,
                                                    error);
}

int lumivar_check_path_for_clone (const char *path, GError **error)
{
    // The manager's boolean answer becomes 0 or -1. Any detail is in error as the manager sets it.
    return lumv_clone_manager_check_worktree (lumv->clone_mgr, path, error) ? 0 : -1;
}

namespace {

/* The checks both clone functions make before the clone manager's. */
gboolean check_clone_args (const char *repo_id, const char *worktree, const char *token,
                           const char *email, GError **error)
{
    // Only the first failure is reported, in this order: a NULL or non-UUID id, then a missing
    // worktree, then a missing token or email. passwd, magic, random_key and more_info may be
    // NULL.
    const char *message = NULL;
    if (!repo_id || !is_uuid_valid (repo_id))
        message = "Invalid repo id";
    else if (!worktree)
        message = "Worktre must be specified";
    else if (!token || !email)
        message = "Argument can't be NULL";
    // Passing the message through "%s" keeps it from being read as a format string.
    if (message)
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_BAD_ARGS, "%s", message);
    return message == NULL;
}

} // namespace

char *lumivar_clone (const char *repo_id, int repo_version, const char *repo_name,
                     const char *worktree, const char *token, const char *passwd, const char *magic,
                     const char *email, const char *random_key, int enc_version,
                     const char *more_info, GError **error)
{
    if (!check_clone_args (repo_id, worktree, token, email, error))
        return NULL;
    // The manager takes the arguments in its own order (token, passwd, magic, enc_version,
    // random_key, worktree, email), not the RPC's, so a change to either signature must be
    // mirrored here.
    return lumv_clone_manager_add_task (lumv->clone_mgr, repo_id, repo_version, repo_name, token,
                                        passwd, magic, enc_version, random_key, worktree, email,
                                        more_info, error);
}

char *lumivar_download (const char *repo_id, int repo_version, const char *repo_name,
                        const char *worktree, const char *token, const char *passwd,
                        const char *magic, const char *email, const char *random_key,
                        int enc_version, const char *more_info, GError **error)
{
    if (!check_clone_args (repo_id, worktree, token, email, error))
        return NULL;
    return lumv_clone_manager_add_download_task (lumv->clone_mgr, repo_id, repo_version, repo_name,
                                                 token, passwd, magic, enc_version, random_key,
                                                 worktree, email, more_info, error);
}

int lumivar_cancel_clone_task (const char *repo_id, GError **error)
{
    // A NULL id gets "Argument should not be null"; any other non-UUID text gets "Invalid repo
    // id".
    if (!rpc_check_repo_id (repo_id, "Argument should not be null", error))
        return -1;
    return lumv_clone_manager_cancel_task (lumv->clone_mgr, repo_id);
}

GList *lumivar_get_clone_tasks (GError **error)
{
    return lumv_clone_manager_list_task_objects (lumv->clone_mgr);
}

int lumivar_remove_clone_task (const char *repo_id, GError **error)
{
    if (!rpc_check_repo_id (repo_id, "Argument should not be null", error))
        return -1;
    return lumv_clone_manager_remove_task (lumv->clone_mgr, repo_id, error);
}

/* ------------------------------------------------------- sync and transfers */

char *lumivar_get_path_sync_status (const char *repo_id, const char *path, int is_dir,
                                    GError **error)
{
    if (!rpc_check_repo_id (repo_id, "Argument should not be null", error))
        return NULL;
    if (!path) {
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_BAD_ARGS, "Argument should not be null");
        return NULL;
    }
    // The path is normalised so "/docs/" and "docs" look up the same entry. "/" becomes "" and is
    // passed on as is.
    std::string p = strip_one_slash_each_end (path);
    return lumv_path_status_get (lumv->path_status, repo_id, p.c_str (), is_dir);
}

/* --------------------------------------------------------------- file locks */

/* The checks the two lock functions share: the library path without one
 * leading and one trailing '/' into `*out`, or FALSE with the error set. */
static gboolean lock_args_ok (const char *repo_id, const char *path, std::string *out,
                              GError **error)
{
    // Both NULL cases get the same message, so the caller cannot tell which argument was missing.
    if (!repo_id || !path) {
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_BAD_ARGS, "Argument should not be null");
        return FALSE;
    }
    if (!rpc_check_repo_id (repo_id, "Argument should not be null", error))
        return FALSE;
    *out = strip_one_slash_each_end (path);
    // An empty result means the path was "" or "/", the library root, which is refused here as a
    // lock target.
    if (out->empty ()) {
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_BAD_ARGS, "Invalid path");
        return FALSE;
    }
    return TRUE;
}

int lumivar_mark_file_locked (const char *repo_id, const char *path, GError **error)
{
    std::string p;
    if (!lock_args_ok (repo_id, path, &p, error))
        return -1;
    // LOCKED_BY_ME is passed as the lock's owner kind for every lock set through this RPC.
    return lumv_filelock_manager_mark_file_locked (lumv->filelock_mgr, repo_id, p.c_str (),
                                                   LOCKED_BY_ME);
}

int lumivar_mark_file_unlocked (const char *repo_id, const char *path, GError **error)
{
    std::string p;
    if (!lock_args_ok (repo_id, path, &p, error))
        return -1;
    return lumv_filelock_manager_mark_file_unlocked (lumv->filelock_mgr, repo_id, p.c_str ());
}

/* --------------------------------------------------------------- encryption */

GObject *lumivar_generate_magic_and_random_key (int enc_version, const char *repo_id,
                                                const char *passwd, const char *pwd_hash_algo,
                                                const char *pwd_hash_params, GError **error)
{
    if (!repo_id || !passwd) {
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_BAD_ARGS, "Argument should not be null");
        return NULL;
    }
    if (!rpc_check_repo_id (repo_id, "Argument should not be null", error))
        return NULL;

    // The buffers are zero-filled so each is a terminated string even when it is left ungenerated.
    // That is the salt below version 3, and whichever of magic and pwd_hash is not chosen.
    char salt[65] = {0};
    char magic[65] = {0};
    char pwd_hash[65] = {0};
    char random_key[97] = {0};

    // Only versions 3 and up get a salt. For lower versions the zero-filled buffer is still passed
    // to the generators below.
    if (enc_version >= 3 && lumv_generate_repo_salt (salt) < 0)
        return NULL;

    // A library gets either a magic or a password hash, never both.
    bool use_pwd_hash =
        pwd_hash_algo && (g_strcmp0 (pwd_hash_algo, LUMV_PWD_HASH_PBKDF2_SHA256) == 0 ||
                          g_strcmp0 (pwd_hash_algo, LUMV_PWD_HASH_ARGON2ID) == 0);
    // Only exactly PBKDF2-SHA256 or Argon2id selects a password hash. NULL, an empty word or any
    // other name falls back to the magic, and pwd_hash_params is then not used.
    int rc = use_pwd_hash ? lumv_generate_pwd_hash (enc_version, repo_id, passwd, salt,
                                                    pwd_hash_algo, pwd_hash_params, pwd_hash)
                          : lumv_generate_magic (enc_version, repo_id, passwd, salt, magic);
    if (rc < 0) {
        // An empty verifier would make a library whose password can never be
        // checked: refuse instead of handing it out.
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_BAD_ARGS,
                     use_pwd_hash ? "Invalid password hash parameters"
                                  : "Failed to generate magic");
        return NULL;
    }
    // The random key is derived from the same password, version and salt as the verifier above.
    if (lumv_generate_random_key (passwd, enc_version, salt, random_key) < 0)
        return NULL;

    LumivarEncryptionInfo *info = lumivar_encryption_info_new ();
    lumivar_encryption_info_set_repo_id (info, repo_id);
    lumivar_encryption_info_set_passwd (info, passwd);
    lumivar_encryption_info_set_enc_version (info, enc_version);
    lumivar_encryption_info_set_magic (info, magic);
    lumivar_encryption_info_set_pwd_hash (info, pwd_hash);
    lumivar_encryption_info_set_random_key (info, random_key);
    // The salt is stored only for versions that generated one, matching the check at its
    // generation.
    if (enc_version >= 3)
        lumivar_encryption_info_set_salt (info, salt);
    return G_OBJECT (info);
}

/* -------------------------------------------------------------- commit diff */

namespace {

/* The client's word for a change, or NULL for kinds it has no word for
 * (a renamed folder). */
const char *diff_status_word (char status)
{
    // The status char is mapped to the word the client expects. A kind outside this switch gets no
    // word.
    switch (status) {
    case DIFF_STATUS_ADDED:
        return "add";
    case DIFF_STATUS_DELETED:
        return "del";
    case DIFF_STATUS_MODIFIED:
        return "mod";
    case DIFF_STATUS_RENAMED:
        return "mov";
    case DIFF_STATUS_DIR_ADDED:
        return "newdir";
    case DIFF_STATUS_DIR_DELETED:
        return "deldir";
    default:
        return NULL;
    }
}

} // namespace

GList *lumivar_diff (const char *repo_id, const char *old_commit_id, const char *new_commit_id,
                     int fold_dir_results, GError **error)
{
    if (!repo_id || !old_commit_id || !new_commit_id) {
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_BAD_ARGS, "Argument should not be null");
        return NULL;
    }
    if (!rpc_check_repo_id (repo_id, "Argument should not be null", error))
        return NULL;
    // An empty old commit id is accepted without validation; the new one must always be a valid
    // object id. For example, ("", id) passes, but (id, "") is refused.
    if ((*old_commit_id && !is_object_id_valid (old_commit_id)) ||
        !is_object_id_valid (new_commit_id)) {
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_BAD_ARGS, "Invalid commit id");
        return NULL;
    }
    LumvRepo *repo = lumv_repo_manager_get_repo (lumv->repo_mgr, repo_id);
    if (!repo) {
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_BAD_ARGS, "No such repository");
        return NULL;
    }

    const char *err_text = NULL;
    GList *entries =
        lumv_repo_diff_commits (repo, old_commit_id, new_commit_id, fold_dir_results, &err_text);
    // The repo reference is dropped right after the diff and before the error check, so both
    // outcomes release it.
    lumv_repo_unref (repo);
    if (err_text) {
        // The code here is -1, not LUMIVAR_ERR_BAD_ARGS, so callers can tell a diff failure from
        // bad arguments.
        g_set_error (error, LUMIVAR_DOMAIN, -1, "%s", err_text);
        return NULL;
    }

    GList *ret = NULL;
    // Each DiffEntry is freed once copied, and the list cells after the loop. Prepending and then
    // reversing keeps the diff's order without walking to the list end for each entry.
    for (GList *p = entries; p; p = p->next) {
        DiffEntry *de = (DiffEntry *)p->data;
        LumivarDiffEntry *obj = lumivar_diff_entry_new ();
        const char *status = diff_status_word (de->status);
        // A kind with no word leaves the object's status unset rather than empty.
        if (status)
            lumivar_diff_entry_set_status (obj, status);
        lumivar_diff_entry_set_name (obj, de->name);
        lumivar_diff_entry_set_new_name (obj, de->new_name);
        ret = g_list_prepend (ret, obj);
        diff_entry_free (de);
    }
    g_list_free (entries);
    return g_list_reverse (ret);
}

/* ----------------------------------------------------------------- shutdown */

int lumivar_shutdown (GError **error)
{
    g_warning ("Got an exit command. Now exiting\n");
    // Other threads keep running while the process ends: skip the static
    // destructors they might still use. Every log line is flushed already.
    fflush (NULL);
    // _exit skips atexit handlers and static destructors, so the fflush above is what writes out
    // buffered stdio. The call never returns, so no reply reaches the client.
    _exit (0);
}
