// The fetch phase of a checkout: three workers write the added and
// modified files while the calling thread keeps the index.
#include "checkout-files.h"

#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "atomic-file.h"
#include "crypt.h"
#include "diff.h"
#include "file-sync-error.h"
#include "filelock-mgr.h"
#include "fileops.h"
#include "http-tx-task.h"
#include "index.h"
#include "log.h"
#include "lumivar-session.h"
#include "name-case.h"
#include "office-lock.h"
#include "path-utils.h"
#include "repo-mgr.h"
#include "sync-error.h"
#include "sync-status.h"
#include "utils.h"
#include "wt-fileops.h"
#include "wt-ignore.h"
#include "wt-walk.h"
#include "worker-pool.h"

#undef DEBUG_FLAG
#define DEBUG_FLAG LUMIVAR_DEBUG_SYNC

namespace {

/* What the workers of one checkout share; read-only for them but for the
 * locked-file set, which has its own lock here. */
struct CheckoutWorkerData {
    LumvFs *fs;
    char repo_id[37];
    int version;
    LumvCrypt *crypt;
    HttpTxTask *task;
    std::string new_head;
    GAsyncQueue *finished; /* FileCheckoutTask, handed back */
    std::string worktree;
    LockedFileSet *fset;
    std::mutex fset_lock;
};

/* A worker's answer besides the FILE_CHECKOUT_ results: the temporary
 * file is written and waits to be placed by the phase's thread. */
#define FILE_CHECKOUT_WRITTEN 100

/* One file to check out. `entry` is the worker's own copy: the index
 * belongs to the phase's thread alone. */
struct FileCheckoutTask {
    char *path;            /* full worktree path */
    CacheEntry *entry;     /* the index entry's copy, or a new entry */
    DiffEntry *diff_entry; /* borrowed from the diff list */
    gboolean new_entry;
    gboolean skip;
    gboolean no_checkout;
    gboolean force_conflict;
    int result;
    int err; /* errno of a failed write or move */
    gboolean locked_on_server;
    char file_id[41];
    LumvAtomicFile *written; /* FILE_CHECKOUT_WRITTEN: the temporary file */
};

/* The user data of the block callback: the caller's aux record and the
 * size of the file being written, which bounds every block. */
struct FileBlockAux {
    CheckoutBlockAux aux; /* first: the callback may treat it as the plain record */
    const char *file_path;
    gint64 file_size;
    CheckoutLocalBlocks *local = nullptr; /* blocks the worktree's version holds */
    CheckoutPrefetch *prefetch = nullptr; /* blocks fetched ahead */
};

void file_checkout_task_free (FileCheckoutTask *t)
{
    if (!t)
        return;
    g_free (t->path);
    cache_entry_free (t->entry);
    /* A file written but never placed is of no use. */
    lumv_atomic_file_rollback (t->written);
    g_free (t);
}

CacheEntry *cache_entry_copy (const CacheEntry *src)
{
    CacheEntry *ce = cache_entry_new (src->name);
    guint32 len_flags = ce->ce_flags;
    memcpy (ce, src, offsetof (CacheEntry, ce_namelen));
    ce->ce_flags = (src->ce_flags & ~CE_NAMEMASK) | (len_flags & CE_NAMEMASK);
    ce->modifier = g_strdup (src->modifier);
    return ce;
}

/* The mode an index entry takes from a diff entry's mode. */
guint32 entry_mode_from_diff (guint32 mode)
{
    if (S_ISLNK (mode))
        return CE_MODE_LINK;
    if (S_ISDIR (mode))
        return CE_MODE_DIR;
    return (mode & 0100) ? CE_MODE_EXEC : CE_MODE_FILE;
}

/* A new index entry for a diff entry; its stat fields stay 0. */
CacheEntry *entry_from_diff (const DiffEntry *de)
{
    CacheEntry *ce = cache_entry_new (de->name);
    memcpy (ce->sha1, de->sha1, 20);
    ce->modifier = g_strdup (de->modifier);
    ce->ce_size = (guint64)MAX (de->size, 0);
    ce->ce_mtime_sec = (guint64)MAX (de->mtime, 0);
    ce->ce_mode = S_ISREG (de->mode) ? entry_mode_from_diff (de->mode) : CE_MODE_DIR;
    return ce;
}

/* Gives an entry the version of the diff entry. */
void entry_take_diff (CacheEntry *ce, const DiffEntry *de)
{
    ce->ce_mtime_sec = (guint64)MAX (de->mtime, 0);
    ce->ce_size = (guint64)MAX (de->size, 0);
    memcpy (ce->sha1, de->sha1, 20);
    g_free (ce->modifier);
    ce->modifier = g_strdup (de->modifier);
    ce->ce_mode = entry_mode_from_diff (de->mode);
}

void set_path_status (const char *repo_id, const char *path, guint32 mode, int status)
{
    if (lumv && lumv->path_status)
        lumv_path_status_update (lumv->path_status, repo_id, path, (int)mode, status, TRUE);
}

/* The first prefix of `a` whose last component differs from `b`'s only in
 * letter case; "" when the two are the same. */
std::string case_conflict_prefix (const std::string &a, const std::string &b)
{
    size_t start = 0;
    while (start <= a.size ()) {
        size_t end = a.find ('/', start);
        if (end == std::string::npos)
            end = a.size ();
        if (a.compare (start, end - start, b, start, end - start) != 0)
            return a.substr (0, end);
        start = end + 1;
    }
    return "";
}

/* ---------------------------------------------------------------- workers */

/* The block callback of the file checkout. */
int file_block_cb (const char *repo_id, const char *block_id, int fd, LumvCrypt *crypt,
                   void *user_data)
{
    FileBlockAux *fa = static_cast<FileBlockAux *> (user_data);
    LumvFs *fs = fa->aux.fs ? fa->aux.fs : lumv_fs_real ();
    gint64 pos = lumv_fs_lseek (fs, fd, 0, SEEK_CUR);
    gint64 left = pos < 0 ? -1 : fa->file_size - pos;
    if (left <= 0) {
        g_warning ("File %s has more content than its size %lld.\n", fa->file_path,
                   (long long)fa->file_size);
        if (fa->aux.task)
            http_tx_task_set_error (fa->aux.task, SYNC_ERROR_ID_LOCAL_DATA_CORRUPT);
        return -1;
    }
    if (!crypt) {
        int copied = checkout_local_blocks_copy (fa->local, block_id, fd, &fa->aux, left);
        if (copied == 0)
            copied = checkout_prefetch_take (fa->prefetch, block_id, fd, &fa->aux, left);
        if (copied != 0)
            return copied > 0 ? 0 : -1;
    }
    return checkout_fetch_block (repo_id, block_id, fd, crypt, &fa->aux, left);
}

/* The request of a task's file checkout; borrows from `t` and `data`. */
FileCheckoutRequest request_of (FileCheckoutTask *t, CheckoutWorkerData *data, gboolean *conflicted)
{
    HttpTxTask *task = data->task;
    FileCheckoutRequest req;
    memset (&req, 0, sizeof (req));
    req.repo_id = data->repo_id;
    req.version = data->version;
    req.file_id = t->file_id;
    req.file_path = t->path;
    req.mode = t->diff_entry->mode;
    req.mtime = t->diff_entry->mtime;
    req.crypt = data->crypt;
    req.in_repo_path = t->diff_entry->name;
    req.conflict_head_id = data->new_head.c_str ();
    req.force_conflict = t->force_conflict;
    req.conflicted = conflicted;
    req.email = (task->username && *task->username) ? task->username : task->email;
    return req;
}

/* Writes one file's temporary file for a worker: FILE_CHECKOUT_WRITTEN, or
 * another FILE_CHECKOUT_ result when there is nothing to place. */
int write_one_file (FileCheckoutTask *t, CheckoutWorkerData *data)
{
    HttpTxTask *task = data->task;
    DiffEntry *de = t->diff_entry;
    const char *name = de->name;

    if (t->no_checkout || checkout_path_refused (name, NULL))
        return FILE_CHECKOUT_DONE;

    t->locked_on_server = lumv->filelock_mgr && lumv_filelock_manager_is_file_locked (
                                                    lumv->filelock_mgr, data->repo_id, name);
    rawdata_to_hex (de->sha1, t->file_id, 20);

    if (worktree_file_locked_by_app (data->fs, name, data->worktree.c_str (),
                                     t->locked_on_server)) {
        std::lock_guard<std::mutex> guard (data->fset_lock);
        if (!lumv_locked_file_set_lookup (data->fset, name))
            send_file_sync_error (data->repo_id, task->repo_name, name,
                                  SYNC_ERROR_ID_FILE_LOCKED_BY_APP);
        lumv_locked_file_set_add_update (data->fset, name, "update", (gint64)t->entry->ce_mtime_sec,
                                         t->file_id);
        return FILE_CHECKOUT_DONE;
    }

    LumvFile *file =
        lumv_fs_manager_get_file (lumv->fs_mgr, data->repo_id, data->version, t->file_id);
    if (!file) {
        g_warning ("Failed to checkout file %s.\n", t->path);
        return FILE_CHECKOUT_FAILED;
    }

    FileBlockAux fa;
    fa.aux.fs = data->fs;
    fa.aux.repo_id = data->repo_id;
    fa.aux.host = task->host;
    fa.aux.token = task->token;
    fa.aux.fileserver_direct = task->fileserver_direct;
    fa.aux.task = task;
    fa.file_path = t->path;
    fa.file_size = file->file_size;

    int resume_block = 0;
    gint64 resume_offset = 0;
    if (!data->crypt && checkout_resume_point (data->repo_id, file, t->path, &fa.aux, &resume_block,
                                               &resume_offset))
        __atomic_fetch_add (&task->bytes_done, resume_offset, __ATOMIC_RELAXED);
    /* A file changed in place on the server: the blocks that its version in
     * the worktree already holds are copied from there, not fetched. */
    if (!data->crypt && !t->new_entry)
        fa.local = checkout_local_blocks_new (data->repo_id, data->version, t->entry, file, t->path,
                                              &fa.aux);
    /* Nothing of the file is here: its blocks are fetched ahead of the
     * writing. */
    if (!data->crypt && !fa.local)
        fa.prefetch = checkout_prefetch_start (data->repo_id, file, (guint32)resume_block, &fa.aux);
    lumv_file_unref (file);

    FileCheckoutRequest req = request_of (t, data, NULL);
    req.resume_offset = resume_offset;
    req.resume_block = resume_block;
    int error_code = 0;
    int written = lumv_fs_manager_checkout_write (lumv->fs_mgr, &req, &error_code, file_block_cb,
                                                  &fa, &t->written);
    int err = errno;
    checkout_local_blocks_free (fa.local);
    checkout_prefetch_free (fa.prefetch);
    if (written < 0) {
        t->err = err;
        g_warning ("Failed to checkout file %s.\n", t->path);
        return error_code == CHECKOUT_ERR_BLOCK ? FILE_CHECKOUT_BLOCK_FAILED : FILE_CHECKOUT_FAILED;
    }
    return FILE_CHECKOUT_WRITTEN;
}

/* A worker: one task. */
void checkout_worker (void *item, void *user_data)
{
    FileCheckoutTask *t = static_cast<FileCheckoutTask *> (item);
    CheckoutWorkerData *data = static_cast<CheckoutWorkerData *> (user_data);
    HttpTxTask *task = data->task;
    DiffEntry *de = t->diff_entry;
    CacheEntry *ce = t->entry;
    LumvFs *fs = data->fs;

    if (t->skip) {
        t->result = FILE_CHECKOUT_DONE;
        g_async_queue_push (data->finished, t);
        return;
    }

    LumvStat st;
    int stat_rc = lumv_fs_stat (fs, t->path, &st);
    int stat_errno = stat_rc < 0 ? errno : 0;
    if (!task->is_clone)
        set_path_status (data->repo_id, de->name, de->mode, SYNC_STATUS_SYNCING);

    if (stat_rc == 0 && S_ISREG (st.st_mode)) {
        /* Whether the user changed the file since the index recorded it
         * (by size, then by content); a file the index does not know is
         * the user's in any case. */
        bool changed = t->new_entry || worktree_file_changed_since_index (
                                           fs, t->path, &st, ce, data->crypt, data->version);

        if (changed) {
            if (compare_file_with_id (fs, t->path, &st, de->sha1, data->crypt, data->version) ==
                0) {
                lumivar_debug ("update index only.\n");
                /* Most likely placed by a checkout that was cut short
                 * before it removed the old version's backup. */
                lumv_fs_manager_drop_checkout_backup (lumv->fs_mgr, t->path);
                t->no_checkout = TRUE;
                fill_stat_cache_info (ce, &st);
                t->result = FILE_CHECKOUT_DONE;
                g_async_queue_push (data->finished, t);
                return;
            }
            g_message ("File %s is updated by user. Will checkout to conflict file later.\n",
                       t->path);
            t->force_conflict = TRUE;
        } else if (memcmp (ce->sha1, de->sha1, 20) == 0) {
            lumivar_debug ("wt and index are consistent. no need to checkout.\n");
            t->no_checkout = TRUE;
            if ((guint64)MAX (de->mtime, 0) != ce->ce_mtime_sec &&
                lumv_fs_set_file_time (fs, t->path, de->mtime) == 0)
                ce->ce_mtime_sec = (guint64)MAX (de->mtime, 0);
            if (lumv_fs_stat (fs, t->path, &st) == 0)
                fill_stat_cache_info (ce, &st);
            t->result = FILE_CHECKOUT_DONE;
            g_async_queue_push (data->finished, t);
            return;
        }
    } else if (stat_rc == 0 || stat_errno != ENOENT) {
        /* A folder, a link, a device, or a path that cannot be looked at:
         * never replaced, moved aside or written through. */
        g_warning ("Path %s is not a regular file, skip checkout.\n", t->path);
        t->err = stat_errno;
        t->result = FILE_CHECKOUT_FAILED;
        g_async_queue_push (data->finished, t);
        return;
    }

    t->result = write_one_file (t, data);
    if (http_tx_task_is_canceled (task)) {
        lumivar_debug ("Transfer canceled.\n");
        t->result = FILE_CHECKOUT_CANCELED;
    } else if (t->result == FILE_CHECKOUT_BLOCK_FAILED) {
        g_warning ("Transfer failed.\n");
    }
    g_async_queue_push (data->finished, t);
}

/* ------------------------------------------------------------- the phase */

/* Written files are placed in batches: one flush of the worktree's file
 * system makes every file of a batch durable before any of them takes its
 * name, so that a power cut leaves each file old or new, never empty. A
 * batch is placed once no worker has a file left, or once it holds this
 * much. Each file waiting holds its folder open (so that its temporary
 * file is removed even from a folder the user moved): the count keeps the
 * descriptors well below the usual limit of 1024 a process. */
#define CHECKOUT_PLACE_BATCH_BYTES (64 << 20)
#define CHECKOUT_PLACE_BATCH_FILES 256

struct Phase {
    CheckoutWorkerData data;
    IndexState *istate;
    const char *index_path;
    LumvCaseCache *case_cache;
    std::map<std::string, FileCheckoutTask *> pending;
    std::set<std::string> reported_conflicts;
    /* Scheduled paths too long for the case check, by case key. */
    std::map<std::string, std::string> long_paths;
    WorkerPool *pool = nullptr;
    int in_flight = 0; /* tasks handed to the workers and not back */
    std::vector<FileCheckoutTask *> to_place;
    gint64 batch_bytes = 0;
    gint64 bytes = 0;
    bool reported_checkout_error = false;
    /* The disk failed (full, read-only, I/O): the phase stops and fails. */
    bool disk_failed = false;
};

void report (Phase &ph, const char *path, int err_id)
{
    send_file_sync_error (ph.data.repo_id, ph.data.task->repo_name, path, err_id);
}

/* An error that no other file of the worktree would escape. */
bool is_disk_fault (int err)
{
    return err == ENOSPC || err == EIO || err == EROFS || err == EDQUOT;
}

/* Whether `name` clashes in letter case with what is on disk or, for paths
 * the case check does not look at, with an earlier path of this checkout;
 * reports the clash once. */
bool check_case_conflict (Phase &ph, const char *name)
{
    char *conflict = NULL;
    std::string clash;
    if (is_path_case_conflict (ph.data.worktree.c_str (), name, &conflict, ph.case_cache)) {
        clash = conflict ? conflict : name;
    } else if (strlen (name) >= LUMV_PATH_MAX) {
        auto it = ph.long_paths.emplace (lumv_name_case_key (name), name).first;
        if (it->second != name)
            clash = case_conflict_prefix (name, it->second);
    }
    g_free (conflict);
    if (clash.empty ())
        return false;
    if (ph.reported_conflicts.insert (clash).second) {
        g_message ("Path %s is case conflict, skip checkout\n", name);
        report (ph, clash.c_str (), SYNC_ERROR_ID_CASE_CONFLICT);
    }
    return true;
}

void report_checkout_error (Phase &ph, const char *name)
{
    if (!ph.reported_checkout_error) {
        ph.reported_checkout_error = true;
        report (ph, name, SYNC_ERROR_ID_CHECKOUT_FILE);
    } else {
        save_file_sync_error (ph.data.repo_id, ph.data.task->repo_name, name,
                              SYNC_ERROR_ID_CHECKOUT_FILE);
    }
}

void stop_pool (Phase &ph);

void schedule_file (Phase &ph, DiffEntry *de)
{
    const char *name = de->name;
    CacheEntry *existing = index_lookup_name (ph.istate, name, (int)strlen (name), FALSE);
    FileCheckoutTask *t = g_new0 (FileCheckoutTask, 1);
    t->diff_entry = de;
    if (existing) {
        t->entry = cache_entry_copy (existing);
    } else {
        t->entry = entry_from_diff (de);
        t->new_entry = TRUE;
    }

    int err_id = 0;
    if (checkout_path_refused (name, &err_id)) {
        g_message ("Path %s is invalid on Windows, skip checkout\n", name);
        report (ph, name, err_id);
        t->skip = TRUE;
    } else if (check_case_conflict (ph, name)) {
        t->skip = TRUE;
        t->no_checkout = TRUE;
    } else {
        t->path =
            prepare_checkout_path (ph.data.fs, ph.data.worktree.c_str (), name, (int)strlen (name));
        if (!t->path) {
            /* A file or a link where a parent folder should be: the file
             * cannot be written and its entry stays as it was. */
            if (is_disk_fault (errno))
                ph.disk_failed = true;
            report_checkout_error (ph, name);
            file_checkout_task_free (t);
            return;
        }
    }

    if (ph.pending.count (name)) {
        file_checkout_task_free (t);
        return;
    }
    ph.pending[name] = t;
    ph.in_flight++;
    /* With no thread to be had, the pool goes and the files are written
     * here, one by one. */
    if (ph.pool && worker_pool_push (ph.pool, t) < 0)
        stop_pool (ph);
    if (!ph.pool)
        checkout_worker (t, &ph.data);
}

/* An added empty folder, on the phase's thread. */
void checkout_dir_entry (Phase &ph, DiffEntry *de)
{
    const char *name = de->name;
    CacheEntry *ce = index_lookup_name (ph.istate, name, (int)strlen (name), FALSE);
    CacheEntry *made = NULL;
    if (!ce)
        ce = made = entry_from_diff (de);

    int err_id = 0;
    if (checkout_path_refused (name, &err_id)) {
        g_message ("Path %s is invalid on Windows, skip checkout\n", name);
        report (ph, name, err_id);
    } else if (check_case_conflict (ph, name)) {
        /* reported */
    } else if (checkout_empty_dir (ph.data.fs, ph.data.worktree.c_str (), name, de->mtime, ce) ==
               0) {
        set_path_status (ph.data.repo_id, name, S_IFDIR, SYNC_STATUS_SYNCED);
    } else if (is_disk_fault (errno)) {
        ph.disk_failed = true;
    }

    if (!made) {
        ce->ce_mtime_sec = (guint64)MAX (de->mtime, 0);
        ph.istate->changed = 1;
    } else if (!(made->ce_flags & CE_REMOVE)) {
        if (index_add_cache_entry (ph.istate, made, INDEX_ADD_OK_TO_ADD | INDEX_ADD_OK_TO_REPLACE) <
            0)
            cache_entry_free (made);
    } else {
        cache_entry_free (made);
    }
}

/* Saves the index; a failure fails the phase (see repo-checkout.h). */
void write_index (Phase &ph)
{
    if (write_index_via_shadow (ph.data.fs, ph.istate, ph.index_path) < 0) {
        g_warning ("Failed to write index of repo %.8s.\n", ph.data.repo_id);
        ph.disk_failed = true;
    }
}

/* Takes a finished task's entry into the index. */
void apply_result (Phase &ph, FileCheckoutTask *t)
{
    DiffEntry *de = t->diff_entry;
    HttpTxTask *task = ph.data.task;

    if (t->result == FILE_CHECKOUT_FAILED) {
        report_checkout_error (ph, de->name);
        if (!task->is_clone)
            set_path_status (ph.data.repo_id, de->name, de->mode, SYNC_STATUS_ERROR);
        /* The worktree still holds the old version (or nothing): so does
         * the index, or the next scan would take the old content for a
         * local change and upload it over the server's. */
        return;
    }

    if (!task->is_clone)
        set_path_status (ph.data.repo_id, de->name, de->mode, SYNC_STATUS_SYNCED);
    CacheEntry *ce = t->entry;
    t->entry = NULL;
    if (!t->new_entry) {
        /* A file that already held the new content keeps its own time:
         * the index must match what is on disk. */
        guint64 disk_mtime = ce->ce_mtime_sec;
        entry_take_diff (ce, de);
        if (t->no_checkout && !t->skip && (ce->ce_flags & CE_REGULAR_FILE))
            ce->ce_mtime_sec = disk_mtime;
    }
    if ((ce->ce_flags & CE_REMOVE) ||
        index_add_cache_entry (ph.istate, ce, INDEX_ADD_OK_TO_ADD | INDEX_ADD_OK_TO_REPLACE) < 0)
        cache_entry_free (ce);
}

/* A task that is done with: into the index, out of the pending table; the
 * index is saved every CHECKOUT_INDEX_WRITE_BYTES and after the last. */
void finish_task (Phase &ph, FileCheckoutTask *t)
{
    if (t->result == FILE_CHECKOUT_FAILED && is_disk_fault (t->err))
        ph.disk_failed = true;
    apply_result (ph, t);
    gint64 size = t->diff_entry->size;
    ph.pending.erase (t->diff_entry->name);
    file_checkout_task_free (t);
    if (ph.disk_failed)
        return;
    if (ph.pending.empty ()) {
        write_index (ph);
        return;
    }
    ph.bytes += MAX (size, 0);
    if (ph.bytes >= CHECKOUT_INDEX_WRITE_BYTES) {
        write_index (ph);
        ph.bytes = 0;
    }
}

/* Moves one written file into place, on the phase's thread. */
void place_file (Phase &ph, FileCheckoutTask *t)
{
    CheckoutWorkerData *data = &ph.data;
    const char *name = t->diff_entry->name;
    gboolean conflicted = FALSE;
    FileCheckoutRequest req = request_of (t, data, &conflicted);
    LumvAtomicFile *af = t->written;
    t->written = NULL;

    /* A file locked on the server by someone else is read-only on disk;
     * the new version takes its place all the same and is marked again. */
    if (t->locked_on_server)
        lumv_filelock_manager_unlock_wt_file (lumv->filelock_mgr, data->repo_id, name);
    int error_code = 0;
    int rc = lumv_fs_manager_checkout_place (lumv->fs_mgr, &req, af, &error_code);
    int err = errno;
    if (t->locked_on_server)
        lumv_filelock_manager_lock_wt_file (lumv->filelock_mgr, data->repo_id, name);
    if (rc < 0) {
        g_warning ("Failed to checkout file %s.\n", t->path);
        t->err = err;
        t->result = FILE_CHECKOUT_FAILED;
        return;
    }

    if (conflicted) {
        send_file_sync_error (data->repo_id, data->task->repo_name, name, SYNC_ERROR_ID_CONFLICT);
    } else if (!data->task->is_clone) {
        /* A conflict copy that another machine made: the user should look
         * at the file it belongs to. */
        GRegex *re = lumv_conflict_copy_regex ();
        if (re && g_regex_match (re, name, (GRegexMatchFlags)0, NULL)) {
            char *orig = g_regex_replace_literal (re, name, -1, 0, "", (GRegexMatchFlags)0, NULL);
            if (orig)
                send_file_sync_error (data->repo_id, data->task->repo_name, orig,
                                      SYNC_ERROR_ID_CONFLICT);
            g_free (orig);
        }
    }

    LumvStat st;
    if (lumv_fs_stat (data->fs, t->path, &st) == 0)
        fill_stat_cache_info (t->entry, &st);
    t->result = FILE_CHECKOUT_DONE;
}

/* One flush of the worktree's file system; 0, or the errno of a failure
 * (logged with `what`). */
int flush_worktree (Phase &ph, const char *what)
{
    if (lumv_fs_flush_all (ph.data.fs, ph.data.worktree.c_str ()) == 0)
        return 0;
    int err = errno;
    g_warning ("Failed to flush %s of repo %.8s: %s.\n", what, ph.data.repo_id, strerror (err));
    return err;
}

/* Flushes the written files of the batch to the disk at once and places
 * each. Unless `finish`, the placed tasks stay in `ph.to_place` and out of
 * the index. */
void place_written (Phase &ph, bool finish)
{
    std::vector<FileCheckoutTask *> batch;
    batch.swap (ph.to_place);
    ph.batch_bytes = 0;
    if (batch.empty ())
        return;
    int flush_err = flush_worktree (ph, "checked out files");
    for (FileCheckoutTask *t : batch) {
        if (flush_err != 0) {
            /* Not known to be on the disk: not placed. */
            t->err = flush_err;
            t->result = FILE_CHECKOUT_FAILED;
        } else {
            place_file (ph, t);
        }
    }
    /* The new names must be on the disk before the index records them:
     * the worktree may be on another file system than the index, whose
     * save flushes only its own. */
    if (flush_err == 0 && (flush_err = flush_worktree (ph, "placed files")) != 0) {
        for (FileCheckoutTask *t : batch) {
            if (t->result == FILE_CHECKOUT_DONE) {
                t->err = flush_err;
                t->result = FILE_CHECKOUT_FAILED;
            }
        }
    }
    if (!finish) {
        ph.to_place = std::move (batch);
        return;
    }
    for (FileCheckoutTask *t : batch)
        finish_task (ph, t);
}

void place_batch (Phase &ph)
{
    place_written (ph, true);
}

void stop_pool (Phase &ph)
{
    if (ph.pool) {
        /* Queued tasks are dropped; running ones finish first. */
        worker_pool_free (ph.pool, true);
        ph.pool = nullptr;
    }
}

} // namespace

