// The RPC functions of libraries, accounts, server properties and file
// sync errors. Records are held by reference while a function reads them,
// so a library removed meanwhile by another thread stays readable until
// the function lets it go.
#include "rpc-functions.h"

#include "rpc-args.h"

#include "branch-mgr.h"
#include "clone-mgr.h"
#include "file-sync-error.h"
#include "log.h"
#include "lumivar-config.h"
#include "lumivar-error.h"
#include "lumivar-repo.h"
#include "lumivar-session.h"
#include "path-utils.h"
#include "repo-mgr.h"
#include "sync-mgr.h"
#include "utils.h"
#include "wt-monitor.h"

#include <string.h>

#undef DEBUG_FLAG
#define DEBUG_FLAG LUMIVAR_DEBUG_OTHER

namespace {

/* The client's view of a library, or NULL when the library has no head
 * yet (it is being cloned) or its worktree is invalid and such libraries
 * are not shown. */
LumivarRepo *repo_to_rpc_object (LumvRepo *repo)
{
    // The head is a reference that must be released, so both the invalid-worktree return and the
    // normal return unref it.
    LumvBranch *head = lumv_repo_get_head (repo);
    if (!head) {
        lumivar_debug ("Repo %s has no head yet, not listing it.\n", repo->id);
        return nullptr;
    }
    // The worktree check is skipped when the allow-invalid-worktree setting is exactly "true", so
    // such libraries are then listed with worktree_invalid set.
    if (repo->worktree_invalid && !lumivar_session_config_get_allow_invalid_worktree (lumv)) {
        g_message ("Worktree of repo %s is invalid, not listing it.\n", repo->id);
        lumv_branch_unref (head);
        return nullptr;
    }

    // The name and description are fetched once and used for both sets of fields below.
    const char *name = lumv_repo_get_text (&repo->name);
    const char *desc = lumv_repo_get_text (&repo->desc);
    LumivarRepo *obj = lumivar_repo_new ();
    lumivar_repo_set_id (obj, repo->id);
    lumivar_repo_set_name (obj, name);
    lumivar_repo_set_desc (obj, desc);
    lumivar_repo_set_encrypted (obj, repo->encrypted);
    lumivar_repo_set_magic (obj, repo->magic);
    lumivar_repo_set_enc_version (obj, repo->enc_version);
    lumivar_repo_set_head_cmmt_id (obj, head->commit_id);
    lumivar_repo_set_root (obj, repo->root_id);
    lumivar_repo_set_version (obj, repo->version);
    // last_modify is narrowed to gint, here and again for last_modified.
    lumivar_repo_set_last_modify (obj, (gint)repo->last_modify);

    // The id, name, description and modification time are set a second time under these field
    // names, so both sets carry equal values.
    lumivar_repo_set_repo_id (obj, repo->id);
    lumivar_repo_set_repo_name (obj, name);
    lumivar_repo_set_repo_desc (obj, desc);
    lumivar_repo_set_last_modified (obj, (gint)repo->last_modify);

    lumivar_repo_set_worktree (obj, lumv_repo_get_text (&repo->worktree));
    lumivar_repo_set_relay_id (obj, lumv_repo_get_text (&repo->relay_id));
    lumivar_repo_set_worktree_invalid (obj, repo->worktree_invalid);
    // An atomic load, so a value stored by another thread is read whole.
    lumivar_repo_set_last_sync_time (obj, g_atomic_int_get (&repo->last_sync_time));
    // Only the lowest bit of auto_sync reaches the client: a stored 3 shows as 1, and 2 shows as
    // 0.
    lumivar_repo_set_auto_sync (obj, repo->auto_sync & 1);

    lumv_branch_unref (head);
    return obj;
}

/* Removal asked for by the client: a library whose sync runs is only
 * marked, and the run removes it when it ends; a run the loop is about to
 * start meanwhile does not start. -1 without an error before
 * the session has started; -1 with an error when the library could not be
 * removed (or marked), and it then stays. A monitor that cannot stop
 * watching is only logged: the library is gone all the same. */
int rpc_remove_repo (LumvRepo *repo, GError **error)
{
    LumivarSession *session = lumv;
    // Before the session has started, the caller gets -1 with no GError set.
    if (!lumv_session_is_started (session)) {
        g_message ("System not started, skip removing repo.\n");
        return -1;
    }

    // Because of the && order, unwatching runs only for libraries with auto_sync set and a
    // sync_interval of 0. If unwatching fails, that is only logged, and removal still goes ahead.
    if (repo->auto_sync && repo->sync_interval == 0 &&
        lumv_wt_monitor_unwatch_repo (session->wt_monitor, repo->id) < 0)
        g_warning ("Failed to stop watching repo %s.\n", repo->id);
    // The GError is set only for this failure, and the library is left in place.
    if (lumv_sync_manager_remove_repo (session->sync_mgr, repo) < 0) {
        g_warning ("Failed to remove repo %s.\n", repo->id);
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_INTERNAL, "Failed to remove repo %s",
                     repo->id);
        return -1;
    }
    return 0;
}

