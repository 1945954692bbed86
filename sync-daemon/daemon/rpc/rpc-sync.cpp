// The RPC functions of syncing: sync requests, the state of a library's
// run and transfer, transfer rates, automatic sync and the answer to a
// delete confirmation. They run on RPC threads and use only the sync and
// transfer managers' thread-safe operations.
#include "rpc-functions.h"

#include "rpc-args.h"

#include "http-tx-task.h"
#include "lumivar-error.h"
#include "lumivar-session.h"
#include "lumivar-sync-task.h"
#include "lumivar-task.h"
#include "repo-mgr.h"
#include "sync-error.h"
#include "sync-mgr.h"

#include <string.h>

namespace {

GObject *stopped_sync_task (const char *repo_id, int error)
{
    // This is the object shown for a library that cannot sync: state "error" with the given code,
    // not forced, and no other fields.
    LumivarSyncTask *obj = lumivar_sync_task_new ();
    lumivar_sync_task_set_force_upload (obj, FALSE);
    lumivar_sync_task_set_state (obj, "error");
    lumivar_sync_task_set_error (obj, error);
    lumivar_sync_task_set_repo_id (obj, repo_id);
    return G_OBJECT (obj);
}

gboolean all_zero (const char *bytes, size_t n)
{
    // An empty range (n = 0) counts as all zero.
    for (size_t i = 0; i < n; i++)
        if (bytes[i] != 0)
            return FALSE;
    return TRUE;
}

} // namespace

int lumivar_get_upload_rate (GError **error)
{
    // Both rates are read atomically and have no error path.
    return g_atomic_int_get (&lumv->sync_mgr->upload_rate);
}

int lumivar_get_download_rate (GError **error)
{
    return g_atomic_int_get (&lumv->sync_mgr->download_rate);
}

int lumivar_disable_auto_sync (GError **error)
{
    // A manager failure gives -1 without setting the GError, and the same holds for enable.
    if (lumv_sync_manager_disable_auto_sync (lumv->sync_mgr) < 0)
        return -1;
    return 0;
}

int lumivar_enable_auto_sync (GError **error)
{
    if (lumv_sync_manager_enable_auto_sync (lumv->sync_mgr) < 0)
        return -1;
    return 0;
}

int lumivar_is_auto_sync_enabled (GError **error)
{
    return lumv_sync_manager_is_auto_sync_enabled (lumv->sync_mgr);
}

int lumivar_sync (const char *repo_id, const char *peer_id, GError **error)
{
    if (!rpc_check_repo_id (repo_id, "Repo ID should not be null", error))
        return -1;
    // The GError goes to the manager, which reports a failed add through it.
    return lumv_sync_manager_add_sync_task (lumv->sync_mgr, repo_id, error);
}

GObject *lumivar_get_repo_sync_task (const char *repo_id, GError **error)
{
    if (!rpc_check_repo_id (repo_id, "Argument should not be null", error))
        return nullptr;
    LumvRepo *repo = lumv_repo_manager_get_repo (lumv->repo_mgr, repo_id);
    if (!repo)
        return nullptr;
    // The token and the key flag are read before the reference is released. When both apply,
    // logout is reported rather than the empty key.
    gboolean no_token = lumv_repo_get_text (&repo->token) == nullptr;
    gboolean empty_key = repo->empty_enc_key;
    lumv_repo_unref (repo);
    if (no_token)
        return stopped_sync_task (repo_id, SYNC_ERROR_ID_STOPPED_BY_LOGOUT);
    if (empty_key)
        return stopped_sync_task (repo_id, SYNC_ERROR_ID_EMPTY_ENC_KEY);

    LumvSyncManager *mgr = lumv->sync_mgr;
    // No sync info or no current task gives NULL without a GError.
    LumvSyncInfo *info = lumv_sync_manager_get_sync_info (mgr, repo_id);
    if (!info)
        return nullptr;

    // The lock is held while the task's fields are read, so state, force and error come from one
    // moment.
    lumv_sync_manager_lock (mgr);
    LumvSyncTask *task = info->current_task;
    if (!task) {
        lumv_sync_manager_unlock (mgr);
        return nullptr;
    }
    // While not in a run with head_commit bytes all zero, the state shown is "waiting for sync"
    // instead of the task's own state.
    const char *state = !info->in_sync && all_zero (info->head_commit, sizeof (info->head_commit))
                            ? "waiting for sync"
                            : sync_state_to_str (task->state);
    gboolean force = task->is_manual_sync;
    int err = task->error;
    // 37 bytes hold the 36-character id plus its NUL. It is copied under the lock, so the object
    // is built after unlocking from a stable copy.
    char id[37];
    memcpy (id, info->repo_id, sizeof (id));
    lumv_sync_manager_unlock (mgr);

    LumivarSyncTask *obj = lumivar_sync_task_new ();
    lumivar_sync_task_set_force_upload (obj, force);
    lumivar_sync_task_set_state (obj, state);
    lumivar_sync_task_set_error (obj, err);
    lumivar_sync_task_set_repo_id (obj, id);
    return G_OBJECT (obj);
}

