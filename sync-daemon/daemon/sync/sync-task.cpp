// One sync run of a library: the decision of what to do next (sync_repo),
// the commit, the server head check, the transfers, their ends, and the
// moves between states with the notifications they publish.
#include "sync-mgr.h"

#include "branch-mgr.h"
#include "commit-mgr.h"
#include "diff.h"
#include "file-sync-error.h"
#include "http-download.h"
#include "http-queries.h"
#include "http-tx-task.h"
#include "http-upload.h"
#include "job-mgr.h"
#include "fileops.h"
#include "log.h"
#include "lumivar-config.h"
#include "lumivar-session.h"
#include "mq-mgr.h"
#include "index.h"
#include "repo-checkout.h"
#include "repo-commit.h"
#include "repo-mgr.h"
#include "sync-error.h"
#include "sync-mgr-priv.h"
#include "task-ref.h"
#include "timer.h"
#include "utils.h"
#include "wt-monitor.h"

#include <string.h>

#include <string>

#undef DEBUG_FLAG
#define DEBUG_FLAG LUMIVAR_DEBUG_SYNC

namespace {

const int kCommitRetryMs = 1000;
/* A change must be this old before it is committed, so that a file still
 * being written is taken whole. */
const int kChangeSettleSeconds = 2;

LumvBranch *get_branch (LumvSyncManager *mgr, LumvRepo *repo, const char *name)
{
    return lumv_branch_manager_get_branch (lumv->branch_mgr, repo->id, name);
}

void sync_task_free (LumvSyncTask *task)
{
    if (!task)
        return;
    /* A replaced task can have no commit waiting (a library has one run at
     * a time), but a timer left running would call into freed memory. */
    if (task->commit_timer)
        lumv_timer_free (&task->commit_timer);
    g_free (task->tx_id);
    g_free (task->token);
    lumv_repo_unref (task->repo);
    g_free (task);
}

gboolean can_schedule_repo (LumvSyncManager *mgr, LumvRepo *repo)
{
    gint32 now = (gint32)sync_mgr_now ();
    gint32 last = g_atomic_int_get (&repo->last_sync_time);
    if (last != 0 && last >= now - mgr->sync_interval)
        return FALSE;
    return mgr->n_running_tasks < LUMV_SYNC_MAX_RUNNING_TASKS;
}

gboolean is_end_state (int state)
{
    return state == SYNC_STATE_SYNCHRONIZED || state == SYNC_STATE_ERROR ||
           state == SYNC_STATE_CANCELED;
}

/* The steps a run moves on to while it goes on. */
gboolean is_running_step (int state)
{
    return state == SYNC_STATE_COMMITTING || state == SYNC_STATE_INITIALIZING ||
           state == SYNC_STATE_DOWNLOADING || state == SYNC_STATE_UPLOADING;
}

gboolean is_perm_error (int error)
{
    switch (error) {
    case SYNC_ERROR_ID_FOLDER_PERM_DENIED:
    case SYNC_ERROR_ID_PERM_NOT_SYNCABLE:
    case SYNC_ERROR_ID_ACCESS_DENIED:
    case SYNC_ERROR_ID_NO_WRITE_PERMISSION:
    case SYNC_ERROR_ID_QUOTA_FULL:
    case SYNC_ERROR_ID_TOO_MANY_FILES:
        return TRUE;
    default:
        return FALSE;
    }
}

/* Under the record lock: the counters after a run ended in `state`. */
void update_sync_info_error_state (LumvSyncInfo *info, int state, int error)
{
    if (state == SYNC_STATE_ERROR) {
        if (++info->err_cnt == 3)
            info->in_error = 1;
        if (is_perm_error (error))
            info->sync_perm_err_cnt++;
    } else if (info->err_cnt > 0) {
        info->err_cnt = 0;
        info->in_error = 0;
        info->sync_perm_err_cnt = 0;
    }
}

void refresh_worktree (LumvSyncTask *task)
{
    const char *worktree = lumv_repo_get_text (&task->repo->worktree);
    if (worktree)
        lumv_path_status_add_refresh (lumv->path_status, worktree);
}

/* A library marked deleted while its run was busy goes once the run has
 * ended. */
void remove_if_delete_pending (LumvSyncTask *task)
{
    LumvRepo *repo = task->repo;
    if (!lumv_repo_is_delete_pending (repo))
        return;
    lumv_sync_manager_lock (task->mgr);
    gboolean removed = task->repo_removed;
    task->repo_removed = 1;
    lumv_sync_manager_unlock (task->mgr);
    if (removed)
        return;
    LumvRepoManager *repo_mgr = lumv->repo_mgr;
    lumv_repo_ref (repo);
    lumv_repo_manager_del_repo (repo_mgr, repo);
    lumv_repo_unref (repo);
}

/* ------------------------------------------------------- notifications */

struct NotifyWalk {
    LumvCommit *candidate = nullptr;
};

gboolean pick_notified_commit (LumvCommit *commit, void *data, gboolean *stop)
{
    NotifyWalk *walk = static_cast<NotifyWalk *> (data);
    /* A merge made without conflict says nothing to the user: describe
     * what it merged instead. */
    if (commit->second_parent_id && commit->new_merge && !commit->conflict)
        return TRUE;
    if (walk->candidate)
        lumv_commit_unref (walk->candidate);
    lumv_commit_ref (commit);
    walk->candidate = commit;
    *stop = TRUE;
    return TRUE;
}

gboolean notify_sync_enabled (LumivarSession *session)
{
    char *value = lumivar_session_config_get_string (session, KEY_NOTIFY_SYNC);
    if (!value) {
        lumivar_session_config_set_string (session, KEY_NOTIFY_SYNC, "on");
        return TRUE;
    }
    gboolean on = g_strcmp0 (value, "on") == 0;
    g_free (value);
    return on;
}

void notify_sync (LumvSyncTask *task, gboolean multipart)
{
    LumvRepo *repo = task->repo;
    if (!notify_sync_enabled (lumv))
        return;

    LumvBranch *head = lumv_repo_get_head (repo);
    if (!head)
        return;
    NotifyWalk walk;
    if (!lumv_commit_manager_traverse_commit_tree_ignore_missing (
            lumv->commit_mgr, repo->id, repo->version, head->commit_id, pick_notified_commit, &walk,
            FALSE))
        g_warning ("Failed to traverse commit tree of %.8s.\n", repo->id);
    lumv_branch_unref (head);
    if (!walk.candidate)
        return;

    LumvCommit *c = walk.candidate;
    char *content =
        g_strdup_printf ("%s\t%s\t%s\t%s\t%s", sync_repo_name (repo), repo->id, c->commit_id,
                         c->parent_id ? c->parent_id : "", c->desc ? c->desc : "");
    lumv_mq_manager_publish_notification (
        lumv->mq_mgr, multipart ? LUMV_NOTIF_SYNC_MULTIPART_UPLOAD : LUMV_NOTIF_SYNC_DONE, content);
    g_free (content);
    lumv_commit_unref (c);
}

/* --------------------------------------------------------------- steps */

void commit_repo (LumvSyncTask *task);
void check_head_commit_http (LumvSyncTask *task);

using SyncTaskRef = TaskRef<LumvSyncManager>;

SyncTaskRef ref_of (LumvSyncTask *task)
{
    return SyncTaskRef{task->mgr, task->repo->id, task->serial};
}

/* The task `ref` names, if it is still the library's current one. */
LumvSyncTask *find_task (const SyncTaskRef &ref)
{
    return sync_mgr_find_task (ref.mgr, ref.repo_id.c_str (), ref.serial);
}

int check_commit_state (void *data)
{
    LumvSyncTask *task = static_cast<LumvSyncTask *> (data);
    if (task->mgr->commit_job_running)
        return 1;
    lumv_timer_free (&task->commit_timer);
    commit_repo (task);
    return 0;
}

struct CommitJob {
    SyncTaskRef ref;
    LumvRepo *repo;
    gboolean is_manual;
    gboolean is_initial;
    gboolean changed = FALSE;
    gboolean success = FALSE;
    int sync_error = SYNC_ERROR_ID_NO_ERROR;
};

void *commit_job (void *data)
{
    CommitJob *job = static_cast<CommitJob *> (data);
    LumvRepo *repo = job->repo;
    if (lumv_repo_is_delete_pending (repo))
        return job;

    GError *error = nullptr;
    char *commit_id =
        lumv_repo_commit_worktree (repo, job->is_manual, job->is_initial, &job->sync_error, &error);
    if (commit_id) {
        job->changed = TRUE;
        job->success = TRUE;
    } else if (!error) {
        job->success = TRUE;
    } else {
        g_warning ("[Sync mgr] Failed to commit to repo %s(%.8s).\n", sync_repo_name (repo),
                   repo->id);
        g_clear_error (&error);
    }
    g_free (commit_id);
    return job;
}

void commit_job_done (void *data)
{
    CommitJob *job = static_cast<CommitJob *> (data);
    LumvSyncManager *mgr = job->ref.mgr;
    mgr->commit_job_running = 0;

    LumvSyncTask *task = find_task (job->ref);
    if (!task) {
        lumv_repo_unref (job->repo);
        delete job;
        return;
    }
    LumvRepo *repo = task->repo;

    if (lumv_repo_is_delete_pending (repo)) {
        transition_sync_state (task, SYNC_STATE_CANCELED);
    } else if (sync_task_state (task) == SYNC_STATE_CANCEL_PENDING) {
        transition_sync_state (task, SYNC_STATE_CANCELED);
    } else if (!job->success) {
        /* The changes stay: the next commit scans the whole worktree for
         * them (the events this one took are gone). */
        lumv_sync_manager_lock (mgr);
        task->info->rescan_pending = 1;
        lumv_sync_manager_unlock (mgr);
        set_task_error (task, job->sync_error);
    } else if (job->changed) {
        LumvBranch *local = get_branch (mgr, repo, "local");
        if (!local) {
            g_warning ("No local branch found for repo %s(%.8s).\n", sync_repo_name (repo),
                       repo->id);
            set_task_error (task, SYNC_ERROR_ID_LOCAL_DATA_CORRUPT);
        } else {
            if (sync_check_delete_confirmation (task, local->commit_id) == 0)
                start_sync_upload (task);
            lumv_branch_unref (local);
        }
    } else {
        /* A part that changed nothing means no part follows: without this a
         * multipart upload whose last part went missing would commit
         * forever. */
        lumv_sync_manager_lock (mgr);
        if (task->info->multipart_upload)
            task->info->end_multipart_upload = 1;
        lumv_sync_manager_unlock (mgr);
        if (task->is_manual_sync || task->is_initial_commit)
            check_head_commit_http (task);
        else
            transition_sync_state (task, SYNC_STATE_SYNCHRONIZED);
    }
    lumv_repo_unref (job->repo);
    delete job;
}

void commit_repo (LumvSyncTask *task)
{
    LumvSyncManager *mgr = task->mgr;
    /* Cancelled, or the library removed, while the run waited for another
     * library's commit (or before its first step): nothing is committed. */
    if (sync_task_state (task) == SYNC_STATE_CANCEL_PENDING ||
        lumv_repo_is_delete_pending (task->repo)) {
        if (task->commit_timer)
            lumv_timer_free (&task->commit_timer);
        transition_sync_state (task, SYNC_STATE_CANCELED);
        return;
    }
    if (mgr->commit_job_running) {
        if (!task->commit_timer)
            task->commit_timer = lumv_timer_new (check_commit_state, task, kCommitRetryMs);
        return;
    }

    mgr->commit_job_running = 1;
    transition_sync_state (task, SYNC_STATE_COMMITTING);

    lumv_repo_ref (task->repo);
    CommitJob *job =
        new CommitJob{ref_of (task), task->repo, task->is_manual_sync, task->is_initial_commit};
    if (lumv_job_manager_schedule_job (lumv->job_mgr, commit_job, commit_job_done, job) < 0) {
        /* No job, so nothing would ever clear the flag and every later
         * commit would wait for good. */
        mgr->commit_job_running = 0;
        lumv_repo_unref (job->repo);
        delete job;
        set_task_error (task, SYNC_ERROR_ID_NOT_ENOUGH_MEMORY);
    }
}

void on_repo_deleted_on_server (LumvSyncTask *task, LumvRepo *repo)
{
    set_task_error (task, SYNC_ERROR_ID_SERVER_REPO_DELETED);
    g_warning ("repo %s(%.8s) not found on server\n", sync_repo_name (repo), repo->id);
    lumv_repo_ref (repo);
    lumv_repo_manager_remove_repo_gone_on_server (lumv->repo_mgr, repo);
    lumv_repo_unref (repo);
}

/* What a download and an upload of the library's sync both name. */
static HttpTxOptions sync_tx_options (LumvSyncTask *task)
{
    LumvRepo *repo = task->repo;
    HttpTxOptions opts = HTTP_TX_OPTIONS_INIT;
    opts.repo_id = repo->id;
    opts.repo_version = repo->version;
    opts.host = lumv_repo_get_text (&repo->effective_host);
    opts.token = task->token;
    opts.protocol_version = task->http_version;
    opts.fileserver_direct = repo->fileserver_direct;
    return opts;
}

/* A cancel that came in before a transfer step begins ends the run there:
 * the transfer is not started, so nothing of it reaches the server. A
 * cancel that comes in later cancels the transfer (transition_sync_state). */
static gboolean end_if_cancel_pending (LumvSyncTask *task)
{
    lumv_sync_manager_lock (task->mgr);
    gboolean pending = task->state == SYNC_STATE_CANCEL_PENDING;
    lumv_sync_manager_unlock (task->mgr);
    if (pending)
        transition_sync_state (task, SYNC_STATE_CANCELED);
    return pending;
}

void start_sync_download (LumvSyncTask *task, const char *head_id)
{
    LumvRepo *repo = task->repo;
    GError *error = nullptr;
    HttpTxOptions opts = sync_tx_options (task);
    opts.head_id = head_id;
    opts.email = lumv_repo_get_text (&repo->email);
    opts.username = lumv_repo_get_text (&repo->username);
    opts.repo_name = sync_repo_name (repo);
    if (end_if_cancel_pending (task))
        return;
    int ret = http_tx_manager_start_download (lumv->http_tx_mgr, &opts, &error);
    if (ret < 0) {
        g_warning ("Failed to start http download: %s.\n", error ? error->message : "");
        g_clear_error (&error);
        set_task_error (task, SYNC_ERROR_ID_NOT_ENOUGH_MEMORY);
        return;
    }
    g_free (task->tx_id);
    task->tx_id = g_strdup (repo->id);
    transition_sync_state (task, SYNC_STATE_DOWNLOADING);
}

void handle_server_head (LumvSyncTask *task)
{
    LumvSyncManager *mgr = task->mgr;
    LumvRepo *repo = task->repo;
    LumvSyncInfo *info = task->info;

    LumvBranch *local = get_branch (mgr, repo, "local");
    if (!local) {
        g_warning ("[sync-mgr] Branch local not found for repo %s(%.8s).\n", sync_repo_name (repo),
                   repo->id);
        set_task_error (task, SYNC_ERROR_ID_LOCAL_DATA_CORRUPT);
        return;
    }
    LumvBranch *master = get_branch (mgr, repo, "master");
    if (!master) {
        g_warning ("[sync-mgr] Branch master not found for repo %s(%.8s).\n", sync_repo_name (repo),
                   repo->id);
        set_task_error (task, SYNC_ERROR_ID_LOCAL_DATA_CORRUPT);
        lumv_branch_unref (local);
        return;
    }

    lumv_sync_manager_lock (mgr);
    gboolean corrupted = info->repo_corrupted;
    gboolean deleted = info->deleted_on_server;
    char head[41];
    memcpy (head, info->head_commit, sizeof (head));
    lumv_sync_manager_unlock (mgr);

    if (corrupted) {
        set_task_error (task, SYNC_ERROR_ID_SERVER_REPO_CORRUPT);
    } else if (deleted) {
        on_repo_deleted_on_server (task, repo);
    } else if (strcmp (local->commit_id, head) != 0) {
        start_sync_download (task, head);
    } else {
        char *blocks = g_build_filename (lumv->lumv_dir, "storage", "blocks", repo->id, nullptr);
        LumvStat st;
        gboolean has_blocks = lumv_fs_stat (lumv->fs, blocks, &st) == 0 && S_ISDIR (st.st_mode);
        g_free (blocks);
        if (has_blocks) {
            g_message ("Removing blocks for repo %s(%.8s).\n", sync_repo_name (repo), repo->id);
            if (schedule_remove_repo_blocks (task) < 0)
                set_task_error (task, SYNC_ERROR_ID_NOT_ENOUGH_MEMORY);
        } else {
            transition_sync_state (task, SYNC_STATE_SYNCHRONIZED);
        }
    }
    lumv_branch_unref (local);
    lumv_branch_unref (master);
}

void check_head_commit_done (HeadCommitCheckResult *result, void *data)
{
    SyncTaskRef *ref = static_cast<SyncTaskRef *> (data);
    LumvSyncTask *task = find_task (*ref);
    delete ref;
    if (!task)
        return;

    /* A cancel that came while the server was asked ends the run here;
     * otherwise it would go on to a download. */
    if (sync_task_state (task) == SYNC_STATE_CANCEL_PENDING) {
        transition_sync_state (task, SYNC_STATE_CANCELED);
        return;
    }
    if (!result->check_success) {
        set_task_error (task,
                        result->error_code > 0 ? result->error_code : SYNC_ERROR_ID_GENERAL_ERROR);
        return;
    }

    LumvSyncInfo *info = task->info;
    lumv_sync_manager_lock (task->mgr);
    info->deleted_on_server = result->is_deleted;
    info->repo_corrupted = result->is_corrupt;
    memcpy (info->head_commit, result->head_commit, sizeof (info->head_commit));
    info->head_commit[40] = '\0';
    lumv_sync_manager_unlock (task->mgr);
    handle_server_head (task);
}

void check_head_commit_http (LumvSyncTask *task)
{
    LumvRepo *repo = task->repo;
    SyncTaskRef *ref = new SyncTaskRef (ref_of (task));
    int ret = http_tx_manager_check_head_commit (
        lumv->http_tx_mgr, repo->id, repo->version, lumv_repo_get_text (&repo->effective_host),
        task->token, repo->fileserver_direct, check_head_commit_done, ref);
    if (ret < 0) {
        delete ref;
        set_task_error (task, SYNC_ERROR_ID_NOT_ENOUGH_MEMORY);
        return;
    }
    transition_sync_state (task, SYNC_STATE_INITIALIZING);
}

/* The library's current run, when a transfer of it ended; NULL (the end
 * is not this manager's) otherwise. */
LumvSyncTask *task_of_transfer (LumvSyncManager *mgr, HttpTxTask *tx, const char *func)
{
    if (tx->is_clone)
        return nullptr;
    LumvSyncInfo *info = lumv_sync_manager_get_sync_info (mgr, tx->repo_id);
    if (!info)
        return nullptr;
    lumv_sync_manager_lock (mgr);
    LumvSyncTask *task = info->current_task;
    gboolean in_sync = info->in_sync;
    lumv_sync_manager_unlock (mgr);
    /* An ended run must not end a second time. */
    if (!task || !in_sync) {
        g_warning ("%s: assertion '%s' failed\n", func, "info->current_task && info->in_sync");
        return nullptr;
    }
    return task;
}

/* What the ends of a download and an upload share; TRUE when the caller
 * goes on with a finished transfer. */
gboolean handle_transfer_end (LumvSyncTask *task, HttpTxTask *tx)
{
    if (lumv_repo_is_delete_pending (task->repo)) {
        if (sync_task_state (task) != SYNC_STATE_CANCELED)
            transition_sync_state (task, SYNC_STATE_CANCELED);
        return FALSE;
    }
    switch (g_atomic_int_get (&tx->state)) {
    case HTTP_TASK_STATE_FINISHED:
        lumv_sync_manager_lock (task->mgr);
        memcpy (task->info->head_commit, tx->head_id, sizeof (task->info->head_commit));
        task->info->head_commit[40] = '\0';
        lumv_sync_manager_unlock (task->mgr);
        return TRUE;
    case HTTP_TASK_STATE_CANCELED:
        if (sync_task_state (task) != SYNC_STATE_CANCELED)
            transition_sync_state (task, SYNC_STATE_CANCELED);
        return FALSE;
    case HTTP_TASK_STATE_ERROR:
        if (tx->error == SYNC_ERROR_ID_SERVER_REPO_DELETED)
            on_repo_deleted_on_server (task, task->repo);
        else
            set_task_error (task, tx->error);
        return FALSE;
    default:
        return FALSE;
    }
}

/* Whether the worktree status asks for a commit (the three cases of
 * sync_repo), read without changing it. */
gboolean worktree_wants_commit (LumvWTStatus *status, gint now)
{
    gint last_changed = g_atomic_int_get (&status->last_changed);
    gint last_check = g_atomic_int_get (&status->last_check);
    return last_check == 0 || g_atomic_int_get (&status->partial_commit) ||
           (last_changed != 0 && last_changed >= last_check &&
            now - last_changed >= kChangeSettleSeconds);
}

/* True when sync_repo cannot start anything for the library, whatever its
 * branches and download head are: an automatic pass, the library synced
 * less than the interval ago (or the running-task limit reached), no delete
 * confirmation waiting and no worktree change to commit. Every pass asks
 * this of every library, so an idle library costs no database reads. */
gboolean nothing_to_start (LumvSyncManager *mgr, LumvRepo *repo, gboolean is_manual)
{
    if (is_manual || can_schedule_repo (mgr, repo))
        return FALSE;
    LumvSyncInfo *info = get_sync_info (mgr, repo->id);
    if (!info)
        return TRUE;
    lumv_sync_manager_lock (mgr);
    gboolean pending = info->del_confirmation_pending;
    lumv_sync_manager_unlock (mgr);
    if (pending)
        return FALSE;
    LumvWTStatus *status = lumv_wt_monitor_get_worktree_status (lumv->wt_monitor, repo->id);
    if (!status)
        return TRUE;
    gboolean wants = worktree_wants_commit (status, (gint)sync_mgr_now ());
    wt_status_unref (status);
    return !wants;
}

} // namespace

