// Making the session: its folders, config.db and every manager.
#include "session-start.h"

#include "lumivar-session.h"

#include "block-mgr.h"
#include "branch-mgr.h"
#include "cevent.h"
#include "db.h"
#include "diff.h"
#include "clone-mgr.h"
#include "commit-mgr.h"
#include "event-loop.h"
#include "fileops.h"
#include "filelock-mgr.h"
#include "fs-mgr.h"
#include "http-download.h"
#include "http-queries.h"
#include "http-tx-mgr.h"
#include "job-mgr.h"
#include "fs-layer.h"
#include "log.h"
#include "lumivar-config.h"
#include "lumivar-rpc-objects.h"
#include "mq-mgr.h"
#include "notif-mgr.h"
#include "office-lock.h"
#include "path-utils.h"
#include "repo-checkout.h"
#include "repo-mgr.h"
#include "sync-mgr.h"
#include "sync-status.h"
#include "wt-monitor.h"

#include <event2/event.h>
#include <event2/thread.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace {

/* The fs manager's question whether a library is still synced. */
gboolean session_repo_known (const char *repo_id)
{
    // Reads the global `lumv`, which is set only at the very end of lumv_session_new, so the fs
    // manager can ask this only after the session has been made.
    return lumv_repo_manager_repo_exists (lumv->repo_mgr, repo_id);
}

/* The diff's question for the storage version of a library; -1 when the
 * library has no record. */
int session_repo_version (void *data, const char *repo_id)
{
    // Unlike the hooks below, this uses the session passed as `data` through diff_use_managers
    // rather than `lumv`. The repo reference is dropped once `version` is copied out.
    LumvRepo *repo = lumv_repo_manager_get_repo (((LumivarSession *)data)->repo_mgr, repo_id);
    if (!repo)
        return -1;
    int version = repo->version;
    lumv_repo_unref (repo);
    return version;
}

/* Removes the files in the temporary folder: blocks that a process ended
 * while writing them (never moved into the store), of use to no one. */
void clear_temporary_files (LumvFs *fs, const char *dir)
{
    // Called for each entry of the temporary folder. Only regular files are removed; subfolders
    // and entries that cannot be stat'ed are left alone. A failed unlink is logged, and the
    // callback returns 0 whether or not the removal worked.
    auto remove_file = [] (const char *dir_path, const LumvDirEntry *entry, void *,
                           gboolean *) -> int {
        LumvStat st;
        if (lumv_stat_from_find_data (entry, &st) == 0 && S_ISREG (st.st_mode) &&
            entry->fs->unlink (entry->fs, entry->dir_fd, entry->name, 0) < 0)
            g_warning ("Failed to remove temporary file %s/%s: %s.\n", dir_path, entry->name,
                       strerror (errno));
        return 0;
    };
    lumv_fs_traverse_directory (fs, dir, remove_file, nullptr);
}

/* Makes the folder `path` owner-only, also when it existed before. */
void make_private (LumvFs *fs, const char *path)
{
    // The mode is set on an open handle of the folder. Failing to open it or to change its mode is
    // only a warning, so the session is still made.
    int fd = fs->open (fs, AT_FDCWD, path, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0 || fs->set_mode (fs, fd, 0700) < 0)
        g_warning ("Failed to make %s private.\n", path);
    if (fd >= 0)
        fs->close (fs, fd);
}

/* Creates `path` with its parents; the message names `what` on failure. */
gboolean make_dir (LumvFs *fs, const char *path, const char *message_format, int mode = 0755)
{
    // `message_format` takes exactly one %s, filled with `path`. The mode applies to folders
    // created here (0755 unless given).
    if (lumv_fs_mkdir_with_parents (fs, path, mode) == 0)
        return TRUE;
    g_warning (message_format, path);
    return FALSE;
}

/* ------------------------------------------------------------------
 * The callbacks through which a lower area reaches a higher one. */

int repo_watch (const char *repo_id, const char *worktree)
{
    // Each hook in this group forwards to a manager through the global `lumv`. None of them works
    // before lumv_session_new has finished.
    return lumv_wt_monitor_watch_repo (lumv->wt_monitor, repo_id, worktree);
}