gboolean checkout_path_refused (const char *path, int *err_id)
{
    int dummy;
    if (!err_id)
        err_id = &dummy;
    *err_id = SYNC_ERROR_ID_PATH_INVALID_CHARACTER;
    if (!path || !*path || path[0] == '/' || g_str_has_suffix (path, "/") || strstr (path, "//"))
        return TRUE;
    int kind = LUMV_INVALID_PATH_NAME;
    if (check_windows_invalid_path (path, &kind)) {
        if (kind == LUMV_INVALID_PATH_TRAILING)
            *err_id = SYNC_ERROR_ID_PATH_END_SPACE_PERIOD;
        return TRUE;
    }
    return FALSE;
}

int checkout_empty_dir (LumvFs *fs, const char *worktree, const char *path, gint64 mtime,
                        CacheEntry *ce)
{
    g_return_val_if_fail (fs != NULL && worktree != NULL && path != NULL, FILE_CHECKOUT_FAILED);
    /* With a trailing "/" every component is made a folder, the last one
     * included, without passing a link. */
    std::string dir = std::string (path) + "/";
    char *full = prepare_checkout_path (fs, worktree, dir.c_str (), (int)dir.size ());
    if (!full) {
        int err = errno;
        g_warning ("Failed to create empty dir %s in checkout.\n", path);
        errno = err;
        return FILE_CHECKOUT_FAILED;
    }
    std::string folder = std::string (worktree) + "/" + path;
    g_free (full);
    if (mtime != 0 && lumv_fs_set_file_time (fs, folder.c_str (), mtime) < 0)
        g_warning ("Failed to set mtime for %s.\n", folder.c_str ());
    LumvStat st;
    if (ce && lumv_fs_stat (fs, folder.c_str (), &st) == 0)
        fill_stat_cache_info (ce, &st);
    return 0;
}

