/*
 * Listings of a whole worktree taken ahead of a scan, on several threads.
 *
 * A rescan of a large unchanged tree spends its time listing folders and
 * looking at each entry; both are independent per folder, so they run on
 * a few threads first, and the scan's passes (which must stay in order:
 * they change the index and the change set) then read the records from
 * memory. Every entry is looked at once in the whole scan.
 *
 * Each folder is reached as wt-walk.h reaches it (from the worktree's
 * descriptor, never through a link); folders the ignore rules leave out
 * are not listed. A folder whose listing failed is not kept, so that the
 * scan lists it again itself and reports the failure where it always has.
 *
 * The listing threads also decide, for each regular file, whether it is
 * the file its index entry records (index_path_unchanged): on an unchanged
 * tree that is nearly the whole of a rescan's work. The listings hold only
 * what the passes need, as on a large tree all of them are held at once:
 * the names packed in one buffer per folder, the type and time of each
 * entry, and the whole stat record only of the folders and of the files
 * the pass may index.
 *
 * The index is only read, while nothing changes it. Not thread-safe after
 * `take` returns: one scan reads and takes from it.
 */
#ifndef LUMV_WT_LISTINGS_H
#define LUMV_WT_LISTINGS_H

#include <glib.h>
#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "wt-walk.h"

struct IndexState;

/* No whole stat record kept (WtListedEntry::stat). */
#define WT_NO_STAT UINT32_MAX

/* One entry of a listed folder. */
struct WtListedEntry {
    uint32_t name;  /* offset of its name in WtListing::names */
    uint32_t stat;  /* index of its record in WtListing::stats, or WT_NO_STAT */
    gint64 mtime;   /* as st_mtime */
    guint32 mode;   /* as st_mode */
    bool ignored;   /* left out by the ignore rules (links and special
                     * files are marked neither way: they are never synced) */
    bool unchanged; /* a regular file that its index entry records as it is */
};

/* One folder's listing, its entries sorted as wt_list_dir gives them. The
 * whole record is kept for folders and for files neither ignored nor
 * unchanged. */
struct WtListing {
    std::string names; /* every name, each followed by a NUL */
    std::vector<WtListedEntry> entries;
    std::vector<LumvStat> stats;

    const char *name_of (const WtListedEntry &e) const { return names.c_str () + e.name; }
    const LumvStat *stat_of (const WtListedEntry &e) const
    {
        return e.stat == WT_NO_STAT ? nullptr : &stats[e.stat];
    }
};

class WtListings {
public:
    /* Lists every folder below the open worktree `root_fd` (whose path is
     * `worktree`) that `ignore_list` does not leave out, on `threads`
     * threads, deciding against `istate` (NULL: no index) which files are
     * unchanged; returns when all are listed. */
    void take (LumvFs *fs, int root_fd, const char *worktree, GList *ignore_list,
               IndexState *istate, int threads);

    /* The listing of folder `dir` ('/'-separated, relative, "" the root),
     * or NULL when it was not taken; the scan may move its content out. */
    WtListing *find (const std::string &dir);

    /* The st_mode of `rel` from its folder's listing: 1 with `*mode` set,
     * 0 when the listed folder has no such entry (the path is missing), -1
     * when the folder was not listed (the caller looks). */
    int mode (const char *rel, guint32 *mode);

private:
    /* Moves the listings into the calling thread's memory. */
    void take_memory ();

    std::unordered_map<std::string, WtListing> m_folders;
    /* The folder `mode` looked in last: a sorted run of paths in one
     * folder looks it up once. */
    std::string m_last_dir;
    WtListing *m_last = nullptr;
    bool m_last_valid = false;
};

#endif