/* Empty folders that the local commits being set aside added (or moved)
 * are dropped from the index. The scan that commits again finds only what
 * differs between the index and the disk, and a folder the index still
 * held would never reach the server's tree; without its entry the scan
 * records it again when it is still on disk. */
static void forget_added_empty_folders (IndexState *istate, GList *diff)
{
    for (GList *p = diff; p; p = p->next) {
        DiffEntry *de = static_cast<DiffEntry *> (p->data);
        const char *name = de->status == DIFF_STATUS_DIR_ADDED     ? de->name
                           : de->status == DIFF_STATUS_DIR_RENAMED ? de->new_name
                                                                   : nullptr;
        if (!name)
            continue;
        CacheEntry *ce = index_lookup_name (istate, name, (int)strlen (name), FALSE);
        if (ce && CE_MODE_TYPE (ce->ce_mode) == CE_MODE_DIR)
            index_remove_name (istate, name);
    }
}

/* The local commits being set aside removed `de`'s old path. The commit
 * made again starts from the server's tree, which still has that path, and
 * finds only what differs between the index and the disk: the index gets
 * the path back as "master" had it, marked as once on disk (a stat time
 * that no file has), so that the scan sees it gone and deletes it again.
 * Nothing is restored over an entry of that name, below it or a file
 * above it: the user put something there since. */
