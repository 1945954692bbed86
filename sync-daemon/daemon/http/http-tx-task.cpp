/*
 * Keeps the registry of transfer tasks, at most one download and one upload per library id, and
 * runs each task's thread function as a job. A task's state and runtime state are changed only
 * under tasks_lock, so a cancel cannot be overwritten by a step of the thread or by the final
 * state. Tasks are reference counted: the table holds one reference and a running job another,
 * which task_job_done drops after emitting the end signal on the main loop. Bytes a task moves are
 * counted per task, added to the manager's counters and held back against its limits, and the rate
 * timer turns each task's count into its per-second rate.
 */
#include "http-tx-task.h"

#include "job-mgr.h"
#include "log.h"
#include "lumivar-session.h"
#include "repo-mgr.h"
#include "utils.h"

#include <string.h>

#include <initializer_list>

namespace {

const char *const type_names[] = {"download", "upload"};
const char *const state_names[] = {"normal", "canceled", "finished", "error"};
const char *const rt_state_names[] = {"init", "check",         "commit",  "fs",
                                      "data", "update-branch", "finished"};

// Maps an enum value to its name by index; any value outside the array, such as a runtime state of
// 7 or -1, gives "unknown".
template <size_t N> const char *name_of (const char *const (&names)[N], int value)
{
    return value >= 0 && (size_t)value < N ? names[value] : "unknown";
}

GHashTable *table_of (HttpTxManager *mgr, int type)
{
    return type == HTTP_TASK_TYPE_UPLOAD ? mgr->upload_tasks : mgr->download_tasks;
}

/* Logs and stores a transition; the caller decides what may be set. */
void set_states (HttpTxTask *task, int state, int rt_state)
{
    int old_state = g_atomic_int_get (&task->state);
    int old_rt_state = g_atomic_int_get (&task->rt_state);
    g_message ("Transfer repo '%.8s': ('%s', '%s') --> ('%s', '%s')\n", task->repo_id,
               http_task_state_to_str (old_state), http_task_rt_state_to_str (old_rt_state),
               http_task_state_to_str (state), http_task_rt_state_to_str (rt_state));
    // Two separate atomic stores: a reader outside tasks_lock may see the new state with the old
    // runtime state.
    g_atomic_int_set (&task->state, state);
    g_atomic_int_set (&task->rt_state, rt_state);
}

void *task_job_thread (void *data)
{
    // Runs on a job thread; returning the task hands it to task_job_done as its result.
    HttpTxTask *task = static_cast<HttpTxTask *> (data);
    task->thread_func (task);
    return task;
}

/* The one end of every task that ran, on the main loop. */
void task_job_done (void *result)
{
    HttpTxTask *task = static_cast<HttpTxTask *> (result);
    HttpTxManager *mgr = task->manager;

    /* Under the lock that cancels take: a cancel either lands before the
     * final state is chosen or finds the task no longer normal. */
    g_mutex_lock (&mgr->tasks_lock);
    int state;
    // The first recorded error wins over a cancel; with no error, a cancel seen here gives
    // canceled, otherwise finished.
    if (g_atomic_int_get (&task->error) == HTTP_TASK_NO_ERROR)
        state =
            http_tx_task_is_canceled (task) ? HTTP_TASK_STATE_CANCELED : HTTP_TASK_STATE_FINISHED;
    else
        state = HTTP_TASK_STATE_ERROR;
    set_states (task, state, HTTP_TASK_RT_STATE_FINISHED);
    g_mutex_unlock (&mgr->tasks_lock);

    /* "download-head" names a head whose checkout has not completed; a
     * failed or canceled download leaves it for the next attempt. */
    if (state == HTTP_TASK_STATE_FINISHED && task->ttype == HTTP_TASK_TYPE_DOWNLOAD && lumv &&
        lumv->repo_mgr)
        lumv_repo_manager_save_property (lumv->repo_mgr, task->repo_id, "download-head",
                                         EMPTY_SHA1);

    /* Handlers of the signal may start the library's next task, which
     * cleans this one out of its table: it must already count as ended,
     * and the job's reference keeps it alive until the signal returns. */
    task->job_running = FALSE;
    LumivarSession *session = lumv;
    if (session)
        g_signal_emit_by_name (session,
                               task->ttype == HTTP_TASK_TYPE_UPLOAD ? "repo-http-uploaded"
                                                                    : "repo-http-fetched",
                               task);
    // Drops the job's reference taken in http_tx_manager_run_task; the table keeps its own until
    // the library's tasks are cleaned.
    http_tx_task_free (task);
}

/* Whether a task of the library in `table` still runs. */
gboolean table_has_running (GHashTable *table, const char *repo_id)
{
    HttpTxTask *task = static_cast<HttpTxTask *> (g_hash_table_lookup (table, repo_id));
    // A task that has ended stays in the table and counts as not running, so a new task may
    // replace it.
    return task && task->job_running;
}

} // namespace