GObject *lumivar_find_transfer_task (const char *repo_id, GError **error)
{
    if (!rpc_check_repo_id (repo_id, "Argument should not be null", error))
        return nullptr;
    HttpTxTask *task = http_tx_manager_find_task_ref (lumv->http_tx_mgr, repo_id);
    if (!task)
        return nullptr;

    // rt_state is read once, so the string and the branch taken below agree.
    int rt_state = g_atomic_int_get (&task->rt_state);
    LumivarTask *obj = lumivar_task_new ();
    lumivar_task_set_repo_id (obj, task->repo_id);
    lumivar_task_set_state (obj, http_task_state_to_str (g_atomic_int_get (&task->state)));
    lumivar_task_set_rt_state (obj, http_task_rt_state_to_str (rt_state));

    if (task->ttype == HTTP_TASK_TYPE_DOWNLOAD) {
        lumivar_task_set_ttype (obj, "download");
        // A download reports object counts in the FS phase and byte counts, in the block fields,
        // in the DATA phase. Any other phase sets no counts.
        if (rt_state == HTTP_TASK_RT_STATE_FS) {
            lumivar_task_set_fs_objects_total (obj, g_atomic_int_get (&task->fs_objects_total));
            lumivar_task_set_fs_objects_done (obj, g_atomic_int_get (&task->fs_objects_done));
        } else if (rt_state == HTTP_TASK_RT_STATE_DATA) {
            lumivar_task_set_block_total (obj,
                                          __atomic_load_n (&task->bytes_total, __ATOMIC_RELAXED));
            lumivar_task_set_block_done (obj,
                                         __atomic_load_n (&task->bytes_done, __ATOMIC_RELAXED));
            lumivar_task_set_rate (obj, http_tx_task_get_rate (task));
        }
    } else {
        lumivar_task_set_ttype (obj, "upload");
        if (rt_state == HTTP_TASK_RT_STATE_DATA) {
            gint64 total = 0, done = 0;
            // An upload prefers the sync manager's multipart progress and falls back to the task's
            // block counters.
            if (lumv_sync_manager_get_multipart_progress (lumv->sync_mgr, repo_id, &total, &done)) {
                lumivar_task_set_block_total (obj, total);
                lumivar_task_set_block_done (obj, done);
            } else {
                lumivar_task_set_block_total (obj, g_atomic_int_get (&task->block_total));
                lumivar_task_set_block_done (obj, g_atomic_int_get (&task->block_done));
            }
            lumivar_task_set_rate (obj, http_tx_task_get_rate (task));
        }
    }
    // Releases the task found above after the last read of its fields.
    http_tx_task_free (task);
    return G_OBJECT (obj);
}

int lumivar_add_del_confirmation (const char *confirmation_id, int resync, GError **error)
{
    return lumv_sync_manager_add_del_confirmation (lumv->sync_mgr, confirmation_id, resync);
}