static void restore_removed_entry (IndexState *istate, const DiffEntry *de, const char *email)
{
    const char *name = de->name;
    if (index_holds_path (istate, name))
        return;
    for (const char *slash = strchr (name, '/'); slash; slash = strchr (slash + 1, '/')) {
        CacheEntry *above =
            index_lookup_name (istate, std::string (name, (size_t)(slash - name)).c_str (),
                               (int)(slash - name), FALSE);
        if (above && CE_MODE_TYPE (above->ce_mode) != CE_MODE_DIR)
            return;
    }

    bool folder = de->status == DIFF_STATUS_DIR_DELETED || de->status == DIFF_STATUS_DIR_RENAMED;
    CacheEntry *ce = cache_entry_new (name);
    memcpy (ce->sha1, de->sha1, 20);
    ce->modifier = g_strdup (de->modifier ? de->modifier : email ? email : "unknown");
    ce->ce_mtime_sec = (guint64)MAX (de->mtime, 0);
    ce->ce_ctime_sec = 1;
    if (folder)
        ce->ce_mode = CE_MODE_DIR;
    else
        ce->ce_mode = (de->mode & S_IXUSR) ? CE_MODE_EXEC : CE_MODE_FILE;
    ce->ce_size = folder ? 0 : (guint64)MAX (de->size, 0);
    if (index_add_cache_entry (istate, ce, INDEX_ADD_OK_TO_ADD | INDEX_ADD_KEEP_EXISTING) < 0)
        cache_entry_free (ce);
}

