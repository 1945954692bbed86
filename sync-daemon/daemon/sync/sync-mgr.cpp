// The sync manager's records and locks, the hand-over of work to the loop,
// and the operations that other threads call.
#include "sync-mgr.h"

#include "cevent.h"
#include "filelock-mgr.h"
#include "folder-perms.h"
#include "http-tx-task.h"
#include "log.h"
#include "lumivar-config.h"
#include "lumivar-error.h"
#include "lumivar-session.h"
#include "repo-mgr.h"
#include "sync-error.h"
#include "sync-mgr-priv.h"
#include "sync-status.h"
#include "utils.h"
#include "wt-events.h"

#include <string.h>
#include <time.h>

#include <memory>
#include <string>

#undef DEBUG_FLAG
#define DEBUG_FLAG LUMIVAR_DEBUG_SYNC

namespace {

// Default number of seconds between two automatic runs of one library; lumv_sync_manager_new
// copies it into sync_interval.
const int kDefaultSyncInterval = 30;

// Indexed by the SyncState value, so the words must follow the enum's order: SYNC_STATE_UPLOADING
// (5) gives "uploading" and SYNC_STATE_CANCEL_PENDING (8) gives "cancel pending"; the nine words
// fill all SYNC_STATE_NUM slots.
const char *const kStateWords[SYNC_STATE_NUM] = {
    "synchronized", "committing", "initializing", "downloading",    "merging",
    "uploading",    "error",      "canceled",     "cancel pending",
};

// Value destructor of http_server_states, run only when the table drops an entry; it frees the two
// owned host strings and the head map, whose owned keys and values the map frees itself, then
// clears the mutex.
void server_state_free (gpointer data)
{
    HttpServerState *state = static_cast<HttpServerState *> (data);
    g_free (state->testing_host);
    g_free (state->effective_host);
    g_hash_table_destroy (state->head_commits);
    g_mutex_clear (&state->head_commits_lock);
    g_free (state);
}

/* Runs one piece of work handed over to the loop. */
void loop_event_handler (CEvent *event, void *data)
{
    // Takes ownership of the heap copy made by sync_mgr_run_on_loop, so the function object is
    // deleted when this returns; an event without data or holding an empty function does nothing.
    std::unique_ptr<std::function<void ()>> work (
        static_cast<std::function<void ()> *> (event->data));
    if (work && *work)
        (*work) ();
}

/* What the commit's pass tells about multipart uploads (its job thread). */
void multipart_started (const char *repo_id, gint64 total_bytes)
{
    // Runs on a commit job thread; while the global session or its sync manager is not set yet,
    // the report is dropped.
    if (lumv && lumv->sync_mgr)
        lumv_sync_manager_set_multipart_upload (lumv->sync_mgr, repo_id, total_bytes);
}

void multipart_ended (const char *repo_id)
{
    if (lumv && lumv->sync_mgr)
        lumv_sync_manager_set_end_multipart_upload (lumv->sync_mgr, repo_id);
}

// Installed by lumv_sync_manager_new, so a commit's multipart progress lands in the library's sync
// record.
const LumvMultipartOps kMultipartOps = {multipart_started, multipart_ended};

/* The root status of a library in the path statuses. RPC threads: the id
 * comes from outside, so it is only looked up; a library without a record
 * has not synced yet. */
void root_state (const char *repo_id, LumvSyncRootState *state)
{
    *state = LumvSyncRootState{};
    // Only looked up, never created: get_sync_info would make a record for whatever id an RPC
    // caller passes.
    LumvRepo *repo = lumv_repo_manager_get_repo (lumv->repo_mgr, repo_id);
    if (repo) {
        state->known = TRUE;
        // Only the lowest bit of auto_sync counts for the root status.
        state->repo_auto_sync = repo->auto_sync & 1;
        state->readonly = repo->is_readonly;
        lumv_repo_unref (repo);
    }
    LumvSyncManager *mgr = lumv->sync_mgr;
    // Read before the record lock is taken, since the flag is an atomic word of its own.
    state->auto_sync_enabled = lumv_sync_manager_is_auto_sync_enabled (mgr);
    lumv_sync_manager_lock (mgr);
    LumvSyncInfo *info =
        static_cast<LumvSyncInfo *> (g_hash_table_lookup (mgr->sync_infos, repo_id));
    state->in_error = info && info->in_error;
    state->in_sync = info && info->in_sync;
    // No task yet reads as synchronized, matching "not synced yet" for a library without a record.
    state->task_state =
        info && info->current_task ? info->current_task->state : SYNC_STATE_SYNCHRONIZED;
    // head_commit stays all zero bytes until a head is learnt, so its first byte tells whether one
    // is known.
    state->head_known = info && info->head_commit[0] != '\0';
    lumv_sync_manager_unlock (mgr);
}

// New string the caller frees; NULL for an unknown library, "" when the library has no worktree
// text.
char *repo_worktree (const char *repo_id)
{
    LumvRepo *repo = lumv_repo_manager_get_repo (lumv->repo_mgr, repo_id);
    if (!repo)
        return nullptr;
    const char *text = lumv_repo_get_text (&repo->worktree);
    char *worktree = g_strdup (text ? text : "");
    lumv_repo_unref (repo);
    return worktree;
}

/* "synced" refined by the folder permissions and the server locks. */
int synced_file_status (const char *repo_id, const char *path)
{
    LumivarSession *session = lumv;
    // The checks go from strongest to weakest: a read-only path is reported as such even if it is
    // also locked, and the caller's own lock is reported before a lock held by someone else.
    if (!lumv_repo_manager_is_path_writable (session->repo_mgr, repo_id, path))
        return SYNC_STATUS_READONLY;
    // Without a file lock manager only the folder permissions refine "synced".
    if (session->filelock_mgr) {
        if (lumv_filelock_manager_is_file_locked_by_me (session->filelock_mgr, repo_id, path))
            return SYNC_STATUS_LOCKED_BY_ME;
        if (lumv_filelock_manager_is_file_locked (session->filelock_mgr, repo_id, path))
            return SYNC_STATUS_LOCKED;
    }
    return SYNC_STATUS_SYNCED;
}

// Handed to the session's path status by lumv_sync_manager_new, before the manager is started.
const LumvPathStatusOps kPathStatusOps = {root_state, repo_worktree, synced_file_status};

/* Cancels the library's transfer of `type` (a run became cancel pending). */
void cancel_transfer (LumvSyncManager *mgr, const char *repo_id, int type)
{
    // `type` is HTTP_TASK_TYPE_DOWNLOAD or HTTP_TASK_TYPE_UPLOAD, chosen in
    // lumv_sync_manager_cancel_sync_task from the run's state.
    http_tx_manager_cancel_task (lumv->http_tx_mgr, repo_id, type);
}

} // namespace

