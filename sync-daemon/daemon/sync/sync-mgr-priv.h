/*
 * What the files of the sync manager share and nobody else uses: the
 * private part of the manager, the per-server state, and the steps of a
 * run that the scheduling and the server checks call.
 *
 * sync-mgr.cpp      records, locks, hand-over to the loop, RPC-facing calls
 * sync-task.cpp     sync_repo and the state machine of a run
 * sync-schedule.cpp start, the scheduling pass, server checks, the
 *                   transfer tick, automatic sync on and off
 * sync-heads.cpp    the cached server heads and their thread
 * sync-delete.cpp   the delete confirmation and the resync
 * sync-blocks.cpp   the block clean-up and the release of locked files
 *
 * Locks, in the order they may be taken (never the other way round):
 *   servers_lock   the server state table and each state's address fields
 *   record lock    the sync records and the tasks' state and error
 *   head_commits_lock of one server state
 * None of them is held while another manager is called.
 */
#ifndef LUMV_SYNC_MGR_PRIV_H
#define LUMV_SYNC_MGR_PRIV_H

#include "sync-mgr.h"

#include <glib.h>

#include <functional>

struct LumvRepo;
struct LumvTimer;

/* What the manager knows about one server (key: the server URL). Created
 * on the loop by check_http_protocol, never freed before the process
 * ends. */
typedef struct HttpServerState {
    /* Protocol version to use (the server's, capped at 2); 0 while not
     * known. Written under servers_lock, read atomically. */
    int http_version;
    /* A protocol-version query is in flight (loop). */
    int checking;
    /* Start time of the last protocol query (loop). */
    gint64 last_http_check;
    /* The address being tried (loop). */
    char *testing_host;
    /* The address that answered; written under servers_lock once, kept. */
    char *effective_host;
    /* effective_host is the file server's own address. */
    int fileserver_direct;
    /* The notification-server query has been started; the server runs one
     * (loop). */
    int notif_checked;
    int notif_enabled;
    /* The last head refresh failed with 502 to 504 (atomic). */
    int server_disconnected;
    /* Folder-permission and locked-files queries (loop, but the immediate
     * flags are set atomically from any thread). A query is switched off
     * for good only when the server answers that it has no such request
     * before it ever answered one; other failures are asked again. */
    int folder_perm_not_supported;
    gint64 last_folder_perm_check;
    int checking_folder_perms;
    int folder_perms_answered;
    int locked_files_not_supported;
    gint64 last_locked_files_check;
    int checking_locked_files;
    int locked_files_answered;
    int immediate_folder_perm_check;
    int immediate_locked_files_check;
    /* Library id -> head commit id, both owned; under head_commits_lock
     * with the two fields after it. */
    GHashTable *head_commits;
    GMutex head_commits_lock;
    int head_commits_filled;
    gint64 last_head_commits_update;
    /* Notification-token queries in flight (loop). */
    gint64 pending_token_requests;
} HttpServerState;

struct LumvSyncManagerPriv {
    /* The scheduling pass and the transfer-state tick, every 1000 ms. */
    struct LumvTimer *check_sync_timer;
    struct LumvTimer *update_tx_state_timer;
    /* Automatic sync is on (atomic). */
    int auto_sync_enabled;
    /* The one-shot redraw of every overlay once the daemon settled. */
    struct LumvTimer *refresh_all_timer;
    /* Confirmation id -> the client's answer (GINT_TO_POINTER; found
     * with g_hash_table_lookup_extended, since 0 is an answer); keys
     * owned. */
    GMutex del_confirmation_lock;
    GHashTable *del_confirmation_tasks;

    /* The record lock (sync-mgr.h). */
    GMutex lock;
    /* Guards the server state table (see the lock order above). */
    GMutex servers_lock;
    /* Event channel type of work handed to the loop. */
    guint32 loop_event;
    gboolean started;
    /* Serial numbers of tasks. */
    guint next_serial;
    /* The head-commit thread ends when this is set (tests). */
    int stop_heads_thread;
};

/* Runs `work` on the loop (later, also when called on the loop). FALSE
 * when the manager is not started; `work` is then dropped. */