/* The server refused the head update: another client moved the server's
 * head since "master". The local commits cannot be sent as they are, and
 * sending them again would be refused forever. They are set aside: "local"
 * goes back to "master", and every path they added or changed is marked
 * changed in the index, so that the download of the server's head treats
 * those files as the user's work (kept, or a conflict copy) instead of
 * overwriting them, and every path they removed is put back as it was in
 * "master"; the next run scans the worktree and commits them again
 * on top of the server's head. 0, or -1 when nothing was changed. */
static int set_aside_local_commits (LumvSyncTask *task)
{
    LumvSyncManager *mgr = task->mgr;
    LumvRepo *repo = task->repo;
    LumvBranch *master = get_branch (mgr, repo, "master");
    LumvBranch *head = lumv_repo_get_head (repo);
    int ret = -1;
    const char *error_text = nullptr;
    GList *diff = nullptr;
    IndexState istate;
    memset (&istate, 0, sizeof (istate));
    std::string index_path;

    if (!master || !head)
        goto out;
    diff = lumv_repo_diff_commits (repo, master->commit_id, head->commit_id, FALSE, &error_text);
    if (!diff && error_text) {
        g_warning ("Failed to diff local and master head for repo %.8s: %s.\n", repo->id,
                   error_text);
        goto out;
    }
    index_path = std::string (lumv->repo_mgr->index_dir) + "/" + repo->id;
    if (index_read_from_file (&istate, index_path.c_str (), repo->version) < 0)
        goto out;
    for (GList *p = diff; p; p = p->next) {
        DiffEntry *de = static_cast<DiffEntry *> (p->data);
        if (de->status == DIFF_STATUS_DELETED || de->status == DIFF_STATUS_RENAMED ||
            de->status == DIFF_STATUS_DIR_DELETED || de->status == DIFF_STATUS_DIR_RENAMED)
            restore_removed_entry (&istate, de, lumv_repo_get_text (&repo->email));
        if (de->status != DIFF_STATUS_ADDED && de->status != DIFF_STATUS_MODIFIED &&
            de->status != DIFF_STATUS_RENAMED)
            continue;
        const char *name = de->status == DIFF_STATUS_RENAMED ? de->new_name : de->name;
        CacheEntry *ce = index_lookup_name (&istate, name, (int)strlen (name), FALSE);
        if (ce)
            ce->ce_mtime_sec = 0; /* no file on disk has this time */
    }
    forget_added_empty_folders (&istate, diff);
    if (index_write_to_file (lumv->fs, &istate, index_path.c_str ()) < 0)
        goto out;
    lumv_branch_set_commit (head, master->commit_id);
    if (lumv_branch_manager_update_branch (lumv->branch_mgr, head) < 0)
        goto out;
    lumv_sync_manager_lock (mgr);
    task->info->rescan_pending = 1;
    lumv_sync_manager_unlock (mgr);
    g_message (
        "Server head of repo %s(%.8s) moved on; local changes are committed again on top of it.\n",
        sync_repo_name (repo), repo->id);
    ret = 0;
out:
    discard_index (&istate);
    g_list_free_full (diff, (GDestroyNotify)diff_entry_free);
    if (master)
        lumv_branch_unref (master);
    if (head)
        lumv_branch_unref (head);
    return ret;
}

