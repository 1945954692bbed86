// The worktree scan: index and change set brought up to date with the
// worktree.
#include "wt-scan.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "changeset.h"
#include "file-sync-error.h"
#include "filelock-mgr.h"
#include "folder-perms.h"
#include "fs-mgr.h"
#include "index.h"
#include "log.h"
#include "lumivar-session.h"
#include "name-case.h"
#include "office-lock.h"
#include "path-utils.h"
#include "repo-mgr.h"
#include "sync-error.h"
#include "sync-status.h"
#include "wt-ignore.h"
#include "wt-listings.h"
#include "wt-walk.h"
#include "worker-pool.h"

namespace {

// One folder enumeration of the recursive add.
struct ScanParams {
    LumvFs *fs;
    const char *repo_id;
    int version;
    const char *modifier;
    IndexState *istate;
    const char *worktree;
    LumvCrypt *crypt;
    gboolean ignore_empty_dir;
    GList *ignore_list;
    gint64 *total_size;
    GQueue **remain_files;
    ScanOptions *options;
    WtListings *listings = nullptr; /* folders listed ahead (large trees) */
    bool disk_failed = false;       /* a file met a disk fault: the scan stops */
};

void set_status (const char *repo_id, const std::string &path, int mode, int status,
                 gboolean refresh)
{
    // The worktree itself has no path status; its state is the library's.
    if (path.empty () || !lumv || !lumv->path_status)
        return;
    lumv_path_status_update (lumv->path_status, repo_id, path.c_str (), mode, status, refresh);
}

gboolean path_writable (const ScanParams *p, const std::string &path)
{
    if (!p->options)
        return TRUE;
    return lumv_repo_path_is_writable (p->repo_id, p->options->is_repo_ro, path.c_str ());
}

bool update_status (const ScanParams *p)
{
    return p->options && p->options->update_status;
}

std::string child_path (const std::string &parent, const char *name)
{
    return parent.empty () ? name : parent + "/" + name;
}

// The name of the folder that holds the folder at `full`.
std::string parent_folder_name (const std::string &full)
{
    size_t slash = full.rfind ('/');
    if (slash == std::string::npos || slash == 0)
        return std::string ();
    size_t prev = full.rfind ('/', slash - 1);
    return full.substr (prev == std::string::npos ? 0 : prev + 1,
                        slash - (prev == std::string::npos ? 0 : prev + 1));
}

// Why an entry that is not ignored is still not synced.
enum Refusal {
    REFUSE_NONE = 0,
    REFUSE_END_SPACE_PERIOD,
    REFUSE_INVALID_NAME,
    REFUSE_CASE_CONFLICT
};

int refusal_error_id (int refusal)
{
    switch (refusal) {
    case REFUSE_END_SPACE_PERIOD:
        return SYNC_ERROR_ID_PATH_END_SPACE_PERIOD;
    case REFUSE_INVALID_NAME:
        return SYNC_ERROR_ID_PATH_INVALID_CHARACTER;
    default:
        return SYNC_ERROR_ID_CASE_CONFLICT;
    }
}

int name_refusal (const char *name)
{
    int kind = 0;
    if (!check_windows_invalid_path (name, &kind))
        return REFUSE_NONE;
    return kind == LUMV_INVALID_PATH_TRAILING ? REFUSE_END_SPACE_PERIOD : REFUSE_INVALID_NAME;
}

/* One entry of the folder being added, from its listing taken ahead or
 * listed now. */
struct DirItem {
    const char *name;
    const LumvStat *st; /* NULL for an unchanged file listed ahead */
    guint32 mode;
    gint64 mtime;
    bool ignored;
    bool unchanged; /* a regular file as its index entry records it */
};

// Of each group of names that differ only in letter case, keeps the one
// the index knows (else the first in byte order) and refuses the others.
void refuse_case_conflicts (IndexState *istate, const std::string &path,
                            const std::vector<DirItem> &entries, const std::vector<bool> &candidate,
                            std::vector<int> &refusal)
{
    // Sorted keys put each group side by side; a hash of groups would cost
    // two allocations for every name of every folder of every scan.
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve (entries.size ());
    for (size_t i = 0; i < entries.size (); i++)
        if (candidate[i])
            keys.emplace_back (lumv_name_case_key (entries[i].name), i);
    std::sort (keys.begin (), keys.end ());
    for (size_t first = 0, end; first < keys.size (); first = end) {
        for (end = first + 1; end < keys.size () && keys[end].first == keys[first].first; end++)
            ;
        if (end - first < 2)
            continue;
        // In listing order, as the group was met.
        std::vector<size_t> members;
        for (size_t k = first; k < end; k++)
            members.push_back (keys[k].second);
        size_t keep = members[0];
        for (size_t i : members) {
            if (wt_index_knows (istate, child_path (path, entries[i].name))) {
                keep = i;
                break;
            }
        }
        for (size_t i : members)
            if (i != keep)
                refusal[i] = REFUSE_CASE_CONFLICT;
    }
}

void report_listing_failure (const ScanParams *p, const std::string &path, const std::string &full,
                             bool part_way, int err, bool ignored)
{
    if (part_way)
        g_warning ("FindNextFile failed %s: %lu.\n", full.c_str (), (unsigned long)err);
    else
        g_warning ("FindFirstFile failed %s: %lu.\n", full.c_str (), (unsigned long)err);
    set_status (p->repo_id, path, S_IFDIR, SYNC_STATUS_ERROR, TRUE);
    // Folders that the system keeps closed inside "Documents" are a known
    // sight and not worth an error the user must dismiss.
    if (!ignored && parent_folder_name (full) != "Documents")
        send_file_sync_error (p->repo_id, NULL, path.c_str (), SYNC_ERROR_ID_INDEX_ERROR);
}

/* A folder of the pass, opened only when something needs its descriptor:
 * a folder listed ahead is never opened again, unless a subfolder that
 * was not listed ahead must be opened from it. Each open is relative to
 * its parent's descriptor and never through a link, as the walk's. */
struct PassDir {
    LumvFs *fs;
    PassDir *parent;
    const char *name; /* in `parent` */
    int fd;
    int err = 0; /* errno of a failed open */
    PassDir (LumvFs *layer, int opened) : fs (layer), parent (nullptr), name (nullptr), fd (opened)
    {}
    PassDir (PassDir *up, const char *sub) : fs (up->fs), parent (up), name (sub), fd (-1) {}
    PassDir (const PassDir &) = delete;
    PassDir &operator= (const PassDir &) = delete;
    ~PassDir ()
    {
        if (parent && fd >= 0)
            fs->close (fs, fd);
    }
    /* The descriptor, opened now if need be; -1 with errno set. */
    int get ()
    {
        if (fd >= 0 || !parent)
            return fd;
        if (err) {
            errno = err;
            return -1;
        }
        int up = parent->get ();
        fd = up < 0 ? -1 : wt_open_subdir (fs, up, name);
        if (fd < 0)
            err = errno ? errno : EIO;
        return fd;
    }
};

int add_directory (ScanParams *p, PassDir &dir, const std::string &path, const std::string &full,
                   const LumvStat *st, bool ignored);

/* ------------------------------------------------------ indexing ahead
 *
 * The new and changed files of one folder are chunked, hashed and stored
 * on a pool before the folder's in-order pass, which then takes their ids
 * as it adds them to the index and the change set: several files of one
 * commit are indexed at once, while everything the pass decides (what is
 * added, in which order, what is reported) stays as it was. A file whose
 * indexing ahead failed is indexed again in the pass, which reports it. */

const int INDEX_AHEAD_THREADS = 4;
/* Larger files are indexed in the pass, each on writer threads of its own
 * (cdc.h); their buffers are not multiplied by the pool's threads. */
const gint64 INDEX_AHEAD_MAX_SIZE = 8 << 20;

struct AheadFile {
    std::string full;
    unsigned char sha1[20];
    int ret = -1;
};

struct AheadBatch {
    const char *repo_id;
    int version;
    LumvCrypt *crypt;
    GAsyncQueue *done;
};

struct AheadTask {
    AheadBatch *batch;
    AheadFile *file;
};

void index_ahead_worker (gpointer data, gpointer)
{
    AheadTask *t = (AheadTask *)data;
    gint64 size = 0;
    gboolean use_cdc = !(lumv && lumv->disable_block_hash);
    t->file->ret = lumv_fs_manager_index_blocks (lumv->fs_mgr, t->batch->repo_id, t->batch->version,
                                                 t->file->full.c_str (), t->file->sha1, &size,
                                                 t->batch->crypt, TRUE, use_cdc, NULL);
    g_async_queue_push (t->batch->done, t);
}

/* The pool shared by every scan; its threads end when idle for long. */
WorkerPool *index_ahead_pool ()
{
    static WorkerPool *pool =
        worker_pool_new ("index-ahead", index_ahead_worker, NULL, INDEX_AHEAD_THREADS, 0);
    return pool;
}

using AheadFiles = std::unordered_map<std::string, AheadFile>;

/* Whether the in-order pass will index the changed file at `rel`: not
 * held back by permissions or locks. */
bool will_index (ScanParams *p, const std::string &rel)
{
    ScanOptions *o = p->options;
    if (o) {
        if (!lumv_repo_path_is_writable (p->repo_id, o->is_repo_ro, rel.c_str ()) ||
            lumv_filelock_manager_is_file_locked (lumv->filelock_mgr, p->repo_id, rel.c_str ()))
            return false;
        if (o->fset && lumv_locked_file_set_lookup (o->fset, rel.c_str ()))
            return false;
    }
    return true;
}

/* Indexes the files of the folder that the pass will index, on the pool,
 * and waits for them. Nothing when fewer than two, or when files go to the
 * queue of a later partial commit; no more than a partial commit takes. */
void index_ahead (ScanParams *p, const std::string &path, const std::string &full,
                  const std::vector<DirItem> &entries, const std::vector<int> &refusal,
                  AheadFiles &ahead)
{
    if (!lumv || !lumv->fs_mgr || (p->remain_files && *p->remain_files))
        return;
    gint64 budget = p->total_size ? PARTIAL_COMMIT_THRESHOLD - *p->total_size : G_MAXINT64;
    for (size_t i = 0; i < entries.size () && budget > 0; i++) {
        const DirItem &e = entries[i];
        if (e.ignored || e.unchanged || refusal[i] != REFUSE_NONE || !S_ISREG (e.mode) ||
            e.st->st_size == 0 || e.st->st_size > INDEX_AHEAD_MAX_SIZE)
            continue;
        if (!will_index (p, child_path (path, e.name)))
            continue;
        std::string child_full = full + "/" + e.name;
        ahead[child_full].full = child_full;
        budget -= e.st->st_size;
    }
    if (ahead.size () < 2) {
        ahead.clear ();
        return;
    }
    AheadBatch batch{p->repo_id, p->version, p->crypt, g_async_queue_new ()};
    std::vector<AheadTask> tasks;
    tasks.reserve (ahead.size ());
    for (auto &kv : ahead)
        tasks.push_back ({&batch, &kv.second});
    /* With no thread to be had, a file is indexed here, as the pass would. */
    WorkerPool *pool = index_ahead_pool ();
    for (AheadTask &t : tasks)
        if (worker_pool_push (pool, &t) < 0)
            index_ahead_worker (&t, NULL);
    for (size_t k = 0; k < tasks.size (); k++)
        g_async_queue_pop (batch.done);
    g_async_queue_unref (batch.done);
}

/* The pass's index callback: the id found ahead, else indexing now. */
struct AheadLookup {
    const AheadFiles *ahead;
    int *report;
};

int ahead_or_index_cb (const char *repo_id, int version, const char *full_path,
                       unsigned char sha1[], struct LumvCrypt *crypt, gboolean write_data,
                       void *user_data)
{
    AheadLookup *l = (AheadLookup *)user_data;
    auto it = l->ahead->find (full_path);
    if (write_data && it != l->ahead->end () && it->second.ret == 0) {
        memcpy (sha1, it->second.sha1, 20);
        return 0;
    }
    return index_file_blocks_callback (repo_id, version, full_path, sha1, crypt, write_data,
                                       l->report);
}

int add_file (LumvFs *fs, const char *repo_id, int version, const char *modifier,
              struct IndexState *istate, const char *path, const char *full_path,
              const LumvStat *st, struct LumvCrypt *crypt, gint64 *total_size,
              GQueue **remain_files, ScanOptions *options, const AheadFiles *ahead);

/* What the options say of the regular file `path` (of `mode` and `mtime`)
 * before it is indexed: true when it is left alone (not writable, locked
 * on the server, or held by a locked-file record). `changed` tells whether
 * it differs from its index entry (only the status pass asks); statuses
 * and errors are set as due. */
bool file_held_back (const char *repo_id, const char *path, guint32 mode, gint64 mtime,
                     bool changed, ScanOptions *options)
{
    gboolean writable = lumv_repo_path_is_writable (repo_id, options->is_repo_ro, path);
    gboolean locked = lumv_filelock_manager_is_file_locked (lumv->filelock_mgr, repo_id, path);
    if (options->update_status) {
        if (changed && !writable) {
            send_file_sync_error (repo_id, NULL, path, SYNC_ERROR_ID_UPDATE_TO_READ_ONLY_REPO);
            return true;
        }
        if (changed && locked)
            return true;
        set_status (repo_id, path, mode, changed ? SYNC_STATUS_SYNCING : SYNC_STATUS_SYNCED, FALSE);
    }
    if (!writable || locked)
        return true;
    if (options->fset) {
        LockedFile *record = lumv_locked_file_set_lookup (options->fset, path);
        if (record && g_strcmp0 (record->operation, "delete") == 0) {
            // The deletion waits for the file as it was; a changed file
            // is the user's again.
            if (mtime == record->old_mtime)
                return true;
            lumv_locked_file_set_remove (options->fset, path, FALSE);
        } else if (record && g_strcmp0 (record->operation, "update") == 0) {
            return true;
        }
    }
    return false;
}

/* add_file for a file its index entry records as it is (decided while
 * listing): nothing to read or index, only what the options ask for. */
void keep_unchanged_file (ScanParams *p, const std::string &rel, guint32 mode, gint64 mtime)
{
    if (p->options && file_held_back (p->repo_id, rel.c_str (), mode, mtime, false, p->options))
        return;
    if (!update_status (p)) // else file_held_back has set it
        set_status (p->repo_id, rel, mode, SYNC_STATUS_SYNCED, FALSE);
}

// Adds the subfolder `e` of `dir`, opened now (never through a link)
// unless its listing was taken ahead.
void add_subdirectory (ScanParams *p, PassDir &dir, const DirItem &e, const std::string &path,
                       const std::string &full, bool ignored)
{
    PassDir sub (&dir, e.name);
    bool listed_ahead = p->listings && !ignored && p->listings->find (path);
    if (!listed_ahead && sub.get () < 0) {
        report_listing_failure (p, path, full, false, sub.err, ignored);
        return;
    }
    add_directory (p, sub, path, full, e.st, ignored);
}

bool queueing (const ScanParams *p)
{
    return p->remain_files && *p->remain_files;
}

int add_directory (ScanParams *p, PassDir &dir, const std::string &path, const std::string &full,
                   const LumvStat *st, bool ignored)
{
    // The entries come from the listing taken ahead (whose content this
    // pass takes over and frees as it goes) or are listed now.
    WtListing listing;
    std::vector<WtDirEntry> listed_now;
    std::vector<DirItem> entries;
    WtListing *ahead_listing = p->listings && !ignored ? p->listings->find (path) : nullptr;
    if (ahead_listing) {
        listing = std::move (*ahead_listing);
        entries.reserve (listing.entries.size ());
        for (const WtListedEntry &e : listing.entries)
            entries.push_back ({listing.name_of (e), listing.stat_of (e), e.mode, e.mtime,
                                e.ignored, e.unchanged});
    } else {
        bool part_way = false;
        int dir_fd = dir.get ();
        if (dir_fd < 0 || wt_list_dir (p->fs, dir_fd, listed_now, &part_way) < 0) {
            // Whatever was seen is not the folder's content: it is neither
            // recorded as empty nor taken as the whole.
            report_listing_failure (p, path, full, part_way, errno, ignored);
            return 0;
        }
        entries.reserve (listed_now.size ());
        for (const WtDirEntry &e : listed_now) {
            DirItem item{e.name.c_str (),       &e.st, (guint32)e.st.st_mode,
                         (gint64)e.st.st_mtime, false, false};
            bool is_dir = S_ISDIR (e.st.st_mode);
            if (is_dir || S_ISREG (e.st.st_mode)) {
                item.ignored =
                    ignored || worktree_name_is_ignored_typed (full.c_str (), e.name.c_str (),
                                                               p->ignore_list, is_dir);
                if (!is_dir && !item.ignored)
                    item.unchanged = index_path_unchanged (
                        p->istate, child_path (path, item.name).c_str (), &e.st);
            }
            entries.push_back (item);
        }
    }

    // First what each entry is, then the case groups among those synced.
    std::vector<bool> candidate (entries.size ());
    std::vector<int> refusal (entries.size (), REFUSE_NONE);
    for (size_t i = 0; i < entries.size (); i++) {
        const DirItem &e = entries[i];
        if (!S_ISDIR (e.mode) && !S_ISREG (e.mode))
            continue; // links and special files are not part of a library
        if (!e.ignored) {
            refusal[i] = name_refusal (e.name);
            candidate[i] = refusal[i] == REFUSE_NONE;
        }
    }
    refuse_case_conflicts (p->istate, path, entries, candidate, refusal);
    AheadFiles ahead;
    index_ahead (p, path, full, entries, refusal, ahead);

    int n_added = 0;
    for (size_t i = 0; i < entries.size (); i++) {
        const DirItem &e = entries[i];
        bool is_dir = S_ISDIR (e.mode);
        if (!is_dir && !S_ISREG (e.mode))
            continue;
        std::string rel = child_path (path, e.name);
        if (!e.ignored) {
            if (refusal[i] != REFUSE_NONE) {
                if (update_status (p))
                    set_status (p->repo_id, rel, e.mode, SYNC_STATUS_ERROR, TRUE);
                send_file_sync_error (p->repo_id, NULL, rel.c_str (),
                                      refusal_error_id (refusal[i]));
                continue;
            }
            if (is_dir)
                add_subdirectory (p, dir, e, rel, full + "/" + e.name, false);
            else if (e.unchanged && !queueing (p))
                keep_unchanged_file (p, rel, e.mode, e.mtime);
            else if (add_file (p->fs, p->repo_id, p->version, p->modifier, p->istate, rel.c_str (),
                               (full + "/" + e.name).c_str (), e.st, p->crypt, p->total_size,
                               p->remain_files, p->options,
                               ahead.empty () ? nullptr : &ahead) == WT_ADD_DISK_FAULT)
                p->disk_failed = true;
            if (p->disk_failed)
                return 0;
            n_added++;
        } else if (update_status (p)) {
            if (is_dir)
                add_subdirectory (p, dir, e, rel, full + "/" + e.name, true);
            else
                set_status (p->repo_id, rel, e.mode, SYNC_STATUS_IGNORED, TRUE);
        }
    }

    if (ignored) {
        set_status (p->repo_id, path, S_IFDIR, SYNC_STATUS_IGNORED, TRUE);
        return 0;
    }
    gboolean writable = path.empty () ? TRUE : path_writable (p, path);
    if (update_status (p) && entries.empty ()) {
        if (index_lookup_name (p->istate, path.c_str (), 0, FALSE))
            set_status (p->repo_id, path, S_IFDIR, SYNC_STATUS_SYNCED, FALSE);
        else if (writable)
            set_status (p->repo_id, path, S_IFDIR, SYNC_STATUS_SYNCING, FALSE);
    }
    if (n_added == 0 && !path.empty () && writable) {
        if (p->remain_files && *p->remain_files) {
            g_queue_push_tail (*p->remain_files, g_strdup (path.c_str ()));
        } else if (index_add_empty_dir (p->istate, path.c_str (), st) == 1 && p->options &&
                   p->options->changeset) {
            static const unsigned char empty_id[20] = {0};
            lumv_changeset_add (p->options->changeset, 'B', empty_id, st, p->modifier,
                                path.c_str (), NULL);
        }
    }
    return 0;
}

} // namespace

