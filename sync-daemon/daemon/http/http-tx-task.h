/*
 * Transfer tasks: one download or one upload of one library, run as a job
 * on the job manager's pool, with its state, runtime state, progress
 * counters and rate.
 *
 * The manager (http-tx-mgr.h) keeps at most one download and one upload
 * task per library. A start operation (the download and upload modules)
 * makes a task with http_tx_task_new, fills in its own fields and hands it
 * to http_tx_manager_run_task with its thread function. The thread moves
 * the runtime state forward with http_tx_task_transition, checks
 * http_tx_task_is_canceled between its steps, records the first failure
 * with http_tx_task_set_error and returns. The done function then runs on
 * the main loop: it sets the final state (canceled, finished or error) and
 * runtime state finished, and emits the task's one end signal,
 * "repo-http-fetched" or "repo-http-uploaded", on the session. A task ends
 * with exactly that one signal, cancels included; its runtime state is
 * finished exactly when the done function has run.
 *
 *   task = http_tx_task_new (mgr, repo_id, version, HTTP_TASK_TYPE_DOWNLOAD, host, token);
 *   ... task->head_id, task->email, ...
 *   if (http_tx_manager_run_task (mgr, task, download_thread) < 0) ...
 *
 * Lifetime: a task is reference counted. The table holds one reference
 * and a running job another, so a task is never freed while its thread
 * runs. A finished task stays in its table, visible to lookups, until the
 * next task of its library starts; a start is refused while a task of the
 * library still runs.
 *
 * Threads: the tables are changed on the main loop under the manager's
 * tasks_lock; lookups take the same lock. State fields are single words
 * read and written atomically; so are the progress counters, which the
 * task's threads write and RPC threads read.
 */
#ifndef LUMV_HTTP_TX_TASK_H
#define LUMV_HTTP_TX_TASK_H

#include "http-tx-mgr.h"

#include <glib.h>

typedef enum {
    HTTP_TASK_TYPE_DOWNLOAD = 0,
    HTTP_TASK_TYPE_UPLOAD = 1,
} HttpTaskType;

typedef enum {
    HTTP_TASK_STATE_NORMAL = 0,
    HTTP_TASK_STATE_CANCELED = 1,
    HTTP_TASK_STATE_FINISHED = 2,
    HTTP_TASK_STATE_ERROR = 3,
} HttpTaskState;

typedef enum {
    HTTP_TASK_RT_STATE_INIT = 0,
    HTTP_TASK_RT_STATE_CHECK = 1,
    HTTP_TASK_RT_STATE_COMMIT = 2,
    HTTP_TASK_RT_STATE_FS = 3,
    HTTP_TASK_RT_STATE_DATA = 4,
    HTTP_TASK_RT_STATE_UPDATE_BRANCH = 5,
    HTTP_TASK_RT_STATE_FINISHED = 6,
} HttpTaskRtState;

/* The error of a task that has none. */
#define HTTP_TASK_NO_ERROR 29

typedef struct HttpTxTask {
    HttpTxManager *manager;
    char repo_id[37];
    int repo_version;
    char *repo_name;
    char *token;
    int protocol_version;
    int ttype;
    /* Scheme, host and optional port, without a trailing "/". */
    char *host;
    int is_clone;
    char *email;
    char *username;
    int fileserver_direct;
    /* Download: the server head to fetch; upload: the local head sent. */
    char head_id[41];
    char *passwd;
    char *worktree;

    int state;
    int rt_state;
    /* Sync error id; HTTP_TASK_NO_ERROR until a failure sets it. */
    int error;
    /* Upload: the server answered the head update with 400, so its head is
     * not an ancestor of the commit sent (another client got there first). */
    int head_update_refused;
    /* 1: stop every streamed block transfer of the task. */
    int stop_all;

    int fs_objects_total;
    int fs_objects_done;
    int block_total;
    int block_done;
    gint64 bytes_total;
    gint64 bytes_done;

    /* Bytes moved in the current second (atomic). */
    gint tx_bytes;
    /* Bytes moved in the last whole second. */
    gint rate;

    /* References: the table's and a running job's. */
    gint refcount;
    /* Set while the task's job is scheduled and its done function has not
     * run; changed on the main loop only. */
    gboolean job_running;
    /* The body the job runs. */
    void (*thread_func) (struct HttpTxTask *task);
} HttpTxTask;