const char *http_task_type_to_str (int type)
{
    return name_of (type_names, type);
}

const char *http_task_state_to_str (int state)
{
    return name_of (state_names, state);
}

const char *http_task_rt_state_to_str (int rt_state)
{
    return name_of (rt_state_names, rt_state);
}

HttpTxTask *http_tx_task_new (HttpTxManager *mgr, const char *repo_id, int repo_version,
                              HttpTaskType type, const char *host, const char *token)
{
    g_return_val_if_fail (mgr != nullptr, nullptr);
    g_return_val_if_fail (repo_id != nullptr && strlen (repo_id) == LUMV_UUID_LEN, nullptr);

    HttpTxTask *task = g_new0 (HttpTxTask, 1);
    task->manager = mgr;
    // Only LUMV_UUID_LEN bytes are copied; the zeroed allocation supplies the terminator.
    memcpy (task->repo_id, repo_id, LUMV_UUID_LEN);
    task->repo_version = repo_version;
    task->ttype = type;
    task->host = g_strdup (host);
    task->token = g_strdup (token);
    task->state = HTTP_TASK_STATE_NORMAL;
    task->rt_state = HTTP_TASK_RT_STATE_INIT;
    task->error = HTTP_TASK_NO_ERROR;
    // This first reference is the caller's; http_tx_manager_run_task hands it to the table.
    task->refcount = 1;
    return task;
}

HttpTxTask *http_tx_task_ref (HttpTxTask *task)
{
    g_return_val_if_fail (task != nullptr, nullptr);
    g_atomic_int_inc (&task->refcount);
    return task;
}

void http_tx_task_free (HttpTxTask *task)
{
    // Only the call that drops the last reference frees the strings and the task.
    if (!task || !g_atomic_int_dec_and_test (&task->refcount))
        return;
    g_free (task->repo_name);
    g_free (task->token);
    g_free (task->host);
    g_free (task->email);
    g_free (task->username);
    g_free (task->passwd);
    g_free (task->worktree);
    g_free (task);
}

int http_tx_manager_clean_tasks (HttpTxManager *mgr, const char *repo_id)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr, -1);

    int ret = 0;
    g_mutex_lock (&mgr->tasks_lock);
    // Both tables are visited even after a running task is found. Example: a running download with
    // an ended upload removes the upload and still returns -1.
    for (GHashTable *table : {mgr->download_tasks, mgr->upload_tasks}) {
        if (table_has_running (table, repo_id))
            ret = -1;
        else
            g_hash_table_remove (table, repo_id);
    }
    g_mutex_unlock (&mgr->tasks_lock);
    return ret;
}

