// Clone tasks: adding, saving, loading, the server checks, the download,
// finishing, retries and cancels.
#include "clone-internal.h"

#include "branch-mgr.h"
#include "cevent.h"
#include "crypt.h"
#include "db.h"
#include "folder-perms.h"
#include "http-download.h"
#include "http-queries.h"
#include "http-tx-task.h"
#include "fileops.h"
#include "log.h"
#include "lumivar-clone-task.h"
#include "lumivar-error.h"
#include "lumivar-session.h"
#include "password-hash.h"
#include "repo-mgr.h"
#include "sync-error.h"
#include "task-ref.h"
#include "timer.h"
#include "utils.h"
#include "wt-monitor.h"

#include <jansson.h>
#include <string.h>

#include <string>

// Delay in milliseconds between passes of retry_failed_clone_tasks; the timer made in
// lumv_clone_manager_start runs the pass every 5000 ms, so a task failed on the network is tried
// again about five seconds later.
#define CLONE_RETRY_INTERVAL_MS 5000

namespace {

// Names indexed by the clone state number, read by clone_state_name for logs and for listed task
// objects; the order must follow the state numbers, so a new state needs its name at the matching
// index. Two entries both read "connect".
const char *const state_names[] = {"init",    "check server", "fetch",    "done",
                                   "error",   "canceling",    "canceled", "connect",
                                   "connect", "index",        "checkout", "merge"};

using CloneTaskRef = TaskRef<LumvCloneManager>;

// Reference handed to asynchronous callbacks instead of the task pointer: the manager, the library
// id and the task's serial, from which task_of_ref finds out whether the same task is still there.
// Each callback deletes the reference it gets; a caller whose request could not be queued deletes
// it itself.
CloneTaskRef *task_ref_new (LumvCloneTask *task)
{
    return new CloneTaskRef{task->manager, task->repo_id, task->serial};
}

/* Locked. The task `ref` names, when it is still in the table. */
LumvCloneTask *task_of_ref (CloneTaskRef *ref)
{
    // The lookup by library id alone may find a newer task for the same library, put in by
    // insert_task after the old one ended.
    LumvCloneTask *task =
        static_cast<LumvCloneTask *> (g_hash_table_lookup (ref->mgr->tasks, ref->repo_id.c_str ()));
    // The serial test turns that case into nullptr, so a late answer for a removed or replaced
    // task never drives its successor.
    return task && task->serial == ref->serial ? task : nullptr;
}

// Zeroes a secret string before freeing it so its bytes do not stay in freed memory, then clears
// the pointer so a second call does nothing.
void wipe_text (char **text)
{
    // A null string is left alone.
    if (*text) {
        memset (*text, 0, strlen (*text));
        g_free (*text);
        *text = nullptr;
    }
}

// Destroy function of the task table, so it runs when a task is replaced or removed there; it also
// frees tasks that never entered the table. A null pointer is ignored.
void clone_task_free (gpointer data)
{
    LumvCloneTask *task = static_cast<LumvCloneTask *> (data);
    if (!task)
        return;
    // Password and token are wiped; the other strings are only freed.
    wipe_text (&task->passwd);
    wipe_text (&task->token);
    g_free (task->peer_addr);
    g_free (task->peer_port);
    g_free (task->email);
    g_free (task->username);
    g_free (task->repo_name);
    g_free (task->tx_id);
    g_free (task->worktree);
    g_free (task->repo_salt);
    g_free (task->random_key);
    g_free (task->server_url);
    g_free (task->effective_url);
    g_free (task);
}

/* The values of more_info that a task keeps. */
struct MoreInfo {
    // Stays 0 unless the JSON has a non-zero integer for the key.
    int is_readonly = 0;
    std::string server_url, repo_salt, username;
    // Each has_ flag tells whether the key was present as a JSON string, so apply_more_info can
    // tell an absent value (null on the task) from an empty one.
    bool has_server_url = false, has_repo_salt = false, has_username = false;
    int resync_enc_repo = 0;
    std::string pwd_hash_algo, pwd_hash_params, pwd_hash;
    // pwd_hash_params has no flag: when absent it stays the empty string passed on to the hash
    // check.
    bool has_pwd_hash_algo = false, has_pwd_hash = false;
};

/* FALSE (logged) when `text` is not JSON. */
bool parse_more_info (const char *text, MoreInfo &info)
{
    // No text means no more_info was given: the defaults stand and the call succeeds, the same as
    // for an empty object.
    if (!text)
        return true;
    json_error_t jerr;
    json_t *root = json_loads (text, 0, &jerr);
    if (!root) {
        g_warning ("Failed to load more sync info from json: %s.\n", jerr.text);
        return false;
    }
    // Copies one string member; a missing member or one that is not a string leaves the output and
    // its flag unchanged.
    auto str = [&] (const char *key, std::string &out, bool &has) {
        const char *v = json_string_value (json_object_get (root, key));
        if (v) {
            out = v;
            has = true;
        }
    };
    json_t *ro = json_object_get (root, "is_readonly");
    // Any non-zero integer gives 1; a missing member or another JSON type gives 0. For example
    // {"is_readonly": 5} gives 1 and {"is_readonly": true} gives 0.
    info.is_readonly = json_is_integer (ro) ? (json_integer_value (ro) != 0) : 0;
    json_t *resync = json_object_get (root, "resync_enc_repo");
    info.resync_enc_repo = json_is_integer (resync) ? (json_integer_value (resync) != 0) : 0;
    str ("server_url", info.server_url, info.has_server_url);
    str ("repo_salt", info.repo_salt, info.has_repo_salt);
    str ("username", info.username, info.has_username);
    // Receives the presence flag of pwd_hash_params, which no caller needs.
    bool dummy;
    str ("pwd_hash_algo", info.pwd_hash_algo, info.has_pwd_hash_algo);
    str ("pwd_hash_params", info.pwd_hash_params, dummy);
    str ("pwd_hash", info.pwd_hash, info.has_pwd_hash);
    // The strings were copied into std::string members, so the JSON tree can go here.
    json_decref (root);
    return true;
}

/* ------------------------------------------------------------- clone.db */

int clone_task_save (LumvCloneManager *mgr, LumvCloneTask *task)
{
    /* The password column stays empty: a task keeps keys, not passwords. */
    if (sqlite_query_exec (mgr->db,
                           "REPLACE INTO CloneTasks VALUES (?, ?, ?, NULL, ?, NULL, NULL, NULL, ?)",
                           5, "string", task->repo_id, "string", task->repo_name, "string",
                           task->token, "string", task->worktree, "string", task->email) < 0)
        return -1;
    // The encryption row is written only for version 2 and up with a random key; without it
    // load_clone_task keeps its default of version 1 and no key.
    if (task->enc_version > 1 && task->random_key &&
        sqlite_query_exec (mgr->db, "REPLACE INTO CloneEncInfo VALUES (?, ?, ?)", 3, "string",
                           task->repo_id, "int", task->enc_version, "string", task->random_key) < 0)
        return -1;
    // Written for every task; a loaded task without this row gets version 0 and is never started.
    if (sqlite_query_exec (mgr->db, "REPLACE INTO CloneVersionInfo VALUES (?, ?)", 2, "string",
                           task->repo_id, "int", task->repo_version) < 0)
        return -1;

    // When every kept value is at its default nothing more is written and the call returns 0.
    if (!task->is_readonly && !task->server_url && !task->repo_salt && !task->username &&
        !task->resync_enc_repo)
        return 0;
    json_t *obj = json_object ();
    json_object_set_new (obj, "is_readonly", json_integer (task->is_readonly));
    if (task->server_url)
        json_object_set_new (obj, "server_url", json_string (task->server_url));
    if (task->repo_salt)
        json_object_set_new (obj, "repo_salt", json_string (task->repo_salt));
    if (task->username)
        json_object_set_new (obj, "username", json_string (task->username));
    if (task->resync_enc_repo)
        json_object_set_new (obj, "resync_enc_repo", json_integer (1));
    // json_dumps returns memory from jansson's allocator, which is released with free rather than
    // g_free.
    char *text = json_dumps (obj, JSON_PRESERVE_ORDER);
    json_decref (obj);
    int ret = sqlite_query_exec (mgr->db, "REPLACE INTO CloneTasksMoreInfo VALUES (?, ?)", 2,
                                 "string", task->repo_id, "string", text);
    free (text);
    return ret;
}

// Removes the library's rows from the four tables read by load_clone_task; it stops at the first
// failing delete and returns -1, leaving the later tables as they were.
int clone_task_delete_rows (LumvCloneManager *mgr, const char *repo_id)
{
    static const char *const statements[] = {
        "DELETE FROM CloneTasks WHERE repo_id=?",
        "DELETE FROM CloneEncInfo WHERE repo_id=?",
        "DELETE FROM CloneVersionInfo WHERE repo_id=?",
        "DELETE FROM CloneTasksMoreInfo WHERE repo_id=?",
    };
    for (const char *sql : statements)
        if (sqlite_query_exec (mgr->db, sql, 1, "string", repo_id) < 0)
            return -1;
    return 0;
}

/* ---------------------------------------------------------- transitions */

void transition_clone_state (LumvCloneTask *task, int new_state)
{
    // Only the first eight characters of the library id are logged.
    g_message ("Transition clone state for %.8s from [%s] to [%s].\n", task->repo_id,
               clone_state_name (task->state), clone_state_name (new_state));
    // Done and canceled are ending states: their rows leave clone.db so the task is not loaded
    // again at the next start, and the password held in memory is wiped.
    if (new_state == CLONE_STATE_DONE || new_state == CLONE_STATE_CANCELED) {
        clone_task_delete_rows (task->manager, task->repo_id);
        wipe_text (&task->passwd);
    }
    task->state = new_state;
}

// Unlike transition_clone_state this keeps the clone.db rows, so retry_failed_clone_tasks or the
// next start can run the task again; the error id is what decides whether a retry happens.
void transition_to_error (LumvCloneTask *task, int error)
{
    g_message ("Transition clone state for %.8s from [%s] to [error]: %s.\n", task->repo_id,
               clone_state_name (task->state), sync_error_id_to_str (error));
    task->state = CLONE_STATE_ERROR;
    task->error = error;
}

/* ------------------------------------------------------------ finishing */

/* A row of the library could not be written: the clone ends in error and
 * keeps its own rows, so that the library's stores are kept at the next
 * start (a library neither known nor being cloned loses them) and the
 * clone is resumed then. The record lets go of the folder, which a new
 * clone may then take. */
void fail_to_record (LumvRepo *repo, LumvCloneTask *task, const char *what)
{
    // Called with the lock held from finish_clone and record_account.
    g_warning ("[Clone mgr] failed to record %s of repo %s.\n", what, task->repo_id);
    // Clearing the recorded folder path is what lets go of the folder for a later clone.
    lumv_repo_replace_text (repo, &repo->worktree, nullptr);
    repo->worktree_invalid = TRUE;
    // SYNC_ERROR_ID_WRITE_LOCAL_DATA is one of the errors retry_failed_clone_tasks retries.
    transition_to_error (task, SYNC_ERROR_ID_WRITE_LOCAL_DATA);
}

// Called with the lock held once the library's data is local, either after the download or from
// check_head_done when both branches already exist. Each step that fails puts the task in error
// and returns at once, so later steps never run on a half record.
void finish_clone (LumvRepo *repo, LumvCloneTask *task)
{
    LumivarSession *session = lumv;
    LumvRepoManager *repo_mgr = session->repo_mgr;

    if (lumv_repo_manager_set_worktree (repo_mgr, repo, task->worktree) < 0) {
        fail_to_record (repo, task, "the worktree");
        return;
    }

    // The "local" branch written by the download holds the commit the library starts from.
    LumvBranch *local = lumv_branch_manager_get_branch (session->branch_mgr, repo->id, "local");
    if (!local) {
        g_warning ("Cannot get branch local for repo %s(%.10s).\n",
                   lumv_repo_get_text (&repo->name), repo->id);
        transition_to_error (task, SYNC_ERROR_ID_LOCAL_DATA_CORRUPT);
        return;
    }
    // Room for a 40-character commit id plus the terminating nul; g_strlcpy truncates anything
    // longer.
    char head_commit[41];
    // Copied so the id stays usable for the head properties independent of the branch object
    // released below.
    g_strlcpy (head_commit, local->commit_id, sizeof (head_commit));

    if (repo->encrypted) {
        // Stored keys are loaded when the clone re-syncs an encrypted library or holds no password
        // (add_task_common and load_clone_task turn passwords into stored keys); only a task still
        // holding a password sets it directly.
        if (task->resync_enc_repo || !task->passwd) {
            if (lumv_repo_manager_load_enc_keys (repo_mgr, repo) < 0) {
                g_warning ("[Clone mgr] failed to set enc info for %s.\n", repo->id);
                transition_to_error (task, SYNC_ERROR_ID_GENERAL_ERROR);
                lumv_branch_unref (local);
                return;
            }
        } else if (lumv_repo_manager_set_passwd (repo_mgr, repo, task->passwd) < 0) {
            g_warning ("[Clone mgr] failed to set passwd for %s.\n", repo->id);
            transition_to_error (task, SYNC_ERROR_ID_GENERAL_ERROR);
            lumv_branch_unref (local);
            return;
        }
    }

    // Names the first record that could not be stored; the else-if chain stops there, so the
    // remaining steps are skipped.
    const char *failed = nullptr;
    if (task->is_readonly && lumv_repo_set_readonly (repo) < 0)
        failed = "the read-only mark";
    else if (task->sync_wt_name &&
             lumv_repo_manager_save_property (repo_mgr, repo->id, "sync-worktree-name", "true") < 0)
        failed = "the worktree name rule";
    else if (lumv_repo_manager_save_property (repo_mgr, repo->id, "remote-head", head_commit) < 0 ||
             lumv_repo_manager_save_property (repo_mgr, repo->id, "local-head", head_commit) < 0)
        failed = "the head commits";
    /* The head last: with it the library counts as synced, so it is set
     * only once everything else is stored. */
    else if (lumv_repo_set_head (repo, local) < 0)
        failed = "the head branch";
    // Released on both paths before fail_to_record runs.
    lumv_branch_unref (local);
    if (failed) {
        fail_to_record (repo, task, failed);
        return;
    }
    // Only the in-memory record gets the URL here; record_account already stored it as the
    // "server-url" property.
    if (task->server_url)
        lumv_repo_replace_text (repo, &repo->server_url, task->server_url);

    // Only libraries that sync automatically with no fixed interval get their folder watched for
    // changes; a failed watch leaves the task in error although the library is already recorded.
    if (repo->auto_sync && repo->sync_interval == 0 &&
        lumv_wt_monitor_watch_repo (session->wt_monitor, repo->id, task->worktree) < 0) {
        g_warning ("failed to watch repo %s(%.10s).\n", lumv_repo_get_text (&repo->name), repo->id);
        transition_to_error (task, SYNC_ERROR_ID_GENERAL_ERROR);
        return;
    }
    // Reaching DONE removes the task's rows from clone.db.
    transition_clone_state (task, CLONE_STATE_DONE);
}

/* The account values a finished clone hands to its library record; FALSE
 * (the task in error) when they cannot be stored. */
gboolean record_account (LumvRepo *repo, LumvCloneTask *task)
{
    // The setters run in order and the first failure short-circuits the rest; server URL and
    // username are stored only when the task has them.
    LumvRepoManager *repo_mgr = lumv->repo_mgr;
    if (lumv_repo_manager_set_token (repo_mgr, repo, task->token) < 0 ||
        lumv_repo_manager_set_email (repo_mgr, repo, task->email) < 0 ||
        lumv_repo_manager_set_relay_info (repo_mgr, repo->id, task->peer_addr, task->peer_port) <
            0 ||
        (task->server_url &&
         lumv_repo_manager_set_property (repo_mgr, repo->id, "server-url", task->server_url) < 0) ||
        (task->username &&
         lumv_repo_manager_set_property (repo_mgr, repo->id, "username", task->username) < 0)) {
        fail_to_record (repo, task, "the account");
        return FALSE;
    }
    return TRUE;
}

/* ----------------------------------------------------- checking the server */

void start_check_server (LumvCloneTask *task);
void start_check_head (LumvCloneTask *task);

// Takes the server's error code when it is a known sync error id, above 0 and below
// N_SYNC_ERROR_ID; otherwise the fallback. For example error_code 0 after a failed network check
// gives SYNC_ERROR_ID_NETWORK.
int answer_error (int error_code, int fallback)
{
    return error_code > 0 && error_code < N_SYNC_ERROR_ID ? error_code : fallback;
}

// Declared ahead because on_repo_http_fetched, defined later, passes it as a callback.
void folder_perms_fetched (FolderPermsQueryResult *result, void *data);

// Answer of the head commit check. It takes the lock and resolves its reference first; a task
// removed or replaced meanwhile means the answer is dropped.
void check_head_done (HeadCommitCheckResult *result, void *data)
{
    CloneTaskRef *ref = static_cast<CloneTaskRef *> (data);
    LumvCloneManager *mgr = ref->mgr;
    LumivarSession *session = lumv;
    g_mutex_lock (&mgr->lock);
    LumvCloneTask *task = task_of_ref (ref);
    if (!task)
        goto out;
    // A cancel asked while the check ran ends here, since no download has started yet.
    if (task->state == CLONE_STATE_CANCEL_PENDING) {
        transition_clone_state (task, CLONE_STATE_CANCELED);
        goto out;
    }
    if (!result->check_success || result->is_corrupt || result->is_deleted) {
        // A deleted library outranks a corrupt one, which outranks a plain failed check.
        int fallback = result->is_deleted   ? SYNC_ERROR_ID_SERVER_REPO_DELETED
                       : result->is_corrupt ? SYNC_ERROR_ID_SERVER_REPO_CORRUPT
                                            : SYNC_ERROR_ID_NETWORK;
        transition_to_error (task, answer_error (result->error_code, fallback));
        goto out;
    }
    // The head the server reported is the commit the download fetches.
    g_strlcpy (task->server_head_id, result->head_commit, sizeof (task->server_head_id));

    // The folder and any missing parents are made before the download writes into it; 0777 is
    // reduced by the process umask.
    if (lumv_fs_mkdir_with_parents (session->fs, task->worktree, 0777) < 0) {
        g_warning ("[clone mgr] Failed to create worktree %s.\n", task->worktree);
        transition_to_error (task, SYNC_ERROR_ID_WRITE_LOCAL_DATA);
        goto out;
    }

    {
        /* A library whose download ended (both branches made) is only
         * finished; one whose download failed half-way downloads again. */
        LumvRepo *repo = lumv_repo_manager_get_repo (session->repo_mgr, task->repo_id);
        // A record whose download stopped half-way lacks one of the two branches and is downloaded
        // again; with both present only the finishing steps run.
        if (repo &&
            !(lumv_branch_manager_branch_exists (session->branch_mgr, task->repo_id, "local") &&
              lumv_branch_manager_branch_exists (session->branch_mgr, task->repo_id, "master"))) {
            lumv_repo_unref (repo);
            repo = nullptr;
        }
        if (repo) {
            if (record_account (repo, task))
                finish_clone (repo, task);
            lumv_repo_unref (repo);
            goto out;
        }
    }
    {
        // The address and fileserver_direct come from whichever server check answered, so the
        // download uses the address that worked.
        HttpTxOptions opts = HTTP_TX_OPTIONS_INIT;
        opts.repo_id = task->repo_id;
        opts.repo_version = task->repo_version;
        opts.host = task->effective_url;
        opts.token = task->token;
        opts.protocol_version = task->server_protocol_version;
        opts.fileserver_direct = task->fileserver_direct;
        opts.head_id = task->server_head_id;
        opts.is_clone = 1;
        opts.passwd = task->passwd;
        opts.worktree = task->worktree;
        opts.email = task->email;
        opts.username = task->username;
        opts.repo_name = task->repo_name;
        // Queue failure is reported as out of memory, the same as the other failed queue calls in
        // this file.
        if (http_tx_manager_start_download (session->http_tx_mgr, &opts, nullptr) < 0) {
            transition_to_error (task, SYNC_ERROR_ID_NOT_ENOUGH_MEMORY);
            goto out;
        }
    }
    g_free (task->tx_id);
    // The transfer is known by the library id, which is also what lumv_clone_manager_cancel_task
    // passes to http_tx_manager_cancel_task.
    task->tx_id = g_strdup (task->repo_id);
    // From here on_repo_http_fetched drives the task.
    transition_clone_state (task, CLONE_STATE_FETCH);

// Every path leaves through here, so the lock is released and the reference deleted exactly once.
out:
    g_mutex_unlock (&mgr->lock);
    delete ref;
}

// Called with the lock held from the two protocol check callbacks. When the check cannot be queued
// its callback never runs, so the reference is deleted here.
void start_check_head (LumvCloneTask *task)
{
    CloneTaskRef *ref = task_ref_new (task);
    if (http_tx_manager_check_head_commit (lumv->http_tx_mgr, task->repo_id, task->repo_version,
                                           task->effective_url, task->token,
                                           task->fileserver_direct, check_head_done, ref) < 0) {
        delete ref;
        transition_to_error (task, SYNC_ERROR_ID_NOT_ENOUGH_MEMORY);
    }
}

// A check counts only when it reached the server and the server supports the protocol.
bool version_checked (ProtocolVersionCheckResult *result)
{
    return result->check_success && !result->not_supported;
}

// Answer of the second protocol check, made against the file server address of a plain-address
// server.
void check_fileserver_done (ProtocolVersionCheckResult *result, void *data)
{
    CloneTaskRef *ref = static_cast<CloneTaskRef *> (data);
    LumvCloneManager *mgr = ref->mgr;
    g_mutex_lock (&mgr->lock);
    LumvCloneTask *task = task_of_ref (ref);
    // Task gone or replaced: nothing to do but release the reference.
    if (!task) {
    } else if (task->state == CLONE_STATE_CANCEL_PENDING) {
        transition_clone_state (task, CLONE_STATE_CANCELED);
    } else if (!version_checked (result)) {
        transition_to_error (task, answer_error (result->error_code, SYNC_ERROR_ID_SERVER));
    } else {
        task->server_protocol_version = result->version;
        g_free (task->effective_url);
        task->effective_url = fileserver_url (task->server_url);
        // fileserver_direct 1 tells the later requests that effective_url is the file server
        // itself.
        task->fileserver_direct = 1;
        start_check_head (task);
    }
    g_mutex_unlock (&mgr->lock);
    delete ref;
}

// Answer of the first protocol check, made against server_url itself.
void check_server_done (ProtocolVersionCheckResult *result, void *data)
{
    CloneTaskRef *ref = static_cast<CloneTaskRef *> (data);
    LumvCloneManager *mgr = ref->mgr;
    g_mutex_lock (&mgr->lock);
    LumvCloneTask *task = task_of_ref (ref);
    if (!task) {
    } else if (task->state == CLONE_STATE_CANCEL_PENDING) {
        transition_clone_state (task, CLONE_STATE_CANCELED);
    } else if (version_checked (result)) {
        task->server_protocol_version = result->version;
        g_free (task->effective_url);
        // The server answered at its own address, so requests go through it with fileserver_direct
        // 0.
        task->effective_url = g_strdup (task->server_url);
        task->fileserver_direct = 0;
        start_check_head (task);
    } else if (g_str_has_prefix (task->server_url, "https")) {
        transition_to_error (task, answer_error (result->error_code, SYNC_ERROR_ID_SERVER));
    } else {
        /* A plain address may be the web server of an installation whose
         * file server answers on its own port. */
        char *url = fileserver_url (task->server_url);
        CloneTaskRef *next = task_ref_new (task);
        // The second check passes 1 as its third argument where the first passes 0.
        if (http_tx_manager_check_protocol_version (lumv->http_tx_mgr, url, 1,
                                                    check_fileserver_done, next) < 0) {
            delete next;
            transition_to_error (task, SYNC_ERROR_ID_NOT_ENOUGH_MEMORY);
        }
        g_free (url);
    }
    g_mutex_unlock (&mgr->lock);
    delete ref;
}

/* Locked. */
void start_check_server (LumvCloneTask *task)
{
    // The state moves to CHECK_SERVER only when the check was queued; otherwise the task goes
    // straight to error with its reference deleted.
    CloneTaskRef *ref = task_ref_new (task);
    if (http_tx_manager_check_protocol_version (lumv->http_tx_mgr, task->server_url, 0,
                                                check_server_done, ref) < 0) {
        delete ref;
        transition_to_error (task, SYNC_ERROR_ID_NOT_ENOUGH_MEMORY);
        return;
    }
    transition_clone_state (task, CLONE_STATE_CHECK_SERVER);
}

/* The loop's half of adding a task: the checks start on the loop. */
void on_start_event (CEvent *event, void *handler_data)
{
    // The reference was made by add_task_common when it posted the event.
    CloneTaskRef *ref = static_cast<CloneTaskRef *> (event->data);
    LumvCloneManager *mgr = ref->mgr;
    g_mutex_lock (&mgr->lock);
    LumvCloneTask *task = task_of_ref (ref);
    // Runs only for a task still in INIT: a cancel or removal between adding and this event leaves
    // it alone, as does a version-0 task.
    if (task && task->state == CLONE_STATE_INIT && task->repo_version > 0)
        start_check_server (task);
    g_mutex_unlock (&mgr->lock);
    delete ref;
}

/* ------------------------------------------------------- end of download */

GList *to_folder_perms (GList *entries)
{
    // Prepending and reversing once keeps the server's order without walking the list at each
    // append.
    GList *perms = nullptr;
    for (GList *l = entries; l; l = l->next) {
        FolderPermEntry *e = static_cast<FolderPermEntry *> (l->data);
        perms = g_list_prepend (perms, folder_perm_new (e->path, e->permission));
    }
    return g_list_reverse (perms);
}

/* The permissions of the cloned library in a folder-permission answer;
 * entries of other libraries are not the clone's to store. */
void store_folder_perms (LumvCloneManager *mgr, const char *repo_id, GList *results)
{
    LumvRepoManager *repo_mgr = lumv->repo_mgr;
    for (GList *l = results; l; l = l->next) {
        RepoFolderPerms *perms = static_cast<RepoFolderPerms *> (l->data);
        // A permission answer can hold entries of several libraries; only the one being cloned is
        // stored.
        if (strcmp (perms->repo_id, repo_id) != 0)
            continue;
        GList *user = to_folder_perms (perms->user_perms);
        GList *group = to_folder_perms (perms->group_perms);
        lumv_repo_manager_update_folder_perms (repo_mgr, repo_id, FOLDER_PERM_TYPE_USER, user);
        lumv_repo_manager_update_folder_perms (repo_mgr, repo_id, FOLDER_PERM_TYPE_GROUP, group);
        // The timestamp is written after both permission lists.
        lumv_repo_manager_set_folder_perm_timestamp (repo_mgr, repo_id, perms->timestamp);
        folder_perm_list_free (user);
        folder_perm_list_free (group);
    }
}

// Answer of the folder permission query for pro servers. A failed query does not stop the clone:
// finish_clone runs either way, and permissions are stored only on success.
void folder_perms_fetched (FolderPermsQueryResult *result, void *data)
{
    CloneTaskRef *ref = static_cast<CloneTaskRef *> (data);
    LumvCloneManager *mgr = ref->mgr;
    g_mutex_lock (&mgr->lock);
    LumvCloneTask *task = task_of_ref (ref);
    if (task) {
        LumvRepo *repo = lumv_repo_manager_get_repo (lumv->repo_mgr, task->repo_id);
        if (!repo) {
            g_warning ("[Clone mgr] cannot find repo %s after fetched.\n", task->repo_id);
            transition_to_error (task, SYNC_ERROR_ID_LOCAL_DATA_CORRUPT);
        } else {
            if (result->success)
                store_folder_perms (mgr, task->repo_id, result->results);
            finish_clone (repo, task);
            lumv_repo_unref (repo);
        }
    }
    g_mutex_unlock (&mgr->lock);
    delete ref;
}

// Handler for the session's "repo-http-fetched" signal, which fires for every finished transfer;
// only clone downloads concern it, filtered before the lock is taken.
void on_repo_http_fetched (LumivarSession *session, HttpTxTask *tx_task, gpointer data)
{
    LumvCloneManager *mgr = static_cast<LumvCloneManager *> (data);
    if (!tx_task->is_clone || tx_task->ttype != HTTP_TASK_TYPE_DOWNLOAD)
        return;

    g_mutex_lock (&mgr->lock);
    LumvCloneTask *task =
        static_cast<LumvCloneTask *> (g_hash_table_lookup (mgr->tasks, tx_task->repo_id));
    if (!task) {
        // A clone download with no task in the table logs a critical message in the form of a
        // failed GLib assertion and leaves.
        g_critical ("%s: assertion '%s' failed", "on_repo_http_fetched", "task != NULL");
        g_mutex_unlock (&mgr->lock);
        return;
    }
    // Read atomically, as the transfer's state and error may be written from another thread.
    int tx_state = g_atomic_int_get (&tx_task->state);
    if (tx_state == HTTP_TASK_STATE_CANCELED) {
        // A canceled download ends the task as canceled, removing its rows.
        transition_clone_state (task, CLONE_STATE_CANCELED);
    } else if (tx_state == HTTP_TASK_STATE_ERROR) {
        transition_to_error (task, g_atomic_int_get (&tx_task->error));
    } else {
        LumvRepo *repo = lumv_repo_manager_get_repo (session->repo_mgr, task->repo_id);
        if (!repo) {
            g_warning ("[Clone mgr] cannot find repo %s after fetched.\n", task->repo_id);
            transition_to_error (task, SYNC_ERROR_ID_LOCAL_DATA_CORRUPT);
        } else {
            /* A failure to record leaves the task in error. */
            gboolean recorded = record_account (repo, task);
            // On pro servers the folder permissions are fetched first and finishing moves to
            // folder_perms_fetched; other servers finish at once.
            if (recorded && task->server_url &&
                lumv_repo_manager_server_is_pro (session->repo_mgr, task->server_url)) {
                RepoPermRequest *req = repo_perm_request_new (task->repo_id, task->token, 0);
                GList *requests = g_list_append (nullptr, req);
                CloneTaskRef *ref = task_ref_new (task);
                if (http_tx_manager_query_folder_perms (session->http_tx_mgr, task->effective_url,
                                                        task->fileserver_direct, requests,
                                                        folder_perms_fetched, ref) < 0) {
                    delete ref;
                    // Queue failure: the reference and request list are released here and the task
                    // goes to error.
                    g_list_free_full (requests, (GDestroyNotify)repo_perm_request_free);
                    transition_to_error (task, SYNC_ERROR_ID_NOT_ENOUGH_MEMORY);
                }
            } else if (recorded) {
                finish_clone (repo, task);
            }
            lumv_repo_unref (repo);
        }
    }
    g_mutex_unlock (&mgr->lock);
}

/* ---------------------------------------------------------------- retry */

int retry_failed_clone_tasks (void *data)
{
    // Timer pass over all tasks, under the lock for the whole walk.
    LumvCloneManager *mgr = static_cast<LumvCloneManager *> (data);
    g_mutex_lock (&mgr->lock);
    GHashTableIter iter;
    gpointer value;
    g_hash_table_iter_init (&iter, mgr->tasks);
    while (g_hash_table_iter_next (&iter, nullptr, &value)) {
        LumvCloneTask *task = static_cast<LumvCloneTask *> (value);
        /* Network errors pass, and so does a disk that was full or failing
         * (error 23): the clone goes on once it can write again. */
        if (task->state != CLONE_STATE_ERROR || task->repo_version <= 0 || !task->server_url ||
            (sync_error_level (task->error) != SYNC_ERROR_LEVEL_NETWORK &&
             task->error != SYNC_ERROR_ID_WRITE_LOCAL_DATA))
            continue;
        // Cleared before restarting so a new failure records its own error id.
        task->error = SYNC_ERROR_ID_NO_ERROR;
        start_check_server (task);
    }
    g_mutex_unlock (&mgr->lock);
    return 1;
}

/* --------------------------------------------------------------- loading */

/* A library's keys as the repo.db row holds them, wiped when dropped. */
struct KeysHex {
    // 64 hex digits for a 32-byte key plus the nul; 33 below is 32 hex digits for a 16-byte iv
    // plus the nul, since rawdata_to_hex writes two characters per byte.
    char key[65] = "";
    char iv[33] = "";
    bool derived = false;
    // Wipes both strings on every return path of the functions holding a KeysHex, early returns
    // included.
    ~KeysHex ()
    {
        memset (key, 0, sizeof (key));
        memset (iv, 0, sizeof (iv));
    }
};

/* Derives the library's keys from its password (slow by design). 0 or -1. */
int derive_keys (int enc_version, const char *passwd, const char *random_key, const char *repo_salt,
                 KeysHex *keys)
{
    // Raw buffers are zeroed first; version 1 fills 16 key bytes (32 hex digits), other versions
    // 32 (64 hex digits).
    unsigned char key[32] = {0}, iv[16] = {0};
    if (lumv_decrypt_repo_enc_key (enc_version, passwd, random_key, repo_salt, key, iv) < 0)
        return -1;
    rawdata_to_hex (key, keys->key, enc_version == 1 ? 16 : 32);
    rawdata_to_hex (iv, keys->iv, 16);
    memset (key, 0, sizeof (key));
    // Tells add_task_common that keys exist to store once the task is made; it stays false when no
    // password was given or the clone re-syncs.
    keys->derived = true;
    return 0;
}

/* Stores derived keys for the task's library, which then needs no
 * password. 0 or -1. */
int store_keys (LumvCloneTask *task, const KeysHex &keys)
{
    // After storing, the task is marked resync_enc_repo, so finish_clone loads these keys instead
    // of needing a password, and clone_task_save writes the mark into more_info.
    if (lumv_repo_manager_save_enc_keys (lumv->repo_mgr, task->repo_id, keys.key, keys.iv) < 0)
        return -1;
    task->resync_enc_repo = 1;
    return 0;
}

/* Turns a password into the library's stored keys. 0 or -1. */
int store_keys_from_password (LumvCloneTask *task, const char *passwd)
{
    KeysHex keys;
    if (derive_keys (task->enc_version, passwd, task->random_key, task->repo_salt, &keys) < 0)
        return -1;
    return store_keys (task, keys);
}

// Caller holds the lock, since next_serial changes. Every string argument is duplicated; the
// library id is cut to the size of the task's fixed buffer.
LumvCloneTask *clone_task_new (LumvCloneManager *mgr, const char *repo_id, int repo_version,
                               const char *repo_name, const char *token, int enc_version,
                               const char *random_key, const char *worktree, const char *email)
{
    LumvCloneTask *task = g_new0 (LumvCloneTask, 1);
    task->manager = mgr;
    task->state = CLONE_STATE_INIT;
    task->error = SYNC_ERROR_ID_NO_ERROR;
    g_strlcpy (task->repo_id, repo_id, sizeof (task->repo_id));
    task->repo_version = repo_version;
    task->repo_name = g_strdup (repo_name);
    task->token = g_strdup (token);
    task->enc_version = enc_version;
    task->random_key = g_strdup (random_key);
    task->worktree = g_strdup (worktree);
    task->email = g_strdup (email);
    // Pre-increment makes the first serial 1.
    task->serial = ++mgr->next_serial;
    return task;
}

void apply_more_info (LumvCloneTask *task, const MoreInfo &info)
{
    task->is_readonly = info.is_readonly;
    // OR-ed, so a resync mark already set by store_keys survives more_info that lacks it.
    task->resync_enc_repo = task->resync_enc_repo || info.resync_enc_repo;
    g_free (task->server_url);
    task->server_url = nullptr;
    if (info.has_server_url) {
        /* Without a trailing '/': request URLs are built on it. */
        std::string url = info.server_url;
        while (!url.empty () && url.back () == '/')
            url.pop_back ();
        task->server_url = g_strdup (url.c_str ());
    }
    g_free (task->repo_salt);
    task->repo_salt = info.has_repo_salt ? g_strdup (info.repo_salt.c_str ()) : nullptr;
    g_free (task->username);
    task->username = info.has_username ? g_strdup (info.username.c_str ()) : nullptr;
}

// A library counts as synced once its head is set, which finish_clone does as its last record.
gboolean repo_has_head (LumvRepoManager *repo_mgr, const char *repo_id)
{
    LumvRepo *repo = lumv_repo_manager_get_repo (repo_mgr, repo_id);
    if (!repo)
        return FALSE;
    LumvBranch *head = lumv_repo_get_head (repo);
    lumv_repo_unref (repo);
    if (!head)
        return FALSE;
    lumv_branch_unref (head);
    return TRUE;
}

/* Locked. Puts `task` into the table, replacing (and freeing) an ended one. */
void insert_task (LumvCloneManager *mgr, LumvCloneTask *task)
{
    // The table owns key and value: the key is a copy freed with g_free, and a replaced task is
    // freed by clone_task_free.
    g_hash_table_replace (mgr->tasks, g_strdup (task->repo_id), task);
}

// Carries the manager through the void pointer of the row callback.
struct LoadContext {
    LumvCloneManager *mgr;
};

// Row callback for each CloneTasks row, run with the lock held by lumv_clone_manager_start. It
// returns TRUE for every row, skipped ones included, so one bad row never stops the loading.
// Columns are read by position: 0 repo_id, 1 repo_name, 2 token, 4 worktree_parent, 5 passwd, 8
// email.
gboolean load_clone_task (sqlite3_stmt *stmt, void *data)
{
    LumvCloneManager *mgr = static_cast<LoadContext *> (data)->mgr;
    LumivarSession *session = lumv;
    auto col = [&] (int i) { return (const char *)sqlite3_column_text (stmt, i); };
    const char *repo_id = col (0);
    if (!repo_id || !is_uuid_valid (repo_id))
        return TRUE;

    // Starts with version 0, encryption version 1 and no random key; the other tables fill these
    // in below.
    LumvCloneTask *task =
        clone_task_new (mgr, repo_id, 0, col (1), col (2), 1, nullptr, col (4), col (8));
    const char *passwd = col (5);

    struct Row {
        int enc_version = 1;
        std::string random_key;
        bool has_key = false;
        int version = 0;
        std::string more_info;
        bool has_more = false;
    } row;
    // Each row callback returns FALSE, so only the first row is read. A failed encryption query
    // skips the task for this start while its rows stay in clone.db.
    if (sqlite_query_foreach_row (
            mgr->db, "SELECT enc_version, random_key FROM CloneEncInfo WHERE repo_id=?",
            [] (sqlite3_stmt *s, void *d) -> gboolean {
                Row *r = static_cast<Row *> (d);
                r->enc_version = sqlite3_column_int (s, 0);
                const char *k = (const char *)sqlite3_column_text (s, 1);
                if (k) {
                    r->random_key = k;
                    r->has_key = true;
                }
                return FALSE;
            },
            &row, 1, "string", repo_id) < 0) {
        clone_task_free (task);
        return TRUE;
    }
    // Errors of these two queries are not checked; the defaults (version 0, no more_info) then
    // stand.
    sqlite_query_foreach_row (
        mgr->db, "SELECT repo_version FROM CloneVersionInfo WHERE repo_id=?",
        [] (sqlite3_stmt *s, void *d) -> gboolean {
            static_cast<Row *> (d)->version = sqlite3_column_int (s, 0);
            return FALSE;
        },
        &row, 1, "string", repo_id);
    sqlite_query_foreach_row (
        mgr->db, "SELECT more_info FROM CloneTasksMoreInfo WHERE repo_id=?",
        [] (sqlite3_stmt *s, void *d) -> gboolean {
            Row *r = static_cast<Row *> (d);
            const char *m = (const char *)sqlite3_column_text (s, 0);
            if (m) {
                r->more_info = m;
                r->has_more = true;
            }
            return FALSE;
        },
        &row, 1, "string", repo_id);

    task->enc_version = row.enc_version;
    // random_key is still null from clone_task_new, so nothing is overwritten.
    if (row.has_key)
        task->random_key = g_strdup (row.random_key.c_str ());
    task->repo_version = row.version;
    MoreInfo info;
    // Text that is not JSON is logged and leaves the defaults.
    if (row.has_more)
        parse_more_info (row.more_info.c_str (), info);
    apply_more_info (task, info);

    // A library already synced needs no task: DONE removes the stale rows and the task is dropped.
    if (repo_has_head (session->repo_mgr, repo_id)) {
        transition_clone_state (task, CLONE_STATE_DONE);
        clone_task_free (task);
        return TRUE;
    }
    /* A row written before passwords were kept out of clone.db: its keys
     * are derived now and the row is written again without it. */
    if (passwd && *passwd) {
        // Keys are stored and the row rewritten; clone_task_save leaves the password column empty.
        if (store_keys_from_password (task, passwd) < 0 || clone_task_save (mgr, task) < 0) {
            g_warning ("[Clone mgr] failed to set enc info for %s.\n", repo_id);
            // CANCELED removes the rows, so the library is not cloned and the row is not loaded
            // again.
            transition_clone_state (task, CLONE_STATE_CANCELED);
            clone_task_free (task);
            return TRUE;
        }
    }
    // A version-0 task enters the table but is never started.
    if (task->repo_version > 0) {
        if (!task->server_url) {
            // With no server URL no check can be made: the task is dropped in error, which keeps
            // its rows.
            transition_to_error (task, SYNC_ERROR_ID_GENERAL_ERROR);
            clone_task_free (task);
            return TRUE;
        }
        // The check is queued before the task enters the table; its callback takes the lock, held
        // for the whole load, so the task is in the table by the time the callback looks it up.
        start_check_server (task);
    }
    insert_task (mgr, task);
    return TRUE;
}

/* ---------------------------------------------------------- adding tasks */

bool set_arg_error (GError **error, int code, const char *message)
{
    g_set_error (error, LUMIVAR_DOMAIN, code, "%s", message);
    return false;
}

// Allowed versions are 2 to 4; the random key must be exactly 96 characters, and from version 3 a
// salt of exactly 64 characters is required.
bool check_enc_args (int enc_version, const char *random_key, const std::string &salt,
                     bool has_salt, GError **error)
{
    if (enc_version < 2 || enc_version > 4)
        return set_arg_error (error, LUMIVAR_ERR_BAD_ARGS, "Unsupported enc version");
    if (!random_key || strlen (random_key) != 96)
        return set_arg_error (error, LUMIVAR_ERR_BAD_ARGS, "Random key not specified");
    if (enc_version >= 3 && (!has_salt || salt.size () != 64))
        return set_arg_error (error, LUMIVAR_ERR_BAD_ARGS, "Repo salt not specified");
    return true;
}

/* Locked. Whether a new task for the library may be added: FALSE with the
 * error when the library is synced or syncing already, or a task for it
 * is still going on. */
gboolean task_may_start (LumvCloneManager *mgr, const char *repo_id, GError **error)
{
    LumivarSession *session = lumv;
    if ((mgr->repo_in_sync && mgr->repo_in_sync (repo_id)) ||
        repo_has_head (session->repo_mgr, repo_id))
        return set_arg_error (error, LUMIVAR_ERR_GENERAL, "Repo already exists");
    LumvCloneTask *old = static_cast<LumvCloneTask *> (g_hash_table_lookup (mgr->tasks, repo_id));
    // Only a done or canceled task for the id can be replaced by a new one; a task in error blocks
    // until it is removed.
    if (old && clone_task_active (old))
        return set_arg_error (error, LUMIVAR_ERR_GENERAL, "Task is already in progress");
    return TRUE;
}

// Returns a copy of the library id, or null. Some null returns carry no error: the session not
// started, more_info that is not JSON, a failed save, or a started task with no server URL.
char *add_task_common (LumvCloneManager *mgr, const char *repo_id, int repo_version,
                       const char *repo_name, const char *token, const char *passwd,
                       const char *magic, int enc_version, const char *random_key,
                       const char *worktree_in, const char *email, const char *more_info,
                       gboolean is_download, GError **error)
{
    LumivarSession *session = lumv;
    if (!lumv_session_is_started (session)) {
        g_message ("System not started, skip adding clone task.\n");
        return nullptr;
    }

    MoreInfo info;
    if (!parse_more_info (more_info, info))
        return nullptr;
    /* Only a clone into a given folder re-creates a library from stored
     * keys. */
    if (is_download)
        info.resync_enc_repo = 0;

    // Argument checks apply only when a password is given; without one no keys are derived.
    if (passwd) {
        if (info.has_pwd_hash_algo) {
            // With a hash algorithm given, the hash itself must come too.
            if (!info.has_pwd_hash) {
                set_arg_error (error, LUMIVAR_ERR_BAD_ARGS, "Password hash must be specified");
                return nullptr;
            }
            if (enc_version != 1 && !check_enc_args (enc_version, random_key, info.repo_salt,
                                                     info.has_repo_salt, error))
                return nullptr;
        }
        // The magic is required even when a password hash is given.
        if (!magic) {
            set_arg_error (error, LUMIVAR_ERR_BAD_ARGS, "Magic must be specified");
            return nullptr;
        }
        if (enc_version != 1 &&
            !check_enc_args (enc_version, random_key, info.repo_salt, info.has_repo_salt, error))
            return nullptr;
    }

    char *worktree = nullptr;
    char *ret = nullptr;
    LumvCloneTask *task = nullptr;
    KeysHex keys;

    g_mutex_lock (&mgr->lock);
    // A first check under the lock fails fast before the slow hashing below.
    gboolean may_start = task_may_start (mgr, repo_id, error);
    g_mutex_unlock (&mgr->lock);
    if (!may_start)
        return nullptr;

    /* Checking the password and deriving the keys take long by design (an
     * argon2id hash can take seconds): not under the lock, which the loop
     * takes for every clone task's step. The table is checked again after. */
    if (passwd) {
        const char *salt = info.has_repo_salt ? info.repo_salt.c_str () : nullptr;
        // With a hash algorithm the password is checked against the given hash; otherwise against
        // the magic.
        int rc =
            info.has_pwd_hash_algo
                ? lumv_verify_pwd_hash (enc_version, repo_id, passwd, salt, info.pwd_hash.c_str (),
                                        info.pwd_hash_algo.c_str (), info.pwd_hash_params.c_str ())
                : lumv_verify_repo_passwd (repo_id, passwd, magic, enc_version, salt);
        /* The password becomes the library's keys; neither clone.db nor the
         * task keeps it. */
        if (rc < 0 || (!info.resync_enc_repo &&
                       derive_keys (enc_version, passwd, random_key, salt, &keys) < 0)) {
            // A wrong password and a failed key derivation give the same message.
            set_arg_error (error, LUMIVAR_ERR_GENERAL, "Incorrect password");
            return nullptr;
        }
    }

    g_mutex_lock (&mgr->lock);
    // Checked again: another caller may have added a task for the library while the lock was free.
    if (!task_may_start (mgr, repo_id, error))
        goto out;

    if (is_download) {
        if (!check_library_name (repo_name, error))
            goto out;
        // The folder is the parent joined with the library name; for example "/home/u/Libs" and
        // "Docs" give "/home/u/Libs/Docs", or a free unique form of it when that path is taken.
        char *joined = g_build_filename (worktree_in, repo_name, nullptr);
        /* Anything there, a link too, takes the name. */
        worktree = lumv_file_exists (joined) ? unique_worktree_name (joined) : g_strdup (joined);
        g_free (joined);
        if (!clone_check_worktree_locked (mgr, worktree, error))
            goto out;
    } else {
        // A given folder is checked, then normalized without the unique form, so a taken folder is
        // an error.
        if (!clone_check_worktree_locked (mgr, worktree_in, error))
            goto out;
        worktree = normalize_clone_worktree (mgr, worktree_in, FALSE, error);
        if (!worktree)
            goto out;
    }

    if (repo_version > 0) {
        // Whatever else happens below, the library is no longer treated as garbage.
        lumv_repo_manager_forget_garbage_repo (session->repo_mgr, repo_id);
        // Rows of a half record are dropped unless the clone is a resync, which loads the
        // library's stored keys in finish_clone.
        if (!lumv_repo_manager_repo_exists (session->repo_mgr, repo_id) && !info.resync_enc_repo)
            lumv_repo_manager_drop_repo_rows (session->repo_mgr, repo_id, FALSE);
    }

    task = clone_task_new (mgr, repo_id, repo_version, repo_name, token, enc_version, random_key,
                           worktree, email);
    apply_more_info (task, info);
    if (is_download) {
        // A clone into parent and name always follows the library's name; a given folder does so
        // only when its last part equals the library name, for example "/data/Docs" for "Docs".
        task->sync_wt_name = 1;
    } else {
        char *base = g_path_get_basename (worktree);
        task->sync_wt_name = g_strcmp0 (base, repo_name) == 0;
        g_free (base);
    }
    // Keys are stored only now because store_keys marks the task, and before clone_task_save so
    // the mark reaches more_info.
    if (keys.derived && store_keys (task, keys) < 0) {
        set_arg_error (error, LUMIVAR_ERR_GENERAL, "Incorrect password");
        clone_task_free (task);
        goto out;
    }
    if (clone_task_save (mgr, task) < 0) {
        g_warning ("[Clone mgr] failed to save task.\n");
        clone_task_free (task);
        goto out;
    }
    // A task that would need the server checks but has no server URL is not added, though its rows
    // were just saved.
    if (repo_version > 0 && !task->server_url) {
        clone_task_free (task);
        goto out;
    }
    insert_task (mgr, task);
    // The checks start on the loop through the start event, with a reference of its own; a
    // version-0 task stays in INIT.
    if (repo_version > 0)
        cevent_manager_add_event (session->ev_mgr, mgr->start_event, task_ref_new (task));
    // The caller frees the returned copy.
    ret = g_strdup (repo_id);

out:
    g_mutex_unlock (&mgr->lock);
    g_free (worktree);
    return ret;
}

} // namespace

