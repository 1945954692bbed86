/*
 * Path sync status: which overlay the file manager shows for a path of a
 * synced library, and the refresh requests that make it ask again.
 *
 * The worktree scan, the commit, the transfers and the checkout record the
 * status of the paths they touch ("active paths") per library. Besides the
 * table of stored statuses a library keeps two trees, of the paths that are
 * syncing and of those that are synced, so that a folder without a status
 * of its own answers "syncing" when anything below it syncs, else "synced"
 * when anything below it is synced. Statuses live in memory only: after a
 * start every path answers "none" until it is touched again.
 *
 * A file that answers "synced" is refined when asked: "readonly" when the
 * library's folder permissions forbid changing it, "locked_by_me" or
 * "locked" when it is locked on the server. The library root is answered
 * from the sync manager's state of the library (in error, paused, syncing).
 * Those answers, and a library's worktree, come from the areas above this
 * one through a table of operations (LumvPathStatusOps) that the sync
 * manager installs.
 *
 * Every status change (with the refresh flag) and every change of a run's
 * state queues the full path for a file-manager refresh; the refresh loop
 * sends at most 100 of them per second through the platform's shell hook.
 *
 * Calling sequence: lumv_path_status_new when the session is made (it
 * keeps the result in its `path_status`); the sync manager installs its
 * operations with lumv_path_status_set_ops and, when it starts, runs
 * refresh_windows_explorer_thread as a job that never ends. Every other
 * function may be called from any thread.
 *
 * Errors: bad arguments are logged with a "BUG:" message and ignored;
 * status updates for libraries without a worktree (unknown ones) are
 * dropped.
 */
#ifndef LUMV_SYNC_STATUS_H
#define LUMV_SYNC_STATUS_H

#include <glib.h>

struct LumvPathStatus;

/* Path statuses; the order is the numeric value. 1 to 8 can be stored for a
 * path; "none", "paused", "readonly", "locked" and "locked_by_me" are also
 * computed when answering. */
typedef enum SyncStatus {
    SYNC_STATUS_NONE = 0,
    SYNC_STATUS_SYNCING,
    SYNC_STATUS_ERROR,
    SYNC_STATUS_IGNORED,
    SYNC_STATUS_SYNCED,
    SYNC_STATUS_PAUSED,
    SYNC_STATUS_READONLY,
    SYNC_STATUS_LOCKED,
    SYNC_STATUS_LOCKED_BY_ME,
    N_SYNC_STATUS,
} SyncStatus;

/* The word of a status ("none", "syncing", ... "locked_by_me"); NULL for a
 * value outside the table. */
const char *sync_status_to_string (int status);

/* What the answer for a library root needs from the records of the
 * library. */
typedef struct LumvSyncRootState {
    /* The library has a record; without one the root answers "none". */
    gboolean known;
    /* The library's own automatic sync is on, and it is read-only. */
    gboolean repo_auto_sync;
    gboolean readonly;
    /* Three runs in a row ended in error. */
    gboolean in_error;
    /* Automatic sync is on for the whole manager. */
    gboolean auto_sync_enabled;
    /* A run is in progress, in state `task_state` (the sync manager's
     * state values: 1 committing, 3 downloading, 4 merging, 5 uploading
     * answer "syncing"). */
    gboolean in_sync;
    int task_state;
    /* The server head of the library has been learnt. */
    gboolean head_known;
} LumvSyncRootState;

/* What path statuses ask the areas above them. Every slot may be called on
 * RPC threads with an id that comes from outside. */
typedef struct LumvPathStatusOps {
    /* Fills `state` for library `repo_id`. */
    void (*root_state) (const char *repo_id, LumvSyncRootState *state);
    /* The worktree of library `repo_id` as new text; NULL when unknown. */
    char *(*worktree) (const char *repo_id);
    /* The answer for a file stored as synced: SYNC_STATUS_READONLY,
     * SYNC_STATUS_LOCKED_BY_ME, SYNC_STATUS_LOCKED or SYNC_STATUS_SYNCED. */
    int (*synced_file_status) (const char *repo_id, const char *path);
} LumvPathStatusOps;

/* The status tables and the refresh queue (one per session). */
struct LumvPathStatus *lumv_path_status_new (void);

/* Installs the operations (`ops` must outlive `ps`; NULL restores the
 * defaults). Until then every library is unknown: nothing is recorded and
 * a root answers "none". */
void lumv_path_status_set_ops (struct LumvPathStatus *ps, const LumvPathStatusOps *ops);

/* Records `status` (1 to 8) for `path` (relative to the worktree, '/'
 * separated) of library `repo_id`; `mode` is the path's file mode (S_IFDIR
 * for a folder). With `refresh` every tree node created, or the path
 * itself for statuses other than syncing and synced, is queued for a
 * file-manager refresh. Setting the status a path already has does
 * nothing. */
void lumv_path_status_update (struct LumvPathStatus *ps, const char *repo_id, const char *path,
                              int mode, int status, gboolean refresh);

/* Forgets the status of `path` and takes it out of both trees (folder
 * nodes left empty go too). */
void lumv_path_status_delete (struct LumvPathStatus *ps, const char *repo_id, const char *path);

/* The status word for `path` of library `repo_id` (the empty path for the
 * library root); `is_dir` says that the path is a folder. New text, or NULL
 * for missing arguments. */
char *lumv_path_status_get (struct LumvPathStatus *ps, const char *repo_id, const char *path,
                            gboolean is_dir);

/* Forgets every status of the library and tells the file manager to redraw
 * all overlays. */
void lumv_path_status_remove_repo (struct LumvPathStatus *ps, const char *repo_id);

/* Queues `path` (a full path, '/' separated) for a refresh; never blocks. */
void lumv_path_status_add_refresh (struct LumvPathStatus *ps, const char *path);

/* Tells the file manager at once that `path` changed. */
void lumv_path_status_refresh (struct LumvPathStatus *ps, const char *path);

/* The number of stored paths of all libraries. */
int lumv_path_status_count (struct LumvPathStatus *ps);

/* A JSON text (indented by 4): an array of {"repo_id", "paths": [{"path",
 * "status"}]} per library. New text, or NULL when it cannot be made. */
char *lumv_path_status_list_json (struct LumvPathStatus *ps);

/* The refresh loop (`data` is the LumvPathStatus): takes up to 100 paths
 * from the queue, waiting for each, tells the file manager about each and
 * sleeps 1 second; again until lumv_path_status_stop_refresh. Returns
 * NULL. */
void *refresh_windows_explorer_thread (void *data);

/* Makes the running refresh loop (or the next one started) return once it
 * has sent the path in hand; paths still queued stay queued. */
void lumv_path_status_stop_refresh (struct LumvPathStatus *ps);

#endif