int repo_unwatch (const char *repo_id)
{
    return lumv_wt_monitor_unwatch_repo (lumv->wt_monitor, repo_id);
}

void repo_cancel_sync (const char *repo_id)
{
    lumv_sync_manager_cancel_sync_task (lumv->sync_mgr, repo_id);
}

void repo_set_task_error (const char *repo_id, int err_id)
{
    lumv_sync_manager_set_task_error_code (lumv->sync_mgr, repo_id, err_id);
}

int repo_remove (LumvRepo *repo)
{
    return lumv_sync_manager_remove_repo (lumv->sync_mgr, repo);
}

void repo_unsubscribe (LumvRepo *repo)
{
    lumv_notif_manager_unsubscribe_repo (lumv->notif_mgr, repo);
}

void repo_forget_locks (const char *repo_id)
{
    lumv_filelock_manager_remove (lumv->filelock_mgr, repo_id);
}

// This is a positional initialiser, so the order must match the field order of LumvRepoHooks. The
// last two entries are job functions of other areas, passed as they are. The table is assigned by
// value into `repo_mgr->hooks`.
const LumvRepoHooks kRepoHooks = {
    repo_watch,
    repo_unwatch,
    repo_cancel_sync,
    repo_set_task_error,
    repo_remove,
    repo_unsubscribe,
    repo_forget_locks,
    lock_office_file_thread,
    check_enc_blocks_thread,
};

void count_multipart_bytes (const char *repo_id, int bytes)
{
    lumv_sync_manager_add_multipart_uploaded_bytes (lumv->sync_mgr, repo_id, bytes);
}

gboolean clone_repo_in_sync (const char *repo_id)
{
    return lumv_sync_manager_repo_in_sync (lumv->sync_mgr, repo_id);
}

// The sync manager's functions fit these slots directly, so no wrappers are needed.
const LumvNotifSyncOps kNotifSyncOps = {
    lumv_sync_manager_update_server_head,
    lumv_sync_manager_check_locks_and_folder_perms,
};

/* A library whose server address is not settled yet cannot be reached. */
int http_lock (const char *host, gboolean fileserver_direct, const char *token, const char *repo_id,
               const char *path)
{
    // With no host there is no server call at all; the office-lock code gets -1.
    if (!host)
        return -1;
    return http_tx_manager_lock_file (lumv->http_tx_mgr, host, fileserver_direct, token, repo_id,
                                      path);
}

int http_unlock (const char *host, gboolean fileserver_direct, const char *token,
                 const char *repo_id, const char *path)
{
    if (!host)
        return -1;
    return http_tx_manager_unlock_file (lumv->http_tx_mgr, host, fileserver_direct, token, repo_id,
                                        path);
}

// This has static storage, so the pointer handed to lumv_office_lock_set_server_ops stays valid
// for the whole process.
const LumvOfficeLockServerOps kHttpOps = {http_lock, http_unlock};

/* Connections made through the proxy must not outlive it. */
void reconnect_notifications (LumivarSession *session)
{
    // The proxy hook can fire before the notification manager exists, so a NULL manager is
    // skipped.
    if (session->notif_mgr)
        lumv_notif_manager_reconnect_all (session->notif_mgr);
}

// This runs only after every manager has been created. The transfer manager gets pointers into the
// sync manager's counters and limits, so both read and update the same values rather than copies.
void connect_areas (LumivarSession *session)
{
    session->proxy_changed = reconnect_notifications;
    session->repo_mgr->hooks = kRepoHooks;
    lumv_office_lock_set_server_ops (&kHttpOps);
    HttpTxManager *http = session->http_tx_mgr;
    http->checkout_head = lumv_repo_checkout_new_head;
    http->count_multipart_bytes = count_multipart_bytes;
    http->sent_bytes = &session->sync_mgr->sent_bytes;
    http->recv_bytes = &session->sync_mgr->recv_bytes;
    http->upload_limit = &session->sync_mgr->upload_limit;
    http->download_limit = &session->sync_mgr->download_limit;
    session->clone_mgr->repo_in_sync = clone_repo_in_sync;
    lumv_notif_manager_set_sync_ops (session->notif_mgr, &kNotifSyncOps);
}

} // namespace