/* ------------------------------------------------------ shared (loop) */

LumvSyncTask *sync_task_new (LumvSyncManager *mgr, LumvRepo *repo, gboolean is_manual,
                             gboolean is_initial_commit)
{
    LumvSyncInfo *info = get_sync_info (mgr, repo->id);
    if (!info)
        return nullptr;
    LumvSyncTask *task = g_new0 (LumvSyncTask, 1);
    task->mgr = mgr;
    task->info = info;
    task->is_manual_sync = is_manual;
    task->is_initial_commit = is_initial_commit;
    task->state = SYNC_STATE_SYNCHRONIZED;
    task->error = SYNC_ERROR_ID_NO_ERROR;
    task->token = g_strdup (lumv_repo_get_text (&repo->token));
    lumv_repo_ref (repo);
    task->repo = repo;
    task->serial = mgr->priv->next_serial++;
    task->http_version = server_state_http_version (sync_mgr_repo_server_state (mgr, repo));

    /* A removal decides under the same lock whether a run is going on. */
    lumv_sync_manager_lock (mgr);
    if (repo->runs_barred) {
        lumv_sync_manager_unlock (mgr);
        sync_task_free (task);
        return nullptr;
    }
    LumvSyncTask *old = info->current_task;
    info->current_task = task;
    info->in_sync = 1;
    lumv_sync_manager_unlock (mgr);
    sync_task_free (old);

    g_atomic_int_set (&repo->last_sync_time, (gint)sync_mgr_now ());
    mgr->n_running_tasks++;
    return task;
}

