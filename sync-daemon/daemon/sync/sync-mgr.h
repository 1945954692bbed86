/*
 * The sync manager: keeps every synced library in step with the server.
 *
 * For each library it runs at most one sync task (one run) at a time. A
 * run commits local changes, uploads local commits, asks the server for
 * its head commit, downloads what the server has that the library lacks
 * and cleans up the library's local blocks. Its progress is a state word
 * (SyncState) that the client reads over RPC and a few notifications
 * ("sync.done", "sync.multipart_upload", "sync.del_confirmation",
 * "transfer").
 *
 * Once started the manager runs a scheduling pass every second
 * (sync-schedule.cpp) that walks all libraries and hands each eligible one
 * to sync_repo; it keeps per server the facts that syncing needs (protocol
 * version and address, notification server, folder permissions, server
 * locks and a cache of the server's head commits that a thread refreshes
 * every 30 seconds). It answers the path sync statuses (sync-status.h) of
 * the session for what they ask of the libraries.
 *
 * Calling sequence: lumv_sync_manager_new while the session is created,
 * lumv_sync_manager_init while it is prepared, lumv_sync_manager_start on
 * the loop when the session starts. The runs themselves happen on the
 * loop.
 *
 * Threads. The loop owns the sync records, the tasks and the server
 * states. Other threads (RPC, the websocket clients, transfer and commit
 * threads) use only the functions of this header: they read the records
 * and change the few fields said below under the manager's record lock,
 * and hand everything that starts work (a manual sync) over to the loop
 * through the event channel. The rates and limits are single words read
 * and written whole (g_atomic_int_get / g_atomic_int_set); the byte
 * counters are added to atomically.
 *
 * Errors: 0 / -1, NULL, or a sync error id (sync-error.h) recorded on the
 * task; failures are logged.
 */
#ifndef LUMV_SYNC_MGR_H
#define LUMV_SYNC_MGR_H

#include <glib.h>

/* Path statuses and the file-manager refresh belong to the sync manager. */
#include "sync-status.h"

struct _LumivarSession;
struct LumvPathStatus;
struct LumvRepo;
struct LumvTimer;

/* The state of a run; the order is the numeric value. */
typedef enum SyncState {
    SYNC_STATE_SYNCHRONIZED = 0,
    SYNC_STATE_COMMITTING,
    SYNC_STATE_INITIALIZING,
    SYNC_STATE_DOWNLOADING,
    /* Never entered: merging happens inside the download. */
    SYNC_STATE_MERGING,
    SYNC_STATE_UPLOADING,
    SYNC_STATE_ERROR,
    SYNC_STATE_CANCELED,
    SYNC_STATE_CANCEL_PENDING,
    SYNC_STATE_NUM,
} SyncState;

/* Notification types published by the manager. */
#define LUMV_NOTIF_SYNC_DONE "sync.done"
#define LUMV_NOTIF_SYNC_MULTIPART_UPLOAD "sync.multipart_upload"
#define LUMV_NOTIF_DEL_CONFIRMATION "sync.del_confirmation"

/* Runs the automatic scheduling starts at most. */
#define LUMV_SYNC_MAX_RUNNING_TASKS 5

struct LumvSyncTask;
typedef struct LumvSyncManagerPriv LumvSyncManagerPriv;

/* The manager's record of one library; created on first use and never
 * removed, so a pointer to it stays valid. Every field is read and written
 * under the record lock (lumv_sync_manager_lock). */
typedef struct LumvSyncInfo {
    char repo_id[37];
    /* Server head last learnt (head check or finished transfer); all zero
     * bytes until known. */
    char head_commit[41];
    /* The library's last task, kept after it ended. */
    struct LumvSyncTask *current_task;
    /* A run is in progress. */
    int in_sync;
    /* Consecutive runs that ended in error; in_error from 3 on. */
    int err_cnt;
    int in_error;
    int deleted_on_server;
    int repo_corrupted;
    /* A partial commit was made and more parts follow. */
    int multipart_upload;
    /* Bytes the parts of this multipart upload added, and sent so far. */
    gint64 total_bytes;
    gint64 uploaded_bytes;
    /* The last part has been committed. */
    int end_multipart_upload;
    /* Consecutive errors of the permission and quota kind. */
    int sync_perm_err_cnt;
    /* A delete confirmation was asked and not yet used. */
    int del_confirmation_pending;
    /* Local commits the server refused were set aside: the next run scans
     * the whole worktree and commits its changes again. */
    int rescan_pending;
} LumvSyncInfo;