/* Whether the library belongs to the account (exact texts). */
gboolean repo_of_account (LumvRepo *repo, const char *url, const char *email)
{
    // A library with no stored server URL or no stored email never matches any account.
    const char *repo_url = lumv_repo_get_text (&repo->server_url);
    const char *repo_email = lumv_repo_get_text (&repo->email);
    // Matching uses strcmp, so case and any trailing slash must agree exactly.
    return repo_url && repo_email && strcmp (repo_url, url) == 0 && strcmp (repo_email, email) == 0;
}

// The message is taken literally, so a '%' in it is not read as a format directive.
void set_error (GError **error, int code, const char *message)
{
    g_set_error_literal (error, LUMIVAR_DOMAIN, code, message);
}

} // namespace

/* ------------------------------------------------------ file sync errors */

GList *lumivar_get_file_sync_errors (int offset, int limit, GError **error)
{
    // offset and limit are passed through unchanged, and this function never sets the GError.
    return lumv_repo_manager_get_file_sync_errors (lumv->repo_mgr, offset, limit);
}

int lumivar_del_file_sync_error_by_id (int id, GError **error)
{
    // The manager's result is returned as is, without setting the GError.
    return lumv_repo_manager_del_file_sync_error (lumv->repo_mgr, id);
}

/* ------------------------------------------------------ libraries, accounts */

GList *lumivar_get_repo_list (int start, int limit, GError **error)
{
    // The list holds the manager's library records and is freed only after every one of them has
    // been converted.
    GList *repos = lumv_repo_manager_list_repos (lumv->repo_mgr, start, limit);
    GList *objects = nullptr;
    for (GList *ptr = repos; ptr; ptr = ptr->next) {
        /* A library that cannot be shown is left out; the others are still
         * listed. */
        LumivarRepo *obj = repo_to_rpc_object (static_cast<LumvRepo *> (ptr->data));
        if (obj)
            objects = g_list_prepend (objects, obj);
    }
    lumv_repo_list_free (repos);
    // Prepending and then reversing keeps the manager's order in linear time: A,B,C builds C,B,A,
    // which reverses to A,B,C.
    return g_list_reverse (objects);
}

GObject *lumivar_get_repo (const char *repo_id, GError **error)
{
    if (!rpc_check_repo_id (repo_id, "Argument should not be null", error))
        return nullptr;

    LumvRepo *repo = lumv_repo_manager_get_repo (lumv->repo_mgr, repo_id);
    // An unknown library gives NULL with no GError, and so does a library repo_to_rpc_object
    // hides.
    if (!repo)
        return nullptr;
    LumivarRepo *obj = repo_to_rpc_object (repo);
    // The reference is released only after the client object has been built from the record.
    lumv_repo_unref (repo);
    return obj ? G_OBJECT (obj) : nullptr;
}

int lumivar_destroy_repo (const char *repo_id, GError **error)
{
    if (!rpc_check_repo_id (repo_id, "Argument should not be null", error))
        return -1;
    LumvRepo *repo = lumv_repo_manager_get_repo (lumv->repo_mgr, repo_id);
    if (!repo) {
        set_error (error, LUMIVAR_ERR_BAD_ARGS, "No such repository");
        return -1;
    }

    // rpc_remove_repo sets its own GError, except in the not-started case.
    int ret = rpc_remove_repo (repo, error);
    lumv_repo_unref (repo);
    // Any negative result becomes -1.
    return ret < 0 ? -1 : 0;
}

int lumivar_unsync_repos_by_account (const char *server_url, const char *email, GError **error)
{
    if (!server_url || !email) {
        set_error (error, LUMIVAR_ERR_BAD_ARGS, "Argument should not be null");
        return -1;
    }

    char *url = strdup_strip_trailing_slash (server_url);
    GList *repos = lumv_repo_manager_list_repos (lumv->repo_mgr, -1, -1);
    int ret = 0;
    if (repos) {
        for (GList *ptr = repos; ptr; ptr = ptr->next) {
            LumvRepo *repo = static_cast<LumvRepo *> (ptr->data);
            // The loop stops at the first removal that fails. Libraries removed before it stay
            // removed, and the GError comes from that failure.
            if (repo_of_account (repo, url, email) && rpc_remove_repo (repo, error) < 0) {
                ret = -1;
                break;
            }
        }
        // Clone tasks of the account are cancelled only when every matching library was removed.
        // With no libraries at all, nothing is cancelled.
        if (ret == 0)
            lumv_clone_manager_cancel_tasks_by_account (lumv->clone_mgr, url, email);
    }
    lumv_repo_list_free (repos);
    g_free (url);
    return ret;
}