gint64 sync_mgr_now (void)
{
    // Wall-clock seconds, so a change of the system clock moves it as well.
    return (gint64)time (nullptr);
}

LumvSyncManager *lumv_sync_manager_new (struct _LumivarSession *session)
{
    // g_new0 leaves counters, rates and both limits at 0, and 0 means no limit unless the config
    // says otherwise.
    LumvSyncManager *mgr = g_new0 (LumvSyncManager, 1);
    mgr->sync_interval = kDefaultSyncInterval;
    // Keys are not freed by the table: each one points at the repo_id array inside its record,
    // which goes away with the record's g_free.
    mgr->sync_infos = g_hash_table_new_full (g_str_hash, g_str_equal, nullptr, g_free);
    // Keys are owned copies of the server URL; values are freed by server_state_free.
    mgr->http_server_states =
        g_hash_table_new_full (g_str_hash, g_str_equal, g_free, server_state_free);

    LumvSyncManagerPriv *priv = g_new0 (LumvSyncManagerPriv, 1);
    priv->auto_sync_enabled = 1;
    g_mutex_init (&priv->del_confirmation_lock);
    // Values are answers packed with GINT_TO_POINTER, so they need no destructor; only the copied
    // ids are freed.
    priv->del_confirmation_tasks = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, nullptr);
    g_mutex_init (&priv->lock);
    g_mutex_init (&priv->servers_lock);
    // Serials start at 1 and tell a task from the one that replaced it.
    priv->next_serial = 1;
    mgr->priv = priv;

    gboolean exists = FALSE;
    int limit = lumivar_session_config_get_int (session, KEY_UPLOAD_LIMIT, &exists);
    // A negative stored limit is clamped to 0: -5 becomes 0, which means no limit; when the key is
    // not stored the zeroed value stays.
    if (exists)
        mgr->upload_limit = limit < 0 ? 0 : limit;
    limit = lumivar_session_config_get_int (session, KEY_DOWNLOAD_LIMIT, &exists);
    if (exists)
        mgr->download_limit = limit < 0 ? 0 : limit;

    lumv_path_status_set_ops (session->path_status, &kPathStatusOps);
    lumv_repo_set_multipart_ops (&kMultipartOps);
    return mgr;
}