void start_sync_upload (LumvSyncTask *task)
{
    LumvRepo *repo = task->repo;
    GError *error = nullptr;
    HttpTxOptions opts = sync_tx_options (task);
    if (end_if_cancel_pending (task))
        return;
    int ret = http_tx_manager_start_upload (lumv->http_tx_mgr, &opts, &error);
    if (ret < 0) {
        g_warning ("Failed to start http upload: %s\n", error ? error->message : "");
        g_clear_error (&error);
        set_task_error (task, SYNC_ERROR_ID_NOT_ENOUGH_MEMORY);
        return;
    }
    g_free (task->tx_id);
    task->tx_id = g_strdup (repo->id);
    transition_sync_state (task, SYNC_STATE_UPLOADING);
}

void transition_sync_state (LumvSyncTask *task, int new_state)
{
    if (new_state < 0 || new_state >= SYNC_STATE_NUM) {
        g_warning ("%s: assertion '%s' failed\n", G_STRFUNC,
                   "new_state >= 0 && new_state < SYNC_STATE_NUM");
        return;
    }
    LumvSyncManager *mgr = task->mgr;
    LumvSyncInfo *info = task->info;
    LumvRepo *repo = task->repo;
    int old_state = sync_task_state (task);
    if (old_state == new_state)
        return;

    lumv_sync_manager_lock (mgr);
    gboolean multipart = info->multipart_upload && !info->end_multipart_upload;
    lumv_sync_manager_unlock (mgr);

    if (new_state == SYNC_STATE_SYNCHRONIZED &&
        (old_state == SYNC_STATE_DOWNLOADING ||
         (old_state == SYNC_STATE_INITIALIZING && task->uploaded)))
        notify_sync (task, multipart);

    /* More parts of a multipart upload follow: the run goes on with the
     * next commit instead of ending. */
    if (new_state == SYNC_STATE_SYNCHRONIZED && multipart) {
        commit_repo (task);
        return;
    }

    /* A cancel request sets cancel pending from an RPC thread under the
     * record lock, also after this step checked for it: the run then
     * stays cancel pending, and the step it begins ends it as canceled. */
    gboolean ended = FALSE;
    lumv_sync_manager_lock (mgr);
    gboolean keep_cancel = task->state == SYNC_STATE_CANCEL_PENDING && is_running_step (new_state);
    if (!keep_cancel) {
        g_atomic_int_set (&task->state, new_state);
        if (is_end_state (new_state) && info->in_sync) {
            ended = TRUE;
            info->in_sync = 0;
            update_sync_info_error_state (info, new_state, task->error);
            if (new_state == SYNC_STATE_SYNCHRONIZED) {
                info->multipart_upload = 0;
                info->end_multipart_upload = 0;
                info->total_bytes = 0;
                info->uploaded_bytes = 0;
            }
        }
    }
    int error = task->error;
    lumv_sync_manager_unlock (mgr);
    if (keep_cancel) {
        if (new_state == SYNC_STATE_DOWNLOADING || new_state == SYNC_STATE_UPLOADING)
            http_tx_manager_cancel_task (lumv->http_tx_mgr, repo->id,
                                         new_state == SYNC_STATE_UPLOADING
                                             ? HTTP_TASK_TYPE_UPLOAD
                                             : HTTP_TASK_TYPE_DOWNLOAD);
        return;
    }

    if (new_state != SYNC_STATE_ERROR && error != SYNC_ERROR_ID_NO_ERROR)
        g_message ("Repo '%s' sync is finished but with error: %s\n", sync_repo_name (repo),
                   sync_error_id_to_str (error));
    if (!((old_state == SYNC_STATE_SYNCHRONIZED && new_state == SYNC_STATE_INITIALIZING) ||
          (old_state == SYNC_STATE_INITIALIZING && new_state == SYNC_STATE_SYNCHRONIZED)))
        g_message ("Repo '%s' sync state transition from '%s' to '%s'.\n", sync_repo_name (repo),
                   sync_state_to_str (old_state), sync_state_to_str (new_state));

    if (ended)
        mgr->n_running_tasks--;

    refresh_worktree (task);
    if (ended)
        remove_if_delete_pending (task);
}