bool wt_index_knows (IndexState *istate, const std::string &path)
{
    if (!istate->initialized)
        return false;
    if (index_lookup_name (istate, path.c_str (), 0, FALSE))
        return true;
    std::string prefix = path + "/";
    int pos = index_find_position (istate, prefix.c_str (), 0);
    if (pos < 0)
        pos = -pos - 1;
    return (guint32)pos < istate->count &&
           strncmp (istate->entries[pos]->name, prefix.c_str (), prefix.size ()) == 0;
}

gboolean worktree_folder_is_empty_fd (LumvFs *fs, int dir_fd, const char *full_path,
                                      GList *ignore_list)
{
    std::vector<WtDirEntry> entries;
    bool part_way = false;
    if (wt_list_dir (fs, dir_fd, entries, &part_way) < 0) {
        // A folder that could not be seen whole may hold anything.
        if (part_way)
            g_warning ("FindNextFile failed %s: %lu.\n", full_path, (unsigned long)errno);
        else
            g_warning ("FindFirstFile failed %s: %lu.\n", full_path, (unsigned long)errno);
        return FALSE;
    }
    for (const WtDirEntry &e : entries) {
        bool is_dir = S_ISDIR (e.st.st_mode);
        if (!is_dir && !S_ISREG (e.st.st_mode))
            continue;
        if (worktree_name_is_ignored_typed (full_path, e.name.c_str (), ignore_list, is_dir))
            continue;
        if (name_refusal (e.name.c_str ()) != REFUSE_NONE)
            continue;
        return FALSE;
    }
    return TRUE;
}