int lumv_sync_manager_init (LumvSyncManager *mgr)
{
    // Nothing to prepare at this stage; always returns 0.
    return 0;
}

void lumv_sync_manager_lock (LumvSyncManager *mgr)
{
    // A GMutex is not recursive: while holding it, calling any function here that takes it again,
    // such as lumv_sync_manager_get_sync_info, would block for good.
    g_mutex_lock (&mgr->priv->lock);
}

void lumv_sync_manager_unlock (LumvSyncManager *mgr)
{
    g_mutex_unlock (&mgr->priv->lock);
}

gboolean sync_mgr_run_on_loop (LumvSyncManager *mgr, std::function<void ()> work)
{
    // Until sync_mgr_enable_loop_events sets started, the work is dropped and FALSE returned; the
    // atomic read lets any thread call this.
    if (!g_atomic_int_get (&mgr->priv->started))
        return FALSE;
    // Moved into a heap object whose pointer travels as the event's data; loop_event_handler runs
    // and deletes it.
    auto *copy = new std::function<void ()> (std::move (work));
    cevent_manager_add_event (lumv->ev_mgr, mgr->priv->loop_event, copy);
    return TRUE;
}

/* Called by the start: from now on work can be handed to the loop. */
void sync_mgr_enable_loop_events (LumvSyncManager *mgr)
{
    // The event type is stored before the atomic flag is set, so a thread that sees started also
    // finds a registered type.
    mgr->priv->loop_event = cevent_manager_register (lumv->ev_mgr, loop_event_handler, mgr);
    g_atomic_int_set (&mgr->priv->started, 1);
}

LumvSyncInfo *lumv_sync_manager_get_sync_info (LumvSyncManager *mgr, const char *repo_id)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr, nullptr);
    lumv_sync_manager_lock (mgr);
    LumvSyncInfo *info =
        static_cast<LumvSyncInfo *> (g_hash_table_lookup (mgr->sync_infos, repo_id));
    lumv_sync_manager_unlock (mgr);
    return info;
}

LumvSyncInfo *get_sync_info (LumvSyncManager *mgr, const char *repo_id)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr, nullptr);
    // Checked before anything is created, as the record keeps the id in 37 bytes and is keyed by
    // that copy.
    if (!is_uuid_valid (repo_id)) {
        g_warning ("Refused a sync record for %.40s: not a library id.\n", repo_id);
        return nullptr;
    }
    lumv_sync_manager_lock (mgr);
    LumvSyncInfo *info =
        static_cast<LumvSyncInfo *> (g_hash_table_lookup (mgr->sync_infos, repo_id));
    if (!info) {
        info = g_new0 (LumvSyncInfo, 1);
        g_strlcpy (info->repo_id, repo_id, sizeof (info->repo_id));
        // The key is the record's own repo_id copy, so it lives exactly as long as the record.
        g_hash_table_insert (mgr->sync_infos, info->repo_id, info);
    }
    lumv_sync_manager_unlock (mgr);
    return info;
}

gboolean lumv_sync_manager_repo_in_sync (LumvSyncManager *mgr, const char *repo_id)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr, FALSE);
    lumv_sync_manager_lock (mgr);
    LumvSyncInfo *info =
        static_cast<LumvSyncInfo *> (g_hash_table_lookup (mgr->sync_infos, repo_id));
    gboolean in_sync = info && info->in_sync;
    lumv_sync_manager_unlock (mgr);
    return in_sync;
}

const char *sync_state_to_str (int state)
{
    // Any value outside 0 to 8 is logged and gives NULL.
    if (state < 0 || state >= SYNC_STATE_NUM) {
        g_warning ("illegal sync state: %d\n", state);
        return nullptr;
    }
    return kStateWords[state];
}

int sync_task_state (LumvSyncTask *task)
{
    // Atomic because cancel_sync_task writes the state from other threads.
    return g_atomic_int_get (&task->state);
}

LumvSyncTask *sync_mgr_find_task (LumvSyncManager *mgr, const char *repo_id, guint serial)
{
    // get_sync_info takes and drops the lock, so it is taken again for the task; a late answer for
    // serial 4 while the current task has serial 5 gets NULL.
    LumvSyncInfo *info = lumv_sync_manager_get_sync_info (mgr, repo_id);
    if (!info)
        return nullptr;
    lumv_sync_manager_lock (mgr);
    LumvSyncTask *task = info->current_task;
    if (task && task->serial != serial)
        task = nullptr;
    lumv_sync_manager_unlock (mgr);
    return task;
}