int http_tx_manager_run_task (HttpTxManager *mgr, HttpTxTask *task,
                              HttpTxTaskThreadFunc thread_func)
{
    g_return_val_if_fail (mgr != nullptr && task != nullptr && thread_func != nullptr, -1);

    // Takes over the caller's reference in every case: on this failure the task is freed, not left
    // to the caller.
    if (http_tx_manager_clean_tasks (mgr, task->repo_id) < 0) {
        g_warning ("A transfer task of repo %.8s is still running.\n", task->repo_id);
        http_tx_task_free (task);
        return -1;
    }

    LumvJobManager *job_mgr = lumv ? lumv->job_mgr : nullptr;
    GHashTable *table = table_of (mgr, task->ttype);
    task->thread_func = thread_func;
    // Set before the task enters the table, so a clean-up between insertion and scheduling sees it
    // as running.
    task->job_running = TRUE;

    g_mutex_lock (&mgr->tasks_lock);
    g_hash_table_insert (table, g_strdup (task->repo_id), task);
    g_mutex_unlock (&mgr->tasks_lock);

    // The job's reference, dropped by task_job_done or by the failure path below.
    http_tx_task_ref (task);
    if (!job_mgr ||
        lumv_job_manager_schedule_job (job_mgr, task_job_thread, task_job_done, task) < 0) {
        char repo_id[37];
        // The id is copied first, so the key given to the remove does not live in the task that
        // the remove frees.
        memcpy (repo_id, task->repo_id, sizeof (repo_id));
        task->job_running = FALSE;
        // Drops the job's reference; the remove below then drops the table's, which frees the
        // task.
        http_tx_task_free (task);
        g_mutex_lock (&mgr->tasks_lock);
        g_hash_table_remove (table, repo_id);
        g_mutex_unlock (&mgr->tasks_lock);
        return -1;
    }
    return 0;
}

HttpTxTask *http_tx_manager_find_task (HttpTxManager *mgr, const char *repo_id)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr, nullptr);

    g_mutex_lock (&mgr->tasks_lock);
    // Uploads are searched first. The pointer carries no reference and stays valid only while the
    // task remains in its table.
    HttpTxTask *task = static_cast<HttpTxTask *> (g_hash_table_lookup (mgr->upload_tasks, repo_id));
    if (!task)
        task = static_cast<HttpTxTask *> (g_hash_table_lookup (mgr->download_tasks, repo_id));
    g_mutex_unlock (&mgr->tasks_lock);
    return task;
}

HttpTxTask *http_tx_manager_find_task_ref (HttpTxManager *mgr, const char *repo_id)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr, nullptr);

    g_mutex_lock (&mgr->tasks_lock);
    HttpTxTask *task = static_cast<HttpTxTask *> (g_hash_table_lookup (mgr->upload_tasks, repo_id));
    if (!task)
        task = static_cast<HttpTxTask *> (g_hash_table_lookup (mgr->download_tasks, repo_id));
    // The reference is taken under the lock, before a clean-up could remove and free the task; the
    // caller drops it with http_tx_task_free.
    if (task)
        http_tx_task_ref (task);
    g_mutex_unlock (&mgr->tasks_lock);
    return task;
}

GList *http_tx_manager_list_download_tasks (HttpTxManager *mgr)
{
    g_return_val_if_fail (mgr != nullptr, nullptr);
    g_mutex_lock (&mgr->tasks_lock);
    // The list holds the table's task pointers without references; the caller frees only the list.
    GList *list = g_hash_table_get_values (mgr->download_tasks);
    g_mutex_unlock (&mgr->tasks_lock);
    return list;
}

GList *http_tx_manager_list_upload_tasks (HttpTxManager *mgr)
{
    g_return_val_if_fail (mgr != nullptr, nullptr);
    g_mutex_lock (&mgr->tasks_lock);
    GList *list = g_hash_table_get_values (mgr->upload_tasks);
    g_mutex_unlock (&mgr->tasks_lock);
    return list;
}

void http_tx_manager_cancel_task (HttpTxManager *mgr, const char *repo_id, int type)
{
    g_return_if_fail (mgr != nullptr && repo_id != nullptr);

    g_mutex_lock (&mgr->tasks_lock);
    HttpTxTask *task =
        static_cast<HttpTxTask *> (g_hash_table_lookup (table_of (mgr, type), repo_id));
    if (task) {
        if (g_atomic_int_get (&task->state) != HTTP_TASK_STATE_NORMAL)
            g_warning ("Cannot cancel task not in NORMAL state.\n");
        else
            /* Also in runtime state init: the thread sees the cancel at its
             * first check and the done function ends the task, so the end
             * signal comes once, on the main loop. */
            set_states (task, HTTP_TASK_STATE_CANCELED, g_atomic_int_get (&task->rt_state));
    }
    g_mutex_unlock (&mgr->tasks_lock);
}