int index_file_blocks_callback (const char *repo_id, int version, const char *full_path,
                                unsigned char sha1[], struct LumvCrypt *crypt, gboolean write_data,
                                void *user_data)
{
    gint64 size = 0;
    gboolean use_cdc = !(lumv && lumv->disable_block_hash);
    if (lumv_fs_manager_index_blocks (lumv->fs_mgr, repo_id, version, full_path, sha1, &size, crypt,
                                      write_data, use_cdc, (int *)user_data) < 0) {
        g_warning ("Failed to index file %s.\n", full_path);
        return -1;
    }
    return 0;
}

int worktree_add_file (LumvFs *fs, const char *repo_id, int version, const char *modifier,
                       struct IndexState *istate, const char *path, const char *full_path,
                       const LumvStat *st, struct LumvCrypt *crypt, gint64 *total_size,
                       GQueue **remain_files, ScanOptions *options)
{
    return add_file (fs, repo_id, version, modifier, istate, path, full_path, st, crypt, total_size,
                     remain_files, options, nullptr);
}

namespace {

int add_file (LumvFs *fs, const char *repo_id, int version, const char *modifier,
              struct IndexState *istate, const char *path, const char *full_path,
              const LumvStat *st, struct LumvCrypt *crypt, gint64 *total_size,
              GQueue **remain_files, ScanOptions *options, const AheadFiles *ahead)
{
    g_return_val_if_fail (
        repo_id != NULL && istate != NULL && path != NULL && full_path != NULL && st != NULL, -1);

    if (options) {
        bool changed = true;
        if (options->update_status) {
            CacheEntry *ce = index_lookup_name (istate, path, 0, FALSE);
            changed = !ce || cache_entry_match_stat (ce, st, 0) != 0;
        }
        if (file_held_back (repo_id, path, st->st_mode, st->st_mtime, changed, options))
            return 0;
    }

    if (remain_files && *remain_files) {
        if (total_size)
            *total_size += (gint64)st->st_size;
        g_queue_push_tail (*remain_files, g_strdup (path));
        return 0;
    }

    gboolean added = FALSE;
    int report = 1;
    AheadLookup lookup{ahead, &report};
    int ret = add_to_index (repo_id, version, istate, path, full_path, st, 0, crypt,
                            ahead ? ahead_or_index_cb : index_file_blocks_callback, modifier,
                            &added, ahead ? (void *)&lookup : (void *)&report);
    if (ret == 0) {
        if (!added) {
            set_status (repo_id, path, st->st_mode, SYNC_STATUS_SYNCED, FALSE);
            return 0;
        }
        if (total_size) {
            *total_size += (gint64)st->st_size;
            if (remain_files && *total_size >= PARTIAL_COMMIT_THRESHOLD)
                *remain_files = g_queue_new ();
        }
        if (options && options->changeset) {
            CacheEntry *ce = index_lookup_name (istate, path, 0, FALSE);
            if (ce)
                lumv_changeset_add (options->changeset, 'A', ce->sha1, st, modifier, path, NULL);
        }
        return 0;
    }

    if (report == LUMV_INDEX_DISK_FAULT) {
        // Not this file's fault: the whole commit stops and is tried again.
        g_warning ("Disk fault while indexing %s; the commit stops.\n", full_path);
        if (options && options->disk_failed)
            *options->disk_failed = TRUE;
        return WT_ADD_DISK_FAULT;
    }
    set_status (repo_id, path, st->st_mode, SYNC_STATUS_ERROR, TRUE);
    LumvStat now;
    if (report && lumv_fs_stat (fs, full_path, &now) == 0)
        send_file_sync_error (repo_id, NULL, path, SYNC_ERROR_ID_INDEX_ERROR);
    return ret;
}

} // namespace