int lumv_sync_manager_add_sync_task (LumvSyncManager *mgr, const char *repo_id, GError **error)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr, -1);

    // Before the start, sync_mgr_run_on_loop would drop the run anyway; this reports -1 early.
    if (!lumv_session_is_started (lumv)) {
        g_message ("sync manager is not started, skip sync request.\n");
        return -1;
    }

    LumvRepo *repo = lumv_repo_manager_get_repo (lumv->repo_mgr, repo_id);
    if (!repo) {
        g_warning ("[sync mgr] cannot find repo %s.\n", repo_id);
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_BAD_REPO, "Invalid repo");
        return -1;
    }
    if (lumv_repo_check_worktree (repo) < 0) {
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_NO_WORKTREE, "Worktree doesn't exist");
        lumv_repo_unref (repo);
        return -1;
    }
    // A run in progress already covers the request: 0, and nothing is queued.
    if (lumv_sync_manager_repo_in_sync (mgr, repo_id)) {
        lumv_repo_unref (repo);
        return 0;
    }
    // Libraries of version 0 or below are logged and reported as 0, not as an error.
    if (repo->version <= 0) {
        g_warning ("Repo %s(%s) is version 0 library. Syncing is no longer supported.\n",
                   lumv_repo_get_text (&repo->name), repo->id);
        lumv_repo_unref (repo);
        return 0;
    }
    // The reference is dropped before the hand-over; the loop looks the library up again by id.
    lumv_repo_unref (repo);

    /* The run is started on the loop, which owns the tasks; the library may
     * be gone or syncing by then. */
    std::string id (repo_id);
    // The id is captured as a std::string copy, as the caller's repo_id need not outlive this
    // call; the loop checks again for a removed or already syncing library.
    sync_mgr_run_on_loop (mgr, [mgr, id] () {
        LumvRepo *r = lumv_repo_manager_get_repo (lumv->repo_mgr, id.c_str ());
        if (!r)
            return;
        // When check_http_protocol returns FALSE the version is still being found and this manual
        // request is not retried here.
        if (!lumv_sync_manager_repo_in_sync (mgr, id.c_str ()) && check_http_protocol (mgr, r))
            sync_repo (mgr, r, TRUE);
        lumv_repo_unref (r);
    });
    // 0 even if sync_mgr_run_on_loop dropped the work.
    return 0;
}