/* ------------------------------------------------------------------ API */

const char *clone_state_name (int state)
{
    // A state outside the table gives null.
    if (state < 0 || state > CLONE_STATE_MERGE)
        return nullptr;
    return state_names[state];
}

LumvCloneManager *lumv_clone_manager_new (struct _LumivarSession *session)
{
    char *db_path = g_build_filename (session->lumv_dir, "clone.db", nullptr);
    sqlite3 *db = nullptr;
    int rc = sqlite_open_db_owner_only (db_path, &db);
    g_free (db_path);
    if (rc < 0) {
        g_critical ("[Clone mgr] Failed to open db\n");
        return nullptr;
    }

    LumvCloneManager *mgr = g_new0 (LumvCloneManager, 1);
    mgr->db = db;
    // Keys are freed with g_free and tasks with clone_task_free whenever the table drops them.
    mgr->tasks = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, clone_task_free);
    g_mutex_init (&mgr->lock);
    return mgr;
}

int lumv_clone_manager_init (LumvCloneManager *mgr)
{
    // CREATE TABLE IF NOT EXISTS keeps existing rows at every start. The CloneTasks column order
    // is what load_clone_task's column positions and clone_task_save's VALUES list rely on.
    static const char *const statements[] = {
        "CREATE TABLE IF NOT EXISTS CloneTasks (repo_id TEXT PRIMARY KEY, repo_name TEXT, "
        "token TEXT, dest_id TEXT,worktree_parent TEXT, passwd TEXT, server_addr TEXT, "
        "server_port TEXT, email TEXT);",
        "CREATE TABLE IF NOT EXISTS CloneTasksMoreInfo (repo_id TEXT PRIMARY KEY, more_info TEXT);",
        "CREATE TABLE IF NOT EXISTS CloneEncInfo (repo_id TEXT PRIMARY KEY, enc_version INTEGER, "
        "random_key TEXT);",
        "CREATE TABLE IF NOT EXISTS CloneVersionInfo (repo_id TEXT PRIMARY KEY, "
        "repo_version INTEGER);",
        "CREATE TABLE IF NOT EXISTS CloneServerURL (repo_id TEXT PRIMARY KEY, server_url TEXT);",
    };
    g_return_val_if_fail (mgr != nullptr, -1);

    for (const char *sql : statements)
        if (sqlite_query_exec (mgr->db, sql, 0) < 0)
            return -1;
    return 0;
}