/* One sync run. Tasks belong to the loop; `state` and `error` are also
 * read (and `error` set) by other threads under the record lock. */
typedef struct LumvSyncTask {
    struct LumvSyncManager *mgr;
    LumvSyncInfo *info;
    /* Asked for (client, or a library's own sync interval): its commit
     * scans the whole worktree. */
    int is_manual_sync;
    /* The first commit since the monitor started watching the library. */
    int is_initial_commit;
    int state;
    /* Sync error id; 29 while nothing failed. */
    int error;
    char *tx_id;
    char *token;
    /* Retry timer while another commit job runs. */
    struct LumvTimer *commit_timer;
    /* The run finished an upload. */
    int uploaded;
    /* The server's protocol version when the task was made (0: unknown). */
    int http_version;
    /* A reference of the library. */
    struct LumvRepo *repo;
    /* Tells a task from the one that replaced it, for answers that come
     * back to the loop late. */
    guint serial;
    /* The library, marked deleted during the run, was removed after it
     * (loop, under the record lock). */
    int repo_removed;
} LumvSyncTask;

typedef struct LumvSyncManager {
    /* Library id -> LumvSyncInfo (keys point into the records). */
    GHashTable *sync_infos;
    /* Runs started and not yet ended (loop). */
    int n_running_tasks;
    /* A commit job of some library runs (loop): commits are serialised. */
    int commit_job_running;
    /* Seconds between two automatic runs of one library. */
    int sync_interval;
    /* Server URL -> HttpServerState (sync-mgr-priv.h). */
    GHashTable *http_server_states;
    /* Bytes moved since the last rate tick. */
    gint sent_bytes;
    gint recv_bytes;
    /* Bytes moved in the last whole second. */
    gint upload_rate;
    gint download_rate;
    /* Bytes per second; 0 means no limit. */
    gint upload_limit;
    gint download_limit;
    LumvSyncManagerPriv *priv;
} LumvSyncManager;

/* A new manager (sync interval 30, automatic sync on), with the limits of
 * "upload_limit" and "download_limit" when they are stored; never NULL. */
LumvSyncManager *lumv_sync_manager_new (struct _LumivarSession *session);

/* 0. */
int lumv_sync_manager_init (LumvSyncManager *mgr);

/* Starts the scheduling and transfer-state timers, listens for the ends
 * of transfers, starts the file-manager refresh loop and the thread that
 * caches the servers' head commits. 0, or -1 when that thread cannot be
 * made. */
int lumv_sync_manager_start (LumvSyncManager *mgr);

/* The record lock: take it around every read or write of a LumvSyncInfo
 * or of a task's state and error outside the manager. Never call into
 * another manager while holding it. */
void lumv_sync_manager_lock (LumvSyncManager *mgr);
void lumv_sync_manager_unlock (LumvSyncManager *mgr);

/* The library's record, or NULL when there is none yet. Any thread. */
LumvSyncInfo *lumv_sync_manager_get_sync_info (LumvSyncManager *mgr, const char *repo_id);

/* The library's record, created when missing. Any thread. NULL (and
 * nothing created) when `repo_id` is not a UUID: the record keeps a copy of
 * the id in 37 bytes and is keyed by it, so a longer text would be cut and
 * meet another library's record. */
LumvSyncInfo *get_sync_info (LumvSyncManager *mgr, const char *repo_id);

/* TRUE while a run of the library is in progress. Any thread. */
gboolean lumv_sync_manager_repo_in_sync (LumvSyncManager *mgr, const char *repo_id);

/* RPC lumivar_sync: sync the library now, as a manual run. Checks on the
 * calling thread, then hands the run to the loop. 0; -1 before the
 * session is started (no error), for an unknown library (501 "Invalid
 * repo") or a missing worktree (512 "Worktree doesn't exist"). */
