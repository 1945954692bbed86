/*
 * Link-safe access to a worktree, for the scan and the worktree file
 * operations.
 *
 * A worktree is opened once (following a link at the worktree folder
 * itself, which the user chose); every path below it is then reached one
 * component at a time from that descriptor, never following a link, so a
 * link anywhere inside the worktree can neither lead the daemon out of it
 * nor make a path look present. A component that is a link, a file or
 * missing makes the path missing (ENOENT).
 *
 * Folders are listed whole before anything is done with their entries:
 * names in byte order, each with its stat record (links and special files
 * have neither the folder nor the regular-file type). An entry that
 * vanishes between the listing and its stat is left out.
 *
 * Everything goes through the file-system layer given (fs-layer.h).
 *
 * Errors: -1 with errno set; nothing here logs.
 */
#ifndef LUMV_WT_WALK_H
#define LUMV_WT_WALK_H

#include <string>
#include <vector>

#include "fileops.h"

/* Owns a descriptor opened through `fs` and closes it through `fs` when
 * it goes out of scope. */
struct WtFd {
    LumvFs *fs;
    int fd;
    WtFd (LumvFs *layer, int f) : fs (layer), fd (f) {}
    ~WtFd ()
    {
        if (fd >= 0)
            fs->close (fs, fd);
    }
    /* Closes the descriptor held and holds `f` instead. */
    void reset (int f)
    {
        if (fd >= 0)
            fs->close (fs, fd);
        fd = f;
    }
    WtFd (const WtFd &) = delete;
    WtFd &operator= (const WtFd &) = delete;
};

/* One entry of a listed folder. */
struct WtDirEntry {
    std::string name;
    LumvStat st;
};

/* Opens the worktree folder; a descriptor or -1. */
int wt_open_root (LumvFs *fs, const char *worktree);

/* Opens the folder `rel` ('/'-separated; "" is the root itself, which is
 * duplicated) below the open root; a descriptor or -1 (ENOENT when a
 * component is missing, a link or not a folder). */
int wt_open_dir_at (LumvFs *fs, int root_fd, const char *rel);

/* Opens the subfolder `name` of the open folder `dir_fd` without following
 * a link; a descriptor or -1. */
int wt_open_subdir (LumvFs *fs, int dir_fd, const char *name);

/* Stat record of `rel` below the open root without following any link
 * (a link at the end is reported as itself: neither type). */
int wt_stat_at (LumvFs *fs, int root_fd, const char *rel, LumvStat *st);

/* Stat record of the entry `name` of the open folder `dir_fd`; a link or a
 * file on the way counts as missing (ENOENT). */
int wt_stat_in (LumvFs *fs, int dir_fd, const char *name, LumvStat *st);

/* Lists the open folder `dir_fd` into `entries` (sorted). On failure -1
 * with errno; `*part_way` (may be NULL) tells whether the listing had
 * started (some names were read). */
int wt_list_dir (LumvFs *fs, int dir_fd, std::vector<WtDirEntry> &entries, bool *part_way);

/* Keeps the descriptor of the folder last asked for, so that a sorted run
 * of paths in one folder opens it once. */
class WtDirCache {
public:
    WtDirCache (LumvFs *fs, int root_fd) : m_fs (fs), m_root (root_fd) {}
    ~WtDirCache ();
    WtDirCache (const WtDirCache &) = delete;
    WtDirCache &operator= (const WtDirCache &) = delete;

    /* Stat record of `rel` below the root, as wt_stat_at. */
    int stat (const char *rel, LumvStat *st);

    /* The descriptor of folder `dir` (owned by the cache), or -1. */
    int dir_fd (const std::string &dir);

private:
    LumvFs *m_fs;
    int m_root;
    std::string m_dir;
    int m_fd = -1;
    int m_err = 0;
    bool m_valid = false;
};

#endif