int lumv_clone_manager_start (LumvCloneManager *mgr)
{
    g_return_val_if_fail (mgr != nullptr, -1);
    LumivarSession *session = lumv;

    // The start event is registered before any task can be added, since add_task_common posts to
    // it; the retry timer is made only once.
    mgr->start_event = cevent_manager_register (session->ev_mgr, on_start_event, mgr);
    if (!mgr->check_timer)
        mgr->check_timer = lumv_timer_new (retry_failed_clone_tasks, mgr, CLONE_RETRY_INTERVAL_MS);

    LoadContext ctx = {mgr};
    // Loading runs under the lock because load_clone_task starts checks and fills the table.
    g_mutex_lock (&mgr->lock);
    int rows =
        sqlite_query_foreach_row (mgr->db, "SELECT * FROM CloneTasks", load_clone_task, &ctx, 0);
    g_mutex_unlock (&mgr->lock);
    if (rows < 0)
        return -1;

    // Finished downloads reach the manager through this signal from here on.
    g_signal_connect (session, "repo-http-fetched", G_CALLBACK (on_repo_http_fetched), mgr);
    return 0;
}

char *lumv_clone_manager_add_task (LumvCloneManager *mgr, const char *repo_id, int repo_version,
                                   const char *repo_name, const char *token, const char *passwd,
                                   const char *magic, int enc_version, const char *random_key,
                                   const char *worktree, const char *email, const char *more_info,
                                   GError **error)
{
    // passwd, magic, random_key and more_info may be null; the other arguments checked here may
    // not.
    g_return_val_if_fail (mgr && repo_id && token && worktree && email, nullptr);
    return add_task_common (mgr, repo_id, repo_version, repo_name, token, passwd, magic,
                            enc_version, random_key, worktree, email, more_info, FALSE, error);
}