int lumivar_remove_repo_tokens_by_account (const char *server_url, const char *email,
                                           GError **error)
{
    if (!server_url || !email) {
        set_error (error, LUMIVAR_ERR_BAD_ARGS, "Argument should not be null");
        return -1;
    }

    char *url = strdup_strip_trailing_slash (server_url);
    GList *repos = lumv_repo_manager_list_repos (lumv->repo_mgr, -1, -1);
    int ret = 0;
    if (repos) {
        for (GList *ptr = repos; ptr; ptr = ptr->next) {
            LumvRepo *repo = static_cast<LumvRepo *> (ptr->data);
            // This is the same walk as for unsyncing, but each matching library only loses its
            // token. The first failure stops the walk, and it sets no GError.
            if (repo_of_account (repo, url, email) &&
                lumv_repo_manager_remove_token (lumv->repo_mgr, repo) < 0) {
                ret = -1;
                break;
            }
        }
        // As with unsyncing, clone tasks are cancelled only after every matching token was removed
        // and the list was not empty.
        if (ret == 0)
            lumv_clone_manager_cancel_tasks_by_account (lumv->clone_mgr, url, email);
    }
    lumv_repo_list_free (repos);
    g_free (url);
    return ret;
}

int lumivar_set_repo_token (const char *repo_id, const char *token, GError **error)
{
    if (!repo_id || !token) {
        set_error (error, LUMIVAR_ERR_BAD_ARGS, "Arguments should not be empty");
        return -1;
    }
    if (!rpc_check_repo_id (repo_id, "Arguments should not be empty", error))
        return -1;
    LumvRepo *repo = lumv_repo_manager_get_repo (lumv->repo_mgr, repo_id);
    if (!repo) {
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_BAD_REPO, "Can't find Repo %s", repo_id);
        return -1;
    }

    // The reference is released before the result is checked, so the message below uses the
    // repo_id argument, not repo->id.
    int ret = lumv_repo_manager_set_token (lumv->repo_mgr, repo, token);
    lumv_repo_unref (repo);
    if (ret < 0) {
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_INTERNAL, "Failed to set token for repo %s",
                     repo_id);
        return -1;
    }
    return 0;
}

int lumivar_set_repo_property (const char *repo_id, const char *key, const char *value,
                               GError **error)
{
    if (!repo_id || !key || !value) {
        set_error (error, LUMIVAR_ERR_BAD_ARGS, "Arguments should not be empty");
        return -1;
    }
    if (!rpc_check_repo_id (repo_id, "Arguments should not be empty", error))
        return -1;
    LumvRepo *repo = lumv_repo_manager_get_repo (lumv->repo_mgr, repo_id);
    if (!repo) {
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_BAD_REPO, "Can't find Repo %s", repo_id);
        return -1;
    }

    // repo->id is read while the reference is still held, and the reference is released right
    // after.
    int ret = lumv_repo_manager_set_property (lumv->repo_mgr, repo->id, key, value);
    lumv_repo_unref (repo);
    if (ret < 0) {
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_INTERNAL, "Failed to set key for repo %s",
                     repo_id);
        return -1;
    }
    return 0;
}

char *lumivar_get_repo_property (const char *repo_id, const char *key, GError **error)
{
    if (!repo_id || !key) {
        set_error (error, LUMIVAR_ERR_BAD_ARGS, "Arguments should not be empty");
        return nullptr;
    }
    if (!rpc_check_repo_id (repo_id, "Arguments should not be empty", error))
        return nullptr;
    // This only checks that the library exists, and takes no reference on it.
    if (!lumv_repo_manager_repo_exists (lumv->repo_mgr, repo_id)) {
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_BAD_REPO, "Can't find Repo %s", repo_id);
        return nullptr;
    }
    return lumv_repo_manager_get_property (lumv->repo_mgr, repo_id, key);
}

int lumivar_update_repos_server_host (const char *old_server_url, const char *new_server_url,
                                      GError **error)
{
    if (!old_server_url || !new_server_url) {
        set_error (error, LUMIVAR_ERR_BAD_ARGS, "Argument should not be null");
        return -1;
    }
    // Both URLs are passed as given: unlike the account functions, no trailing slash is stripped
    // here.
    if (lumv_repo_manager_update_server_url (lumv->repo_mgr, old_server_url, new_server_url) < 0) {
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_INTERNAL,
                     "Failed to move repos to server %s", new_server_url);
        return -1;
    }
    return 0;
}

/* ----------------------------------------------------- server properties */

char *lumivar_get_server_property (const char *server_url, const char *key, GError **error)
{
    if (!server_url || !key) {
        set_error (error, LUMIVAR_ERR_BAD_ARGS, "Argument should not be null");
        return nullptr;
    }
    return lumv_repo_manager_get_server_property (lumv->repo_mgr, server_url, key);
}

int lumivar_set_server_property (const char *server_url, const char *key, const char *value,
                                 GError **error)
{
    if (!server_url || !key || !value) {
        set_error (error, LUMIVAR_ERR_BAD_ARGS, "Argument should not be null");
        return -1;
    }
    // The manager's result is returned without setting the GError.
    return lumv_repo_manager_set_server_property (lumv->repo_mgr, server_url, key, value);
}