LumivarSession *lumv_session_new (const char *lumivar_dir, const char *worktree_dir,
                                  const char *config_dir)
{
    return lumv_session_new_with_fs (lumivar_dir, worktree_dir, config_dir, nullptr);
}

LumivarSession *lumv_session_new_with_fs (const char *lumivar_dir, const char *worktree_dir,
                                          const char *config_dir, LumvFs *fs)
{
    // If any folder is NULL, GLib logs a critical and the function returns NULL before anything is
    // created.
    g_return_val_if_fail (lumivar_dir && worktree_dir && config_dir, nullptr);
    if (!fs)
        fs = lumv_fs_real ();
    lumivar_rpc_objects_register_types ();

    // expand_path resolves a leading "~". A NULL result is treated as a name that is too long.
    // Each string is owned here until it is handed to the session.
    char *abs_data_dir = expand_path (lumivar_dir);
    char *abs_worktree_dir = expand_path (worktree_dir);
    char *abs_config_dir = expand_path (config_dir);
    char *tmp_file_dir = nullptr, *deleted_store = nullptr, *db_path = nullptr;
    sqlite3 *config_db = nullptr;
    LumivarSession *session = nullptr;
    // A deleted library's stores are moved into these three subfolders of "deleted_store" by the
    // start-up job.
    static const char *const store_kinds[] = {"commits", "fs", "blocks"};

    if (!abs_data_dir || !abs_worktree_dir || !abs_config_dir) {
        g_warning ("Folder name too long.\n");
        goto fail;
    }

    /* The data folder holds tokens and keys: owner-only, also when it
     * existed before. */
    if (!make_dir (fs, abs_data_dir, "Config dir %s does not exist and is unable to create\n",
                   0700))
        goto fail;
    // This runs after make_dir because a folder that already existed keeps its old mode.
    make_private (fs, abs_data_dir);
    if (!make_dir (fs, abs_worktree_dir, "Worktree %s does not exist and is unable to create\n"))
        goto fail;

    tmp_file_dir = g_build_filename (abs_data_dir, "tmpfiles", nullptr);
    if (!make_dir (fs, tmp_file_dir, "Temp file dir %s does not exist and is unable to create\n"))
        goto fail;
    // Leftover blocks from an earlier process are removed as soon as the folder exists, before the
    // block manager can add new ones.
    clear_temporary_files (fs, tmp_file_dir);

    deleted_store = g_build_filename (abs_data_dir, "deleted_store", nullptr);
    if (!make_dir (fs, deleted_store, "Directory %s does not exist and is unable to create\n"))
        goto fail;
    for (const char *kind : store_kinds) {
        char *sub = g_build_filename (deleted_store, kind, nullptr);
        gboolean ok = make_dir (fs, sub, "Directory %s does not exist and is unable to create\n");
        g_free (sub);
        if (!ok)
            goto fail;
    }

    // The path is freed right after opening; only the database handle is kept.
    db_path = g_build_filename (abs_data_dir, "config.db", nullptr);
    config_db = lumivar_session_config_open_db (db_path);
    g_free (db_path);
    if (!config_db) {
        g_warning ("Failed to open config db.\n");
        goto fail;
    }

    session = LUMIVAR_SESSION (g_object_new (LUMIVAR_TYPE_SESSION, nullptr));
    {
        /* Jobs and RPC threads add events to the loop. */
        static gsize threads_ready = 0;
        // libevent needs its thread locks switched on before the event base is made. The g_once
        // guard makes that happen once per process, even when several sessions are made.
        if (g_once_init_enter (&threads_ready)) {
            evthread_use_pthreads ();
            g_once_init_leave (&threads_ready, 1);
        }
    }
    session->ev_base = event_base_new ();
    lumv_event_loop_set_base (session->ev_base);
    session->lumv_dir = abs_data_dir;
    session->tmp_file_dir = tmp_file_dir;
    session->worktree_dir = abs_worktree_dir;
    session->config_dir = abs_config_dir;
    session->deleted_store = deleted_store;
    session->config_db = config_db;
    // Ownership has passed to the session, so the locals are cleared. Otherwise the fail path
    // would free strings the session now holds.
    abs_data_dir = abs_worktree_dir = abs_config_dir = tmp_file_dir = deleted_store = nullptr;
    config_db = nullptr;
    session->delete_confirm_threshold = DEFAULT_DELETE_CONFIRM_THRESHOLD;
    session->hide_windows_incompatible_path_notification = TRUE;
    session->proxy_port = -1;

    session->fs = fs;
    session->path_status = lumv_path_status_new ();
    // The chain stops at the first manager that fails, and the later ones are never made. The fs
    // manager comes first, so its block and commit managers are wired in only afterwards.
    if (!(session->fs_mgr = lumv_fs_manager_new (session->fs, session->lumv_dir)) ||
        !(session->block_mgr =
              lumv_block_manager_new (session->fs, session->lumv_dir, session->tmp_file_dir)) ||
        !(session->commit_mgr = lumv_commit_manager_new (session->fs, session->lumv_dir)) ||
        !(session->repo_mgr = lumv_repo_manager_new (session)) ||
        !(session->branch_mgr = lumv_branch_manager_new (session->fs, session->lumv_dir)) ||
        !(session->clone_mgr = lumv_clone_manager_new (session)) ||
        !(session->sync_mgr = lumv_sync_manager_new (session)) ||
        !(session->wt_monitor = lumv_wt_monitor_new (session)) ||
        !(session->http_tx_mgr = http_tx_manager_new (session)) ||
        !(session->filelock_mgr = lumv_filelock_manager_new (session)))
        goto fail;
    session->fs_mgr->block_mgr = session->block_mgr;
    session->fs_mgr->commit_mgr = session->commit_mgr;
    session->fs_mgr->repo_known = session_repo_known;
    diff_use_managers (session->fs_mgr, session->commit_mgr, session_repo_version, session);
    // LUMV_MAX_JOB_THREADS bounds the pool that runs jobs such as the start-up job.
    session->job_mgr = lumv_job_manager_new (LUMV_MAX_JOB_THREADS);
    session->ev_mgr = cevent_manager_new ();
    session->mq_mgr = lumv_mq_manager_new ();
    session->notif_mgr = lumv_notif_manager_new (session);
    // This must follow lumv_notif_manager_new, because connect_areas installs the sync operations
    // on the notification manager.
    connect_areas (session);
    // From this point the hooks and callbacks that read `lumv` reach this session.
    lumv = session;
    return session;

fail:
    /* Managers made so far live on: they may hold the session, and main
     * ends the process now anyway. */
    g_free (abs_data_dir);
    g_free (abs_worktree_dir);
    g_free (abs_config_dir);
    g_free (tmp_file_dir);
    g_free (deleted_store);
    if (config_db)
        sqlite_close_db (config_db);
    return nullptr;
}

void lumv_session_prepare (LumivarSession *session)
{
    g_return_if_fail (session != nullptr);

    // Settings must be loaded first: the next two lines copy the block size and the hash setting
    // from them.
    lumivar_session_config_load_identity (session);
    lumivar_session_config_load_settings (session);
    /* Both settings are read here only: the chunker keeps them. */
    session->fs_mgr->block_size = session->block_size;
    session->fs_mgr->disable_block_hash = session->disable_block_hash;
    // This creates the notification channel named in the header.
    lumv_mq_manager_init (session->mq_mgr);

    // The managers are initialised in this fixed order, the sync manager last. Nothing here stops
    // on a failure.
    lumv_commit_manager_init (session->commit_mgr);
    lumv_fs_manager_init (session->fs_mgr);
    lumv_branch_manager_init (session->branch_mgr);
    lumv_filelock_manager_init (session->filelock_mgr);
    lumv_repo_manager_init (session->repo_mgr);
    lumv_clone_manager_init (session->clone_mgr);
    lumv_sync_manager_init (session->sync_mgr);
}