char *lumv_clone_manager_add_download_task (LumvCloneManager *mgr, const char *repo_id,
                                            int repo_version, const char *repo_name,
                                            const char *token, const char *passwd,
                                            const char *magic, int enc_version,
                                            const char *random_key, const char *wt_parent,
                                            const char *email, const char *more_info,
                                            GError **error)
{
    // wt_parent is the folder under which a folder named after the library is made.
    g_return_val_if_fail (mgr && repo_id && token && wt_parent && email, nullptr);
    return add_task_common (mgr, repo_id, repo_version, repo_name, token, passwd, magic,
                            enc_version, random_key, wt_parent, email, more_info, TRUE, error);
}

// Returns 0 when the cancel is done or under way, -1 when the session is not started, the library
// has no task or the task is not running.
int lumv_clone_manager_cancel_task (LumvCloneManager *mgr, const char *repo_id)
{
    g_return_val_if_fail (mgr != nullptr, -1);
    if (!lumv_session_is_started (lumv)) {
        g_message ("System not started, skip canceling clone task.\n");
        return -1;
    }
    if (!repo_id)
        return -1;

    int ret = 0;
    g_mutex_lock (&mgr->lock);
    LumvCloneTask *task = static_cast<LumvCloneTask *> (g_hash_table_lookup (mgr->tasks, repo_id));
    if (!task) {
        ret = -1;
    } else {
        switch (task->state) {
        case CLONE_STATE_INIT:
        case CLONE_STATE_ERROR:
        case CLONE_STATE_CONNECT:
            // No request of the task runs in these states, so the cancel ends at once and removes
            // its rows.
            transition_clone_state (task, CLONE_STATE_CANCELED);
            break;
        case CLONE_STATE_CHECK_SERVER:
        case CLONE_STATE_FETCH:
            // Stops a running download of the library; the callback that next sees CANCEL_PENDING
            // ends the task as canceled.
            http_tx_manager_cancel_task (lumv->http_tx_mgr, repo_id, HTTP_TASK_TYPE_DOWNLOAD);
            transition_clone_state (task, CLONE_STATE_CANCEL_PENDING);
            break;
        // A second cancel changes nothing and still returns 0.
        case CLONE_STATE_CANCEL_PENDING:
            break;
        case CLONE_STATE_CONNECT_2:
        case CLONE_STATE_INDEX:
        case CLONE_STATE_CHECKOUT:
        case CLONE_STATE_MERGE:
            // These states only get the pending mark.
            transition_clone_state (task, CLONE_STATE_CANCEL_PENDING);
            break;
        default:
            g_warning ("[Clone mgr] cannot cancel a not-running task.\n");
            ret = -1;
            break;
        }
    }
    g_mutex_unlock (&mgr->lock);
    return ret;
}