/* The body of a task, run on a job thread. */
typedef void (*HttpTxTaskThreadFunc) (HttpTxTask *task);

/* Texts of the enumerations; "unknown" outside their range. */
const char *http_task_type_to_str (int type);
const char *http_task_state_to_str (int state);
const char *http_task_rt_state_to_str (int rt_state);

/* A new task (state normal, runtime state init, error 29) holding one
 * reference; the texts are copied. NULL when `repo_id` is not a library id. */
HttpTxTask *http_tx_task_new (HttpTxManager *mgr, const char *repo_id, int repo_version,
                              HttpTaskType type, const char *host, const char *token);

/* Another reference to `task`. */
HttpTxTask *http_tx_task_ref (HttpTxTask *task);

/* Drops one reference; the last frees the task. NULL does nothing. */
void http_tx_task_free (HttpTxTask *task);

/* Main loop. Removes every task of the library from both tables, inserts
 * `task` (taking over the caller's reference) and schedules its job with
 * `thread_func`. -1 when a task of the library still runs (logged) or the
 * job cannot be scheduled; the task is then freed and no table changed
 * but for the cleaning. */
int http_tx_manager_run_task (HttpTxManager *mgr, HttpTxTask *task,
                              HttpTxTaskThreadFunc thread_func);

/* Main loop. Removes (and frees) every ended task of the library from both
 * tables. -1 when a task of the library still runs: that one stays. */
int http_tx_manager_clean_tasks (HttpTxManager *mgr, const char *repo_id);

/* The task of the library, upload table first; NULL when none. The task
 * stays valid on the main loop until the library's next task starts. */
HttpTxTask *http_tx_manager_find_task (HttpTxManager *mgr, const char *repo_id);

/* The same for other threads: a new reference (http_tx_task_free). */
HttpTxTask *http_tx_manager_find_task_ref (HttpTxManager *mgr, const char *repo_id);

/* New lists of the tasks of one table (not copies); free only the list. */
GList *http_tx_manager_list_download_tasks (HttpTxManager *mgr);
GList *http_tx_manager_list_upload_tasks (HttpTxManager *mgr);

/* Cancels the library's task of `type`: a task in state normal becomes
 * canceled and its thread stops at its next check; its end signal comes
 * from its done function as always. Any thread. No task: nothing. */
void http_tx_manager_cancel_task (HttpTxManager *mgr, const char *repo_id, int type);

/* Logs and stores a transition. The runtime state finished is set only by
 * the done function; the task's thread moves through the others. A
 * canceled task stays canceled when the thread asks for state normal. */
void http_tx_task_transition (HttpTxTask *task, int state, int rt_state);

/* TRUE once the task is canceled. */
gboolean http_tx_task_is_canceled (HttpTxTask *task);

/* Records `error` unless a failure was recorded already. */
void http_tx_task_set_error (HttpTxTask *task, int error);

/* Records `error` unless the task was canceled: a transfer that a cancel
 * aborted ends the task canceled, not failed. */
void http_tx_task_fail (HttpTxTask *task, int error);

/* The abort check of a task's connections (`task` is the HttpTxTask): a
 * cancel ends also a request that waits for the server. */
gboolean http_tx_task_abort_check (void *task);

/* The bytes moved in the last whole second. */
int http_tx_task_get_rate (HttpTxTask *task);

/* Counts `n` bytes moved by a streamed transfer of the task in direction
 * `dir` (download or upload) for the rates, then waits in steps of 100 ms
 * while the configured limit of that direction is exceeded and the task
 * is neither canceled nor stopped. Any thread. */
void http_tx_task_count_bytes (HttpTxTask *task, gint64 n, int dir);

/* The rate timer's callback (TimerCB, `data` is the HttpTxManager): every
 * task's rate becomes the bytes of the second that ended. Returns 1 to
 * keep running. */
int http_tx_update_task_rates (void *data);

#endif
