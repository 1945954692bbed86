/*
 * Creates the sync manager with a 30-second default interval, a new path-status table, and upload
 * and download limits read from the session's config. Stored limits below zero become 0, which the
 * header treats as no limit. A key that is not stored leaves its limit at the 0 set by g_new0.
 * Starting the manager schedules the file-manager refresh loop as one job on the session's job
 * manager. The other calls here do nothing beyond returning 0 or FALSE.
 */
#include "sync-mgr.h"

#include "job-mgr.h"
#include "lumivar-config.h"
#include "lumivar-session.h"
#include "sync-status.h"

namespace {
const int kDefaultSyncInterval = 30;
}

LumvSyncManager *lumv_sync_manager_new (struct _LumivarSession *session)
{
    LumvSyncManager *mgr = g_new0 (LumvSyncManager, 1);
    mgr->session = session;
    mgr->sync_interval = kDefaultSyncInterval;
    mgr->path_status = lumv_path_status_new ();

    gboolean exists = FALSE;
    // The same `exists` flag is reused for the second key. A stored -5 becomes 0, while a stored
    // 2048 is kept as 2048 bytes per second.
    int limit = lumivar_session_config_get_int (session, KEY_UPLOAD_LIMIT, &exists);
    if (exists)
        mgr->upload_limit = limit < 0 ? 0 : limit;
    limit = lumivar_session_config_get_int (session, KEY_DOWNLOAD_LIMIT, &exists);
    if (exists)
        mgr->download_limit = limit < 0 ? 0 : limit;
    return mgr;
}

int lumv_sync_manager_init (LumvSyncManager *mgr)
{
    return 0;
}

int lumv_sync_manager_start (LumvSyncManager *mgr)
{
    /* The file-manager refresh loop holds one job thread for good. */
    if (lumv_job_manager_schedule_job (mgr->session->job_mgr, refresh_windows_explorer_thread, nullptr,
                                       mgr) < 0)
        g_warning ("Failed to start the file-manager refresh loop.\n");
    return 0;
}

int lumv_sync_manager_cancel_sync_task (LumvSyncManager *mgr, const char *repo_id)
{
    return 0;
}

void lumv_sync_manager_set_task_error_code (LumvSyncManager *mgr, const char *repo_id, int err_id)
{
}

gboolean lumv_sync_manager_repo_in_sync (LumvSyncManager *mgr, const char *repo_id)
{
    return FALSE;
}

void lumv_sync_manager_update_server_head (LumvSyncManager *mgr, struct LumvRepo *repo, const char *head_id)
{
}

void lumv_sync_manager_check_locks_and_folder_perms (LumvSyncManager *mgr, const char *server_url)
{
}