// Only done, canceled or failed tasks can be removed; a running one must be canceled first.
int lumv_clone_manager_remove_task (LumvCloneManager *mgr, const char *repo_id, GError **error)
{
    g_return_val_if_fail (mgr != nullptr, -1);
    if (!repo_id || !*repo_id) {
        set_arg_error (error, LUMIVAR_ERR_BAD_ARGS, "Argument should not be null");
        return -1;
    }

    int ret = 0;
    g_mutex_lock (&mgr->lock);
    LumvCloneTask *task = static_cast<LumvCloneTask *> (g_hash_table_lookup (mgr->tasks, repo_id));
    if (!task) {
        set_arg_error (error, LUMIVAR_ERR_GENERAL, "No download task for this library");
        ret = -1;
    } else if (task->state == CLONE_STATE_DONE || task->state == CLONE_STATE_CANCELED ||
               task->state == CLONE_STATE_ERROR) {
        /* A failed task still holds its rows (to be resumed at the next
         * start); once the user drops it, nothing must bring it back. */
        if (task->state == CLONE_STATE_ERROR && clone_task_delete_rows (mgr, repo_id) < 0) {
            set_arg_error (error, LUMIVAR_ERR_GENERAL, "Failed to remove the download task");
            ret = -1;
        } else {
            g_message ("Removed clone task of %.8s in state [%s].\n", repo_id,
                       clone_state_name (task->state));
            /* Late answers of the server find the task gone through its
             * reference (task_of_ref). */
            g_hash_table_remove (mgr->tasks, repo_id);
        }
    } else {
        set_arg_error (error, LUMIVAR_ERR_GENERAL,
                       "The download task is still running; cancel it first");
        ret = -1;
    }
    g_mutex_unlock (&mgr->lock);
    return ret;
}