int checkout_fetch_and_write_files (LumvFs *fs, const char *repo_id, int version,
                                    const char *worktree, IndexState *istate,
                                    const char *index_path, LumvCrypt *crypt, HttpTxTask *task,
                                    GList *results, const char *new_head, LockedFileSet *fset,
                                    LumvCaseCache *case_cache)
{
    g_return_val_if_fail (fs && repo_id && worktree && istate && index_path && task && new_head &&
                              fset,
                          FILE_CHECKOUT_CANCELED);

    Phase ph;
    ph.data.fs = fs;
    g_strlcpy (ph.data.repo_id, repo_id, sizeof (ph.data.repo_id));
    ph.data.version = version;
    ph.data.crypt = crypt;
    ph.data.task = task;
    ph.data.new_head = new_head;
    ph.data.finished = g_async_queue_new ();
    ph.data.worktree = worktree;
    ph.data.fset = fset;
    ph.istate = istate;
    ph.index_path = index_path;
    ph.case_cache = case_cache;
    /* A pool whose threads cannot start is found at the push
     * (schedule_file). */
    ph.pool = worker_pool_new ("checkout", checkout_worker, &ph.data, CHECKOUT_FILE_WORKERS, 0);

    int ret = FILE_CHECKOUT_DONE;
    for (GList *p = results; p && !ph.disk_failed; p = p->next) {
        DiffEntry *de = (DiffEntry *)p->data;
        if (de->status == DIFF_STATUS_ADDED || de->status == DIFF_STATUS_MODIFIED)
            schedule_file (ph, de);
        else if (de->status == DIFF_STATUS_DIR_ADDED)
            checkout_dir_entry (ph, de);
    }

    if (ph.pending.empty () && !ph.disk_failed) {
        stop_pool (ph);
        if (results)
            write_index (ph);
        g_async_queue_unref (ph.data.finished);
        return ph.disk_failed ? FILE_CHECKOUT_FAILED : FILE_CHECKOUT_DONE;
    }

    while (ph.in_flight > 0 && !ph.disk_failed) {
        FileCheckoutTask *t = (FileCheckoutTask *)g_async_queue_pop (ph.data.finished);
        ph.in_flight--;
        if (t->result == FILE_CHECKOUT_CANCELED || t->result == FILE_CHECKOUT_BLOCK_FAILED) {
            ret = t->result;
            g_atomic_int_set (&task->stop_all, 1);
            break;
        }
        if (t->result == FILE_CHECKOUT_WRITTEN) {
            ph.to_place.push_back (t);
            ph.batch_bytes += MAX (t->diff_entry->size, 0);
        } else {
            finish_task (ph, t);
        }
        if (ph.in_flight == 0 || ph.batch_bytes >= CHECKOUT_PLACE_BATCH_BYTES ||
            ph.to_place.size () >= CHECKOUT_PLACE_BATCH_FILES)
            place_batch (ph);
    }

    stop_pool (ph);
    /* Files written before a cancel or a failed block are whole: once
     * flushed like a finished batch, they take their place (the index is
     * not saved; the next checkout finds them). */
    if (ret != FILE_CHECKOUT_DONE && !ph.disk_failed)
        place_written (ph, false);
    for (FileCheckoutTask *t : ph.to_place) {
        ph.pending.erase (t->diff_entry->name);
        file_checkout_task_free (t);
    }
    ph.to_place.clear ();
    /* Tasks the stopped workers never took, or that were never placed. */
    while (FileCheckoutTask *t = (FileCheckoutTask *)g_async_queue_try_pop (ph.data.finished))
        ph.pending.erase (t->diff_entry->name), file_checkout_task_free (t);
    for (auto &kv : ph.pending)
        file_checkout_task_free (kv.second);
    g_async_queue_unref (ph.data.finished);
    if (ph.disk_failed)
        return FILE_CHECKOUT_FAILED;
    return ret;
}