gboolean sync_mgr_run_on_loop (LumvSyncManager *mgr, std::function<void ()> work);

/* Registers the hand-over on the event channel (the start, once the
 * channel runs). */
void sync_mgr_enable_loop_events (LumvSyncManager *mgr);

/* Now, in seconds. */
gint64 sync_mgr_now (void);

/* --------------------------------------------------------------- server */

/* The state of `server_url`, or NULL; `create` makes it when missing. */
HttpServerState *sync_mgr_find_server_state (LumvSyncManager *mgr, const char *server_url,
                                             gboolean create);

/* The state of the library's server, or NULL. */
HttpServerState *sync_mgr_repo_server_state (LumvSyncManager *mgr, struct LumvRepo *repo);

/* The server's protocol version (0: unknown). */
int server_state_http_version (HttpServerState *state);

/* The scheduling pass (a TimerCB, `data` is the manager); returns 1. */
int auto_sync_pulse (void *data);

/* ----------------------------------------------------------- runs (loop) */

/* Moves the task to `new_state` (the ends of runs, notifications). */
void transition_sync_state (LumvSyncTask *task, int new_state);

/* Ends the task in the error state with sync error `error`. */
void set_task_error (LumvSyncTask *task, int error);

/* A new task for the library, made its current one; NULL (nothing
 * started) when the library is being removed. */
LumvSyncTask *sync_task_new (LumvSyncManager *mgr, struct LumvRepo *repo, gboolean is_manual,
                             gboolean is_initial_commit);

/* The state of a task (atomic read). */
int sync_task_state (LumvSyncTask *task);

/* The upload step of a run. */
void start_sync_upload (LumvSyncTask *task);

/* The library's current task when its serial is `serial`, else NULL. */
LumvSyncTask *sync_mgr_find_task (LumvSyncManager *mgr, const char *repo_id, guint serial);

/* The session signals of finished transfers (`data` is the manager). */
void on_repo_http_fetched (void *session, void *tx_task, void *data);
void on_repo_http_uploaded (void *session, void *tx_task, void *data);

/* ------------------------------------------------------- delete confirm */

/* Before local commits go up: 1 when the upload must wait for the client
 * (the task then ended with error 33, a notification was published for a
 * new confirmation), -1 when the library was handed over to a resync, 0
 * when the upload may go ahead. `confirmation_id` is the "local" commit. */
int sync_check_delete_confirmation (LumvSyncTask *task, const char *confirmation_id);

/* Whether the client has answered the delete confirmation
 * `confirmation_id` (the answer stays for sync_check_delete_confirmation). */
gboolean sync_del_confirmation_answered (LumvSyncManager *mgr, const char *confirmation_id);

/* The description of what the change from "master" to "local" deletes,
 * when it deletes at least `threshold` files (a threshold below 1 counts
 * as 500); NULL otherwise. New text. */
char *check_delete_confirmation (struct LumvRepo *repo, int threshold);

/* Replaces the library by a fresh clone of the server's state. */
void resync_repo (LumvSyncManager *mgr, struct LumvRepo *repo);

/* -------------------------------------------------------- blocks, locks */

/* The job that removes the library's blocks that no held-back file needs;
 * its done part ends the task as synchronized. -1 when it cannot be
 * scheduled. */
int schedule_remove_repo_blocks (LumvSyncTask *task);

/* The job that applies the locked-file records whose files are free. -1
 * when it cannot be scheduled. */
int schedule_check_locked_files (LumvSyncManager *mgr, struct LumvRepo *repo);

/* ------------------------------------------------------------ head cache */

/* Starts the head-commit thread; -1 when it cannot be made. */
int start_update_cached_head_commits (LumvSyncManager *mgr);

/* One refresh of the heads of one server (the thread's body). */
void update_server_head_commits (LumvSyncManager *mgr, const char *server_url,
                                 HttpServerState *state);

/* TRUE when the server's cached map says `repo_id` is at `commit_id` and
 * the map is younger than 90 seconds. */
gboolean server_head_cache_matches (HttpServerState *state, const char *repo_id,
                                    const char *commit_id);

/* The library's name for messages ("" when it has none). */
const char *sync_repo_name (LumvRepo *repo);

#endif