namespace {

int add_path_recursive (LumvFs *fs, const char *repo_id, int version, const char *modifier,
                        struct IndexState *istate, const char *worktree, const char *path,
                        struct LumvCrypt *crypt, gboolean ignore_empty_dir, GList *ignore_list,
                        gint64 *total_size, GQueue **remain_files, ScanOptions *options,
                        WtListings *listings)
{
    g_return_val_if_fail (
        fs != NULL && repo_id != NULL && istate != NULL && worktree != NULL && path != NULL, 0);
    ScanParams params = {fs, repo_id, version, modifier, istate, worktree, crypt, ignore_empty_dir,
                         ignore_list, total_size, remain_files, options,
                         // An unchanged file listed ahead has no stat
                         // record, which a queued file needs.
                         remain_files ? nullptr : listings};
    std::string rel (path);
    std::string full = rel.empty () ? std::string (worktree) : std::string (worktree) + "/" + rel;

    WtFd root (fs, wt_open_root (fs, worktree));
    LumvStat st;
    int r = root.fd < 0 ? -1 : wt_stat_at (fs, root.fd, path, &st);
    if (r < 0) {
        g_warning ("Failed to stat %s.\n", full.c_str ());
        set_status (repo_id, rel, 0, SYNC_STATUS_ERROR, TRUE);
        return 0;
    }
    if (S_ISREG (st.st_mode))
        return worktree_add_file (fs, repo_id, version, modifier, istate, path, full.c_str (), &st,
                                  crypt, total_size, remain_files, options);
    if (S_ISDIR (st.st_mode)) {
        WtFd dir (fs, wt_open_dir_at (fs, root.fd, path));
        if (dir.fd < 0) {
            report_listing_failure (&params, rel, full, false, errno, false);
            return 0;
        }
        PassDir top (fs, dir.fd);
        add_directory (&params, top, rel, full, &st, false);
    }
    return params.disk_failed ? WT_ADD_DISK_FAULT : 0;
}

} // namespace