int lumv_sync_manager_cancel_sync_task (LumvSyncManager *mgr, const char *repo_id)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr, -1);

    if (!lumv_session_is_started (lumv)) {
        g_message ("sync manager is not started, skip cancel request.\n");
        return 0;
    }
    LumvSyncInfo *info = lumv_sync_manager_get_sync_info (mgr, repo_id);
    if (!info)
        return 0;

    /* The state changes under the record lock, so the loop, which moves
     * the run on under the same lock, sees either the old state or cancel
     * pending. The transfer is cancelled afterwards: its end reaches the
     * loop later and finds cancel pending. */
    int transfer = -1;
    int old_state = 0, error = SYNC_ERROR_ID_NO_ERROR;
    char *worktree = nullptr;
    char *name = nullptr;
    lumv_sync_manager_lock (mgr);
    LumvSyncTask *task = info->current_task;
    // Without a run in progress, cancelling a library whose last task ended in error clears its
    // error counters and in_error; otherwise it does nothing.
    if (!info->in_sync) {
        if (task && task->state == SYNC_STATE_ERROR) {
            info->err_cnt = 0;
            info->in_error = 0;
            info->sync_perm_err_cnt = 0;
        }
        lumv_sync_manager_unlock (mgr);
        return 0;
    }
    // in_sync with no task should not occur; it is logged in the style of a failed GLib assertion
    // and nothing changes.
    if (!task) {
        lumv_sync_manager_unlock (mgr);
        g_warning ("%s: assertion '%s' failed\n", G_STRFUNC, "info->current_task != NULL");
        return 0;
    }
    old_state = task->state;
    // States without a transfer need only the state change; downloading and uploading also cancel
    // the transfer of that type after the unlock.
    switch (old_state) {
    /* A run that has not taken its first step yet: it waits for another
     * library's commit, or the loop is about to begin the step. */
    case SYNC_STATE_SYNCHRONIZED:
    case SYNC_STATE_COMMITTING:
    case SYNC_STATE_INITIALIZING:
    case SYNC_STATE_MERGING:
        break;
    case SYNC_STATE_DOWNLOADING:
        transfer = HTTP_TASK_TYPE_DOWNLOAD;
        break;
    case SYNC_STATE_UPLOADING:
        transfer = HTTP_TASK_TYPE_UPLOAD;
        break;
    case SYNC_STATE_CANCEL_PENDING:
        lumv_sync_manager_unlock (mgr);
        return 0;
    // Error and canceled are end states, in which in_sync is not expected to be set.
    default:
        lumv_sync_manager_unlock (mgr);
        g_critical ("file %s: line %d (%s): should not be reached", __FILE__, __LINE__, G_STRFUNC);
        return 0;
    }
    // Read under the lock for the log line below.
    error = task->error;
    // Atomic store so sync_task_state readers that skip the lock still see the new state.
    g_atomic_int_set (&task->state, SYNC_STATE_CANCEL_PENDING);
    // Copied under the lock because the task may be replaced once it is released; logging, the
    // transfer cancel and the refresh then run unlocked, as no other manager may be called while
    // holding it.
    worktree = g_strdup (lumv_repo_get_text (&task->repo->worktree));
    name = g_strdup (lumv_repo_get_text (&task->repo->name));
    lumv_sync_manager_unlock (mgr);

    if (error != SYNC_ERROR_ID_NO_ERROR)
        g_message ("Repo '%s' sync is finished but with error: %s\n", name,
                   sync_error_id_to_str (error));
    g_message ("Repo '%s' sync state transition from '%s' to '%s'.\n", name,
               sync_state_to_str (old_state), sync_state_to_str (SYNC_STATE_CANCEL_PENDING));
    if (transfer >= 0)
        cancel_transfer (mgr, repo_id, transfer);
    if (worktree)
        lumv_path_status_add_refresh (lumv->path_status, worktree);
    g_free (worktree);
    g_free (name);
    return 0;
}

int lumv_sync_manager_remove_repo (LumvSyncManager *mgr, LumvRepo *repo)
{
    g_return_val_if_fail (mgr != nullptr && repo != nullptr, -1);
    LumvRepoManager *repo_mgr = lumv->repo_mgr;

    // This only moves a running run to cancel pending; the run still ends on the loop later.
    lumv_sync_manager_cancel_sync_task (mgr, repo->id);
    /* Under the record lock, as sync_task_new starts a run: either a run
     * is going on and will see the mark when it ends, or none will start. */
    lumv_sync_manager_lock (mgr);
    LumvSyncInfo *info =
        static_cast<LumvSyncInfo *> (g_hash_table_lookup (mgr->sync_infos, repo->id));
    gboolean running = info && info->in_sync;
    // Set together with the in_sync read under one lock hold, so a new run either started before
    // (and sees the mark when it ends) or is barred.
    repo->runs_barred = TRUE;
    lumv_sync_manager_unlock (mgr);

    // With a run going on the library is only marked deleted and the run removes it at its end;
    // otherwise it is deleted now.
    int ret = running ? lumv_repo_manager_mark_repo_deleted (repo_mgr, repo)
                      : lumv_repo_manager_del_repo (repo_mgr, repo);
    // On failure the bar is lifted again so the library syncs as before.
    if (ret < 0) {
        lumv_sync_manager_lock (mgr);
        repo->runs_barred = FALSE;
        lumv_sync_manager_unlock (mgr);
    }
    return ret;
}

void lumv_sync_manager_set_task_error_code (LumvSyncManager *mgr, const char *repo_id, int err_id)
{
    g_return_if_fail (mgr != nullptr && repo_id != nullptr);
    lumv_sync_manager_lock (mgr);
    LumvSyncInfo *info =
        static_cast<LumvSyncInfo *> (g_hash_table_lookup (mgr->sync_infos, repo_id));
    // Only the error id changes; the state is untouched, and nothing happens without a record or a
    // task.
    if (info && info->current_task)
        info->current_task->error = err_id;
    lumv_sync_manager_unlock (mgr);
}