void set_task_error (LumvSyncTask *task, int error)
{
    if (error < 0 || error >= N_SYNC_ERROR_ID) {
        g_warning ("%s: assertion '%s' failed\n", G_STRFUNC,
                   "error >= 0 && error < N_SYNC_ERROR_ID");
        return;
    }
    LumvSyncManager *mgr = task->mgr;
    LumvSyncInfo *info = task->info;
    LumvRepo *repo = task->repo;
    const char *text = sync_error_id_to_str (error);
    int level = sync_error_level (error);
    int old_state = sync_task_state (task);
    if (old_state == SYNC_STATE_ERROR)
        return;

    g_message ("Repo '%s' sync state transition from %s to '%s': '%s'.\n", sync_repo_name (repo),
               sync_state_to_str (old_state), sync_state_to_str (SYNC_STATE_ERROR), text);

    gboolean ended = FALSE;
    lumv_sync_manager_lock (mgr);
    g_atomic_int_set (&task->state, SYNC_STATE_ERROR);
    task->error = error;
    if (info->in_sync) {
        ended = TRUE;
        info->in_sync = 0;
        update_sync_info_error_state (info, SYNC_STATE_ERROR, error);
    }
    lumv_sync_manager_unlock (mgr);
    if (ended)
        mgr->n_running_tasks--;

    if (level == SYNC_ERROR_LEVEL_REPO)
        send_file_sync_error (repo->id, sync_repo_name (repo), nullptr, error);
    refresh_worktree (task);
    if (ended)
        remove_if_delete_pending (task);
}

void on_repo_http_fetched (void *session, void *tx_task, void *data)
{
    LumvSyncManager *mgr = static_cast<LumvSyncManager *> (data);
    HttpTxTask *tx = static_cast<HttpTxTask *> (tx_task);
    LumvSyncTask *task = task_of_transfer (mgr, tx, G_STRFUNC);
    if (!task)
        return;
    if (handle_transfer_end (task, tx))
        transition_sync_state (task, SYNC_STATE_SYNCHRONIZED);
}

