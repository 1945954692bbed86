/*
 * The sync manager: keeps every synced library in step with the server.
 *
 * Placeholder: the manager holds the transfer rates and rate limits that
 * the RPC functions read and set (bytes per second; a limit of 0 means
 * none), with the limits taken from config.db when it is created, and the
 * path sync statuses (sync-status.h). It runs no sync yet.
 *
 * Calling sequence: lumv_sync_manager_new while the session is created,
 * lumv_sync_manager_init while it is prepared, lumv_sync_manager_start on
 * the loop. The rate and limit fields are single words, read and written
 * whole from any thread (g_atomic_int_get / g_atomic_int_set).
 */
#ifndef LUMV_SYNC_MGR_H
#define LUMV_SYNC_MGR_H

#include <glib.h>

/* Path statuses and the file-manager refresh belong to the sync manager. */
#include "sync-status.h"

struct _LumivarSession;
struct LumvRepo;
struct LumvPathStatus;

typedef struct LumvSyncManager {
    struct _LumivarSession *session;
    /* Seconds between two automatic runs of one library. */
    int sync_interval;
    /* Bytes moved since the last rate tick. */
    gint sent_bytes;
    gint recv_bytes;
    /* Bytes moved in the last whole second. */
    gint upload_rate;
    gint download_rate;
    /* Bytes per second; 0 means no limit. */
    gint upload_limit;
    gint download_limit;
    /* Path sync statuses and the file-manager refresh queue
     * (sync-status.h). */
    struct LumvPathStatus *path_status;
} LumvSyncManager;

/* A new manager, with the limits of "upload_limit" and "download_limit"
 * when they are stored; never NULL. */
LumvSyncManager *lumv_sync_manager_new (struct _LumivarSession *session);

/* 0. */
int lumv_sync_manager_init (LumvSyncManager *mgr);

/* Starts the file-manager refresh loop (sync-status.h) as a job. 0. */
int lumv_sync_manager_start (LumvSyncManager *mgr);

/* Stand-ins until runs exist: the library's sync task is cancelled (none
 * runs) and the error id of its current task set (there is none).
 * Callable from any thread. */
int lumv_sync_manager_cancel_sync_task (LumvSyncManager *mgr, const char *repo_id);
void lumv_sync_manager_set_task_error_code (LumvSyncManager *mgr, const char *repo_id, int err_id);

/* TRUE while a sync run of the library is in progress (never yet). */
gboolean lumv_sync_manager_repo_in_sync (LumvSyncManager *mgr, const char *repo_id);

/* Stand-ins until server checks exist, callable from the notification
 * threads: the server announced `head_id` as the library's head (a push
 * message); a notification connection to `server_url` was established, so
 * its locks and folder permissions are due for a check. Nothing happens
 * yet. */
void lumv_sync_manager_update_server_head (LumvSyncManager *mgr, struct LumvRepo *repo, const char *head_id);
void lumv_sync_manager_check_locks_and_folder_perms (LumvSyncManager *mgr, const char *server_url);

#endif
