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
 * Not thread-safe after `take` returns: one scan reads and takes from it.
 */
#ifndef LUMV_WT_LISTINGS_H
#define LUMV_WT_LISTINGS_H

#include <glib.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "wt-walk.h"

/* One folder's listing: its entries (sorted, as wt_list_dir gives them)
 * and, for each, whether the ignore rules leave it out (links and special
 * files are marked neither way: they are never synced). */
struct WtListing {
    std::vector<WtDirEntry> entries;
    std::vector<bool> ignored;
};

class WtListings {
public:
    /* Lists every folder below the open worktree `root_fd` (whose path is
     * `worktree`) that `ignore_list` does not leave out, on `threads`
     * threads; returns when all are listed. */
    void take (LumvFs *fs, int root_fd, const char *worktree, GList *ignore_list, int threads);

    /* The listing of folder `dir` ('/'-separated, relative, "" the root),
     * or NULL when it was not taken; the scan may move its content out. */
    WtListing *find (const std::string &dir);

    /* The stat record of `rel` from its folder's listing: 1 with `*st`
     * set, 0 when the listed folder has no such entry (the path is
     * missing), -1 when the folder was not listed (the caller looks). */
    int stat (const char *rel, LumvStat *st);

private:
    std::unordered_map<std::string, WtListing> m_folders;
    /* The folder `stat` looked in last: a sorted run of paths in one
     * folder looks it up once. */
    std::string m_last_dir;
    WtListing *m_last = nullptr;
    bool m_last_valid = false;
};

#endif