int checkout_file_with_block_fetch (LumvRepo *repo, const char *file_id, const char *file_path,
                                    guint32 mode, gint64 mtime, LumvCrypt *crypt,
                                    const char *in_repo_path, const char *conflict_head_id,
                                    gboolean force_conflict, gboolean *conflicted,
                                    const char *email, CheckoutBlockAux *aux)
{
    g_return_val_if_fail (repo && file_id && file_path && in_repo_path && conflict_head_id && aux,
                          -1);

    LumvFile *file = lumv_fs_manager_get_file (lumv->fs_mgr, repo->id, repo->version, file_id);
    if (!file) {
        g_warning ("Failed to checkout file %s.\n", file_path);
        return -1;
    }
    FileBlockAux fa;
    fa.aux = *aux;
    fa.file_path = file_path;
    fa.file_size = file->file_size;

    int resume_block = 0;
    gint64 resume_offset = 0;
    if (!crypt)
        checkout_resume_point (repo->id, file, file_path, aux, &resume_block, &resume_offset);
    lumv_file_unref (file);

    FileCheckoutRequest req;
    memset (&req, 0, sizeof (req));
    req.repo_id = repo->id;
    req.version = repo->version;
    req.file_id = file_id;
    req.file_path = file_path;
    req.mode = mode;
    req.mtime = mtime;
    req.crypt = crypt;
    req.in_repo_path = in_repo_path;
    req.conflict_head_id = conflict_head_id;
    req.force_conflict = force_conflict;
    req.conflicted = conflicted;
    req.email = email;
    req.resume_offset = resume_offset;
    req.resume_block = resume_block;

    int error_code = 0;
    return lumv_fs_manager_checkout_file (lumv->fs_mgr, &req, &error_code, file_block_cb, &fa);
}