void lumv_sync_manager_set_multipart_upload (LumvSyncManager *mgr, const char *repo_id,
                                             gint64 total_bytes)
{
    g_return_if_fail (mgr != nullptr && repo_id != nullptr);
    // Creates the record when missing, since a commit can report before any run made one; an
    // invalid id does nothing.
    LumvSyncInfo *info = get_sync_info (mgr, repo_id);
    if (!info)
        return;
    lumv_sync_manager_lock (mgr);
    // The first report of an upload wins: totals of 100 then 80 keep total_bytes at 100 until the
    // flag is cleared.
    if (!info->multipart_upload) {
        info->multipart_upload = 1;
        info->total_bytes = total_bytes;
    }
    lumv_sync_manager_unlock (mgr);
}

void lumv_sync_manager_set_end_multipart_upload (LumvSyncManager *mgr, const char *repo_id)
{
    g_return_if_fail (mgr != nullptr && repo_id != nullptr);
    LumvSyncInfo *info = get_sync_info (mgr, repo_id);
    if (!info)
        return;
    lumv_sync_manager_lock (mgr);
    info->end_multipart_upload = 1;
    lumv_sync_manager_unlock (mgr);
}

void lumv_sync_manager_add_multipart_uploaded_bytes (LumvSyncManager *mgr, const char *repo_id,
                                                     gint64 bytes)
{
    g_return_if_fail (mgr != nullptr && repo_id != nullptr);
    lumv_sync_manager_lock (mgr);
    LumvSyncInfo *info =
        static_cast<LumvSyncInfo *> (g_hash_table_lookup (mgr->sync_infos, repo_id));
    // Bytes count only during a flagged multipart upload, and zero or negative amounts are
    // ignored.
    if (info && info->multipart_upload && bytes > 0)
        info->uploaded_bytes += bytes;
    lumv_sync_manager_unlock (mgr);
}

gboolean lumv_sync_manager_get_multipart_progress (LumvSyncManager *mgr, const char *repo_id,
                                                   gint64 *total_bytes, gint64 *uploaded_bytes)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr, FALSE);
    lumv_sync_manager_lock (mgr);
    LumvSyncInfo *info =
        static_cast<LumvSyncInfo *> (g_hash_table_lookup (mgr->sync_infos, repo_id));
    gboolean in_multipart = info && info->multipart_upload;
    // On FALSE the outputs are left as they were.
    if (in_multipart) {
        *total_bytes = info->total_bytes;
        *uploaded_bytes = info->uploaded_bytes;
    }
    lumv_sync_manager_unlock (mgr);
    return in_multipart;
}

int lumv_sync_manager_is_auto_sync_enabled (LumvSyncManager *mgr)
{
    g_return_val_if_fail (mgr != nullptr, 0);
    // Normalised to 0 or 1 whatever nonzero value the flag holds.
    return g_atomic_int_get (&mgr->priv->auto_sync_enabled) ? 1 : 0;
}

/* ------------------------------------------------------------- servers */

HttpServerState *sync_mgr_find_server_state (LumvSyncManager *mgr, const char *server_url,
                                             gboolean create)
{
    // A NULL URL gives NULL and never creates a state.
    if (!server_url)
        return nullptr;
    g_mutex_lock (&mgr->priv->servers_lock);
    HttpServerState *state =
        static_cast<HttpServerState *> (g_hash_table_lookup (mgr->http_server_states, server_url));
    if (!state && create) {
        // Made under servers_lock, so two threads asking to create the same URL get one state;
        // zeroed fields mean version unknown and every flag off.
        state = g_new0 (HttpServerState, 1);
        state->head_commits = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, g_free);
        g_mutex_init (&state->head_commits_lock);
        g_hash_table_insert (mgr->http_server_states, g_strdup (server_url), state);
    }
    g_mutex_unlock (&mgr->priv->servers_lock);
    // Used after the unlock: states are never freed while the process runs.
    return state;
}

HttpServerState *sync_mgr_repo_server_state (LumvSyncManager *mgr, LumvRepo *repo)
{
    // Never creates: a library whose server has not been checked yet gets NULL.
    return sync_mgr_find_server_state (mgr, lumv_repo_get_text (&repo->server_url), FALSE);
}

int server_state_http_version (HttpServerState *state)
{
    // A NULL state reads as 0, version unknown.
    return state ? g_atomic_int_get (&state->http_version) : 0;
}

const char *sync_repo_name (LumvRepo *repo)
{
    const char *name = lumv_repo_get_text (&repo->name);
    // Never NULL, so it can be passed straight to a %s format.
    return name ? name : "";
}