void on_repo_http_uploaded (void *session, void *tx_task, void *data)
{
    LumvSyncManager *mgr = static_cast<LumvSyncManager *> (data);
    HttpTxTask *tx = static_cast<HttpTxTask *> (tx_task);
    LumvSyncTask *task = task_of_transfer (mgr, tx, G_STRFUNC);
    if (!task)
        return;
    /* Refused as not based on the server's head: fetch that head first. */
    if (g_atomic_int_get (&tx->state) == HTTP_TASK_STATE_ERROR && tx->head_update_refused &&
        !lumv_repo_is_delete_pending (task->repo) &&
        sync_task_state (task) != SYNC_STATE_CANCEL_PENDING &&
        set_aside_local_commits (task) == 0) {
        check_head_commit_http (task);
        return;
    }
    if (!handle_transfer_end (task, tx))
        return;

    LumvRepo *repo = task->repo;
    LumvBranch *head = lumv_repo_get_head (repo);
    if (head) {
        lumv_repo_manager_save_property (lumv->repo_mgr, repo->id, "local-head", head->commit_id);
        lumv_branch_unref (head);
    }
    task->uploaded = 1;
    /* The commit is on the server; a cancel that came meanwhile ends the
     * run instead of the head check. */
    if (sync_task_state (task) == SYNC_STATE_CANCEL_PENDING)
        transition_sync_state (task, SYNC_STATE_CANCELED);
    else
        check_head_commit_http (task);
}

/* --------------------------------------------------------- sync_repo */

int sync_repo (LumvSyncManager *mgr, LumvRepo *repo, gboolean is_manual)
{
    if (nothing_to_start (mgr, repo, is_manual))
        return 0;

    LumvBranch *master = get_branch (mgr, repo, "master");
    if (!master) {
        g_warning ("No master branch found for repo %s(%.8s).\n", sync_repo_name (repo), repo->id);
        return -1;
    }
    LumvBranch *local = get_branch (mgr, repo, "local");
    if (!local) {
        g_warning ("No local branch found for repo %s(%.8s).\n", sync_repo_name (repo), repo->id);
        lumv_branch_unref (master);
        return -1;
    }

    int ret = 0;
    gboolean rescan = FALSE;
    LumvSyncInfo *info = get_sync_info (mgr, repo->id);
    char *download_head = nullptr;
    if (!info) {
        ret = -1;
        goto out;
    }
    download_head = lumv_repo_manager_get_property (lumv->repo_mgr, repo->id, "download-head");

    if (download_head && strcmp (download_head, EMPTY_SHA1) != 0) {
        /* A download was interrupted: fetch that head again. */
        if (is_manual || can_schedule_repo (mgr, repo)) {
            LumvSyncTask *task = sync_task_new (mgr, repo, is_manual, FALSE);
            if (task)
                start_sync_download (task, download_head);
        }
        goto out;
    }

    if (strcmp (master->commit_id, local->commit_id) != 0) {
        lumv_sync_manager_lock (mgr);
        gboolean pending = info->del_confirmation_pending;
        lumv_sync_manager_unlock (mgr);
        /* The question is out and its run ended waiting (error 33): until
         * the client answers, the library waits quietly, with no new run,
         * error or notification. */
        if (pending && !sync_del_confirmation_answered (mgr, local->commit_id))
            goto out;
        if (!is_manual && !can_schedule_repo (mgr, repo) && !pending)
            goto out;
        LumvSyncTask *task = sync_task_new (mgr, repo, is_manual, FALSE);
        if (!task)
            goto out;
        int check = sync_check_delete_confirmation (task, local->commit_id);
        if (check < 0)
            ret = -1;
        else if (check == 0)
            start_sync_upload (task);
        goto out;
    }

    lumv_sync_manager_lock (mgr);
    rescan = info->rescan_pending;
    info->rescan_pending = 0;
    lumv_sync_manager_unlock (mgr);
    if (is_manual || rescan) {
        if (LumvSyncTask *task = sync_task_new (mgr, repo, TRUE, FALSE))
            commit_repo (task);
        goto out;
    }

    {
        LumvWTStatus *status = lumv_wt_monitor_get_worktree_status (lumv->wt_monitor, repo->id);
        if (status) {
            gint now = (gint)sync_mgr_now ();
            gboolean committed = TRUE;
            if (!worktree_wants_commit (status, now)) {
                committed = FALSE;
            } else if (LumvSyncTask *task = sync_task_new (
                           mgr, repo, FALSE, g_atomic_int_get (&status->last_check) == 0)) {
                gboolean partial_only = g_atomic_int_get (&status->last_check) != 0 &&
                                        g_atomic_int_get (&status->partial_commit);
                repo->create_partial_commit = TRUE;
                commit_repo (task);
                /* A partial commit's continuation leaves the check time. */
                if (!partial_only)
                    g_atomic_int_set (&status->last_check, now);
            }
            wt_status_unref (status);
            if (committed)
                goto out;
        }
    }

    if (!can_schedule_repo (mgr, repo))
        goto out;

    {
        lumv_sync_manager_lock (mgr);
        gboolean last_failed = info->current_task && info->current_task->state == SYNC_STATE_ERROR;
        lumv_sync_manager_unlock (mgr);
        HttpServerState *state = sync_mgr_repo_server_state (mgr, repo);
        if (!last_failed && state &&
            server_head_cache_matches (state, repo->id, master->commit_id)) {
            lumivar_debug ("Repo %s is not changed on server %s.\n", sync_repo_name (repo),
                           lumv_repo_get_text (&repo->server_url));
            g_atomic_int_set (&repo->last_sync_time, (gint)sync_mgr_now ());
            goto out;
        }
    }

    if (LumvSyncTask *task = sync_task_new (mgr, repo, FALSE, FALSE))
        check_head_commit_http (task);

out:
    g_free (download_head);
    lumv_branch_unref (master);
    lumv_branch_unref (local);
    return ret;
}