int lumv_sync_manager_add_sync_task (LumvSyncManager *mgr, const char *repo_id, GError **error);

/* Cancels the library's running task (it reads "cancel pending" until its
 * commit or transfer ends; a run still waiting for another library's
 * commit ends canceled without committing), or clears the error counters
 * when its last run ended in error. Any thread. Returns 0. */
int lumv_sync_manager_cancel_sync_task (LumvSyncManager *mgr, const char *repo_id);

/* Removes a library (the client unsynced it, or its worktree vanished),
 * atomically with the start of its runs: its run is cancelled; when one is
 * going on, the library is marked deleted and the run removes it when it
 * ends (a restart finishes the removal otherwise); when none is, it is
 * removed now and no run starts for it any more. 0, or -1 when it could
 * not be removed or marked (it then stays as it was). Any thread. */
int lumv_sync_manager_remove_repo (LumvSyncManager *mgr, struct LumvRepo *repo);

/* Sets the error id of the library's current task without changing its
 * state (file-level errors); nothing without a record or task. Any
 * thread. */
void lumv_sync_manager_set_task_error_code (LumvSyncManager *mgr, const char *repo_id, int err_id);

/* The word of a state, or NULL (logged) above 8. */
const char *sync_state_to_str (int state);

/* Multipart uploads, told by the commit's pass (job thread): a partial
 * commit was made and parts follow (flags the upload unless it is flagged
 * already, recording `total_bytes`); the last part was added. */
void lumv_sync_manager_set_multipart_upload (LumvSyncManager *mgr, const char *repo_id,
                                             gint64 total_bytes);
void lumv_sync_manager_set_end_multipart_upload (LumvSyncManager *mgr, const char *repo_id);

/* Counts `bytes` sent by an upload of the library towards its multipart
 * upload, when one is in progress. Any thread. */
void lumv_sync_manager_add_multipart_uploaded_bytes (LumvSyncManager *mgr, const char *repo_id,
                                                     gint64 bytes);

/* The multipart byte counts (total, sent) of the library; FALSE when it is
 * not in a multipart upload. Any thread. */
gboolean lumv_sync_manager_get_multipart_progress (LumvSyncManager *mgr, const char *repo_id,
                                                   gint64 *total_bytes, gint64 *uploaded_bytes);

/* ---------------------------------------------------- scheduling (loop) */

/* Decides and starts the next step for one library (see sync-task.cpp).
 * 0, or -1 when a branch is missing or the library was handed to the
 * clone manager. */
int sync_repo (LumvSyncManager *mgr, struct LumvRepo *repo, gboolean is_manual);

/* TRUE when the library's server protocol version is known and usable;
 * starts finding it out otherwise. */
gboolean check_http_protocol (LumvSyncManager *mgr, struct LumvRepo *repo);

/* "url" with its port replaced by (or extended with) ":8082"; URLs of 7
 * characters or fewer unchanged. New text. */
char *http_fileserver_url (const char *url);

/* --------------------------------------------- server checks (any thread) */

/* A notification connection to the server was established: ask folder
 * permissions and server locks at the next pass (professional servers). */
void lumv_sync_manager_check_locks_and_folder_perms (LumvSyncManager *mgr, const char *server_url);

/* The server announced `commit_id` as the library's head: cache it and
 * sync the library at the next pass when it differs from "master". */
void lumv_sync_manager_update_server_head (LumvSyncManager *mgr, struct LumvRepo *repo,
                                           const char *commit_id);

/* Records the client's answer to a delete confirmation (0: delete on the
 * server; other: restore the files by a resync). 0. */
int lumv_sync_manager_add_del_confirmation (LumvSyncManager *mgr, const char *confirmation_id,
                                            int resync);

/* Automatic sync off (unwatch, cancel, forget path statuses) and on
 * (watch). 0, or -1 before the session is started. */
int lumv_sync_manager_disable_auto_sync (LumvSyncManager *mgr);
int lumv_sync_manager_enable_auto_sync (LumvSyncManager *mgr);

/* 1 when automatic sync is on. */
int lumv_sync_manager_is_auto_sync_enabled (LumvSyncManager *mgr);

#endif