void http_tx_task_transition (HttpTxTask *task, int state, int rt_state)
{
    g_return_if_fail (task != nullptr);
    // Only task_job_done sets the finished runtime state, so the end is decided in one place.
    g_return_if_fail (rt_state != HTTP_TASK_RT_STATE_FINISHED);

    /* The thread moves on in state normal; a cancel that came meanwhile
     * must not be undone by that. */
    g_mutex_lock (&task->manager->tasks_lock);
    // Example: the thread moves from check to commit in state normal after a cancel; the task
    // records (canceled, commit).
    if (state == HTTP_TASK_STATE_NORMAL && http_tx_task_is_canceled (task))
        state = HTTP_TASK_STATE_CANCELED;
    set_states (task, state, rt_state);
    g_mutex_unlock (&task->manager->tasks_lock);
}

gboolean http_tx_task_is_canceled (HttpTxTask *task)
{
    return g_atomic_int_get (&task->state) == HTTP_TASK_STATE_CANCELED;
}

void http_tx_task_set_error (HttpTxTask *task, int error)
{
    g_return_if_fail (task != nullptr);
    // Only the first error is kept; later errors on the same task leave it unchanged.
    g_atomic_int_compare_and_exchange (&task->error, HTTP_TASK_NO_ERROR, error);
}

void http_tx_task_fail (HttpTxTask *task, int error)
{
    // A canceled task records no error, so task_job_done reports it as canceled rather than
    // failed.
    if (!http_tx_task_is_canceled (task))
        http_tx_task_set_error (task, error);
}

gboolean http_tx_task_abort_check (void *task)
{
    // Suits HttpConnection.abort_check, with the task as its data.
    return http_tx_task_is_canceled (static_cast<HttpTxTask *> (task));
}

int http_tx_task_get_rate (HttpTxTask *task)
{
    g_return_val_if_fail (task != nullptr, 0);
    return g_atomic_int_get (&task->rate);
}

void http_tx_task_count_bytes (HttpTxTask *task, gint64 n, int dir)
{
    g_return_if_fail (task != nullptr);
    if (n <= 0)
        return;
    // Counts above G_MAXINT are clamped: 3,000,000,000 bytes count as 2,147,483,647.
    gint bytes = n > G_MAXINT ? G_MAXINT : (gint)n;
    g_atomic_int_add (&task->tx_bytes, bytes);

    LumivarSession *session = lumv;
    HttpTxManager *mgr = session ? session->http_tx_mgr : nullptr;
    gboolean up = dir == HTTP_TASK_TYPE_UPLOAD;
    // Any direction other than HTTP_TASK_TYPE_UPLOAD counts as received.
    gint *counter = !mgr ? nullptr : up ? mgr->sent_bytes : mgr->recv_bytes;
    gint *limit = !mgr ? nullptr : up ? mgr->upload_limit : mgr->download_limit;
    if (!counter || !limit)
        return;
    g_atomic_int_add (counter, bytes);

    /* The counter's owner clears it every second. A stopped task
     * must not wait for that. */
    for (;;) {
        // Example: with a limit of 100,000 and the counter at 150,000, the thread sleeps in 100 ms
        // steps until the counter drops to the limit or below, or the limit is set to 0.
        gint lim = g_atomic_int_get (limit);
        if (lim <= 0 || g_atomic_int_get (counter) <= lim)
            break;
        if (http_tx_task_is_canceled (task) || g_atomic_int_get (&task->stop_all))
            break;
        g_usleep (100 * 1000);
    }
}

int http_tx_update_task_rates (void *data)
{
    HttpTxManager *mgr = static_cast<HttpTxManager *> (data);
    g_mutex_lock (&mgr->tasks_lock);
    for (GHashTable *table : {mgr->download_tasks, mgr->upload_tasks}) {
        GHashTableIter iter;
        gpointer value;
        g_hash_table_iter_init (&iter, table);
        while (g_hash_table_iter_next (&iter, nullptr, &value)) {
            HttpTxTask *task = static_cast<HttpTxTask *> (value);
            // Exchanging takes the bytes counted since the last tick and restarts the count in one
            // step, so no byte is lost or counted twice; at the 1000 ms interval the rate is bytes
            // per second.
            g_atomic_int_set (&task->rate, g_atomic_int_exchange (&task->tx_bytes, 0));
        }
    }
    g_mutex_unlock (&mgr->tasks_lock);
    return 1;
}