// Ids are collected under the lock and canceled after it is released, because
// lumv_clone_manager_cancel_task takes the same non-recursive lock itself.
void lumv_clone_manager_cancel_tasks_by_account (LumvCloneManager *mgr, const char *server_url,
                                                 const char *email)
{
    g_return_if_fail (mgr != nullptr);
    GList *ids = nullptr;
    g_mutex_lock (&mgr->lock);
    GHashTableIter iter;
    gpointer value;
    g_hash_table_iter_init (&iter, mgr->tasks);
    while (g_hash_table_iter_next (&iter, nullptr, &value)) {
        LumvCloneTask *task = static_cast<LumvCloneTask *> (value);
        // g_strcmp0 treats two nulls as equal, so a null URL or e-mail matches tasks without one.
        if (g_strcmp0 (task->server_url, server_url) == 0 && g_strcmp0 (task->email, email) == 0)
            ids = g_list_prepend (ids, g_strdup (task->repo_id));
    }
    g_mutex_unlock (&mgr->lock);
    for (GList *l = ids; l; l = l->next)
        lumv_clone_manager_cancel_task (mgr, static_cast<const char *> (l->data));
    g_list_free_full (ids, g_free);
}

GList *lumv_clone_manager_get_tasks (LumvCloneManager *mgr)
{
    g_return_val_if_fail (mgr != nullptr, nullptr);
    g_mutex_lock (&mgr->lock);
    // The list holds the task pointers themselves, still owned by the table; the lock covers only
    // building the list.
    GList *list = g_hash_table_get_values (mgr->tasks);
    g_mutex_unlock (&mgr->lock);
    return list;
}