int worktree_add_path_recursive (LumvFs *fs, const char *repo_id, int version, const char *modifier,
                                 struct IndexState *istate, const char *worktree, const char *path,
                                 struct LumvCrypt *crypt, gboolean ignore_empty_dir,
                                 GList *ignore_list, gint64 *total_size, GQueue **remain_files,
                                 ScanOptions *options)
{
    return add_path_recursive (fs, repo_id, version, modifier, istate, worktree, path, crypt,
                               ignore_empty_dir, ignore_list, total_size, remain_files, options,
                               nullptr);
}

gboolean worktree_folder_is_empty (LumvFs *fs, const char *full_path, GList *ignore_list)
{
    g_return_val_if_fail (fs != NULL && full_path != NULL, FALSE);
    WtFd dir (fs, fs->open (fs, AT_FDCWD, full_path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
    if (dir.fd < 0) {
        g_warning ("FindFirstFile failed %s: %lu.\n", full_path, (unsigned long)errno);
        return FALSE;
    }
    return worktree_folder_is_empty_fd (fs, dir.fd, full_path, ignore_list);
}

namespace {

void mark_deleted_paths (LumvFs *fs, struct IndexState *istate, const char *worktree,
                         const char *prefix, GList *ignore_list, struct LockedFileSet *fset,
                         const char *repo_id, gboolean is_repo_ro, struct ChangeSet *changeset,
                         WtListings *listings);

/* A tree this large is listed on several threads ahead of the scan. */
const int LISTING_THREADS = 4;
const guint32 LISTING_MIN_ENTRIES = 4096;

} // namespace

void worktree_mark_deleted_paths (LumvFs *fs, struct IndexState *istate, const char *worktree,
                                  const char *prefix, GList *ignore_list,
                                  struct LockedFileSet *fset, const char *repo_id,
                                  gboolean is_repo_ro, struct ChangeSet *changeset)
{
    mark_deleted_paths (fs, istate, worktree, prefix, ignore_list, fset, repo_id, is_repo_ro,
                        changeset, nullptr);
}

namespace {

void mark_deleted_paths (LumvFs *fs, struct IndexState *istate, const char *worktree,
                         const char *prefix, GList *ignore_list, struct LockedFileSet *fset,
                         const char *repo_id, gboolean is_repo_ro, struct ChangeSet *changeset,
                         WtListings *listings)
{
    g_return_if_fail (istate != NULL && worktree != NULL && repo_id != NULL);
    if (!prefix)
        prefix = "";
    if (!istate->initialized)
        return;
    // Without the worktree nothing can be told about its paths; taking
    // them all for deleted would delete the library on the server.
    WtFd root (fs, wt_open_root (fs, worktree));
    if (root.fd < 0) {
        g_warning ("Failed to open worktree %s: %s.\n", worktree, strerror (errno));
        return;
    }
    WtDirCache cache (fs, root.fd);
    size_t plen = strlen (prefix);

    for (guint32 i = 0; i < istate->count; i++) {
        CacheEntry *ce = istate->entries[i];
        const char *name = ce->name;
        if (plen > 0 && !(strcmp (name, prefix) == 0 ||
                          (strncmp (name, prefix, plen) == 0 && name[plen] == '/')))
            continue;
        // A file still listed as a file stays whatever its permission and
        // lock say, so those (asked of other managers) are left unasked.
        guint32 mode = 0;
        int listed = listings ? listings->mode (name, &mode) : -1;
        guint32 type = CE_MODE_TYPE (ce->ce_mode);
        if (listed > 0 && S_ISREG (mode) && type != CE_MODE_DIR && type != CE_MODE_DIR_LINK)
            continue;
        if (!lumv_repo_path_is_writable (repo_id, is_repo_ro, name))
            continue;
        if (lumv->filelock_mgr &&
            lumv_filelock_manager_is_file_locked (lumv->filelock_mgr, repo_id, name)) {
            lumivar_debug_message (LUMIVAR_DEBUG_SYNC,
                                   "Remove deleted: %s is locked on server, ignore.\n", name);
            continue;
        }

        LumvStat st;
        int r;
        if (listed >= 0) {
            // Only the type is asked below.
            st.st_mode = (mode_t)mode;
            r = listed ? 0 : -1;
            errno = listed ? 0 : ENOENT;
        } else {
            r = cache.stat (name, &st);
        }
        bool missing = r < 0 && errno == ENOENT;
        bool failed = r < 0 && !missing;
        if (ce->ce_ctime_sec == 0 && ce_stage (ce) == 0)
            continue;

        if (type == CE_MODE_DIR || type == CE_MODE_DIR_LINK) {
            if (!missing && (failed || S_ISDIR (st.st_mode))) {
                std::string full = std::string (worktree) + "/" + name;
                const char *slash = strrchr (name, '/');
                std::string dir =
                    slash ? std::string (name, (size_t)(slash - name)) : std::string ();
                int parent_fd = cache.dir_fd (dir);
                WtFd sub (fs, parent_fd < 0
                                  ? -1
                                  : wt_open_subdir (fs, parent_fd, slash ? slash + 1 : name));
                gboolean empty;
                if (sub.fd < 0) {
                    g_warning ("FindFirstFile failed %s: %lu.\n", full.c_str (),
                               (unsigned long)errno);
                    empty = FALSE;
                } else {
                    empty = worktree_folder_is_empty_fd (fs, sub.fd, full.c_str (), ignore_list);
                }
                // Its content is added as files by the add pass.
                if (!empty)
                    ce->ce_flags |= CE_REMOVE;
            } else {
                ce->ce_flags |= CE_REMOVE;
                if (changeset)
                    lumv_changeset_remove (changeset, 'C', name, TRUE, prefix);
            }
            continue;
        }
        if ((r == 0 && S_ISREG (st.st_mode)) || failed)
            continue;
        if (fset && lumv_locked_file_set_lookup (fset, name))
            continue;
        ce->ce_flags |= CE_REMOVE;
        if (changeset)
            lumv_changeset_remove (changeset, 'D', name, TRUE, prefix);
    }
    index_remove_marked_entries (istate);
}

} // namespace

int lumv_repo_scan_worktree (LumvFs *fs, struct IndexState *istate, struct LumvRepo *repo,
                             struct LumvCrypt *crypt, GList *ignore_list,
                             struct LockedFileSet *fset)
{
    g_return_val_if_fail (fs != NULL && istate != NULL && repo != NULL, -1);
    const char *worktree = lumv_repo_get_text (&repo->worktree);
    const char *email = lumv_repo_get_text (&repo->email);
    g_return_val_if_fail (worktree != NULL, -1);
    // Every indexed file records who changed it (an index with a file
    // entry without one cannot be saved); a library without an account
    // e-mail records what its commits record as their creator.
    if (!email)
        email = "unknown";

    // A large tree is listed ahead on several threads; both passes then
    // read the records, so that each entry is looked at once.
    WtListings listings;
    bool ahead = istate->initialized && istate->count >= LISTING_MIN_ENTRIES;
    if (ahead) {
        WtFd root (fs, wt_open_root (fs, worktree));
        if (root.fd >= 0)
            listings.take (fs, root.fd, worktree, ignore_list, istate, LISTING_THREADS);
    }
    mark_deleted_paths (fs, istate, worktree, "", ignore_list, fset, repo->id, repo->is_readonly,
                        repo->changeset, ahead ? &listings : nullptr);
    ScanOptions options = {fset, repo->changeset, repo->is_readonly, FALSE, NULL};
    int ret =
        add_path_recursive (fs, repo->id, repo->version, email, istate, worktree, "", crypt, FALSE,
                            ignore_list, NULL, NULL, &options, ahead ? &listings : nullptr);
    return ret == WT_ADD_DISK_FAULT ? WT_ADD_DISK_FAULT : (ret < 0 ? -1 : 0);
}
