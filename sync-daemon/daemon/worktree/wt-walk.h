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
 * Errors: -1 with errno set; nothing here logs.
 */
#ifndef LUMV_WT_WALK_H
#define LUMV_WT_WALK_H

#include <unistd.h>

#include <string>
#include <vector>

#include "fileops.h"

/* Owns a descriptor and closes it when it goes out of scope. */
struct WtFd {
    int fd;
    explicit WtFd (int f = -1) : fd (f) {}
    ~WtFd ()
    {
        if (fd >= 0)
            close (fd);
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
int wt_open_root (const char *worktree);

/* Opens the folder `rel` ('/'-separated; "" is the root itself, which is
 * duplicated) below the open root; a descriptor or -1 (ENOENT when a
 * component is missing, a link or not a folder). */
int wt_open_dir_at (int root_fd, const char *rel);

/* Stat record of `rel` below the open root without following any link
 * (a link at the end is reported as itself: neither type). */
int wt_stat_at (int root_fd, const char *rel, LumvStat *st);

/* Lists the open folder `dir_fd` into `entries` (sorted). `dir_path` names
 * it for the fault hook. On failure -1 with errno; `*part_way` (may be
 * NULL) tells whether the listing had started (some names were read). */
int wt_list_dir (int dir_fd, const char *dir_path, std::vector<WtDirEntry> &entries,
                 bool *part_way);

/* Test hook: called as the listing of `dir_path` starts (`part_way`
 * false) and again once its first name is read (`part_way` true); a
 * non-zero result is the errno the listing fails with there. NULL (the
 * default) injects nothing. */
typedef int (*WtListFaultFunc) (const char *dir_path, bool part_way);
void wt_set_list_fault (WtListFaultFunc func);

/* Keeps the descriptor of the folder last asked for, so that a sorted run
 * of paths in one folder opens it once. */
class WtDirCache {
public:
    explicit WtDirCache (int root_fd) : m_root (root_fd) {}
    ~WtDirCache ();
    WtDirCache (const WtDirCache &) = delete;
    WtDirCache &operator= (const WtDirCache &) = delete;

    /* Stat record of `rel` below the root, as wt_stat_at. */
    int stat (const char *rel, LumvStat *st);

    /* The descriptor of folder `dir` (owned by the cache), or -1. */
    int dir_fd (const std::string &dir);

private:
    int m_root;
    std::string m_dir;
    int m_fd = -1;
    int m_err = 0;
    bool m_valid = false;
};

#endif