GList *lumv_clone_manager_list_task_objects (LumvCloneManager *mgr)
{
    g_return_val_if_fail (mgr != nullptr, nullptr);
    GList *list = nullptr;
    g_mutex_lock (&mgr->lock);
    GHashTableIter iter;
    gpointer value;
    g_hash_table_iter_init (&iter, mgr->tasks);
    while (g_hash_table_iter_next (&iter, nullptr, &value)) {
        LumvCloneTask *task = static_cast<LumvCloneTask *> (value);
        // Each object gets copies of the task's fields at this moment; prepending gives the
        // table's own, unordered sequence reversed.
        LumivarCloneTask *obj = lumivar_clone_task_new ();
        lumivar_clone_task_set_state (obj, clone_state_name (task->state));
        lumivar_clone_task_set_error (obj, task->error);
        lumivar_clone_task_set_repo_id (obj, task->repo_id);
        lumivar_clone_task_set_repo_name (obj, task->repo_name);
        lumivar_clone_task_set_worktree (obj, task->worktree);
        list = g_list_prepend (list, obj);
    }
    g_mutex_unlock (&mgr->lock);
    return list;
}

LumvCloneTask *lumv_clone_manager_get_task (LumvCloneManager *mgr, const char *repo_id)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr, nullptr);
    g_mutex_lock (&mgr->lock);
    LumvCloneTask *task = static_cast<LumvCloneTask *> (g_hash_table_lookup (mgr->tasks, repo_id));
    // The pointer is returned after the lock is released; the table still owns the task.
    g_mutex_unlock (&mgr->lock);
    return task;
}
