/*
 * Inside the worktree monitor: the command record, the per-library watch
 * record and the monitor's private state, shared by the callers' side
 * (wt-monitor.cpp), the thread (wt-monitor-thread.cpp) and the handling of
 * inotify records (wt-monitor-changes.cpp).
 *
 * The thread alone changes the watch table and every watch record; it takes
 * `lock` for changes of the table because callers look statuses up in it.
 */
#ifndef LUMV_WT_MONITOR_PRIV_H
#define LUMV_WT_MONITOR_PRIV_H

#include "wt-monitor.h"

#include <stdint.h>
#include <sys/inotify.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

/* The record on the command pipe, sent whole and zero-filled:
 *   0     4  type, 32-bit little-endian
 *   4    37  library id, zero-terminated
 *   41 4096  worktree path, zero-terminated (add only)
 *   4137  3  zero
 * The answer on the result pipe is a 32-bit little-endian 0 or -1. */
#define WATCH_COMMAND_SIZE 4140
#define WATCH_COMMAND_ID_OFFSET 4
#define WATCH_COMMAND_ID_SIZE 37
#define WATCH_COMMAND_PATH_OFFSET 41
#define WATCH_COMMAND_PATH_SIZE 4096
#define WATCH_RESULT_SIZE 4

enum {
    CMD_ADD_WATCH = 0,
    CMD_DELETE_WATCH = 1,
    CMD_REFRESH_WATCH = 2,
};

/* What a folder watch reports. Links are neither followed nor watched
 * through; changes of unlinked but still open files are not reported. */
#define WT_MONITOR_WATCH_MASK                                                                      \
    (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |                 \
     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK)

/* How long the first half of a move waits for its second half. Both halves
 * of a rename are queued together by the kernel, so a half still alone
 * after this is a move out of the worktree. */
#define WT_MONITOR_MOVE_PAIR_WINDOW_MS 200

/* How often folders that could not be watched are tried again. */
#define WT_MONITOR_WATCH_RETRY_S 30

/* The first half of a move, waiting for the second. */
struct RenameInfo {
    bool pending = false;
    std::string old_path;
    uint32_t cookie = 0;
    bool is_dir = false;
    /* Monotonic microseconds after which the half is taken as a delete. */
    gint64 deadline = 0;
};

/* One watched library. */
struct RepoWatchInfo {
    LumvWTStatus *status = nullptr;
    RenameInfo rename_info;
    std::string worktree;
    /* The library's inotify instance; -1 when none could be made. */
    int fd = -1;
    /* The user's ignore list (GPatternSpec *), loaded when the watch starts
     * and on refresh: ignored folders get no watch. */
    GList *ignore_list = nullptr;
    /* Watch descriptor to the worktree-relative folder ("" for the root). */
    std::unordered_map<int, std::string> dirs;
    /* Some folder has no watch because the inotify limits were reached. */
    bool degraded = false;
    /* The first folder left without a watch in this spell ("" for the
     * worktree itself). */
    std::string unwatched_path;
    /* Sync error 40 was reported for the current degraded spell. */
    bool error_reported = false;
    /* Monotonic microseconds of the next attempt while degraded. */
    gint64 retry_at = 0;
    /* The worktree folder itself went away (logged once). */
    bool root_gone = false;
    /* The watch is being set up: folders still to be watched, a few at a
     * time between the thread's other work, so that a very large worktree
     * keeps no caller waiting. The scan-dir event that starts the watch is
     * queued once they all have their watch. */
    bool setting_up = false;
    std::vector<std::string> setup_todo;
};

struct LumvWTMonitorPriv {
    /* Guards handle_table. */
    std::mutex lock;
    /* Library id to its watch record. */
    std::map<std::string, RepoWatchInfo *> handle_table;

    LumvWTMonitorOps ops;
    LumvWTErrorReporter report_error;

    /* Thread side: bytes of the command being received. */
    unsigned char cmd[WATCH_COMMAND_SIZE];
    size_t cmd_bytes = 0;
    /* Thread side: records read from an inotify instance. */
    alignas (struct inotify_event) unsigned char event_buf[65536];

    /* Callers' side: one exchange at a time. */
    std::mutex exchange_lock;
    int timeout_ms = LUMV_WT_MONITOR_COMMAND_TIMEOUT_MS;
    /* Answer bytes of earlier exchanges that timed out, still to come. */
    size_t owed_result_bytes = 0;
    /* A command was cut off: the thread would misread every later one. */
    bool cmd_stream_broken = false;

    /* Thread life, under state_lock. */
    std::mutex state_lock;
    std::condition_variable state_cv;
    bool started = false;
    bool ended = false;
};

/* The thread function scheduled as a job (`data` is the monitor); returns
 * NULL when it ends. */
void *wt_monitor_job_func (void *data);

/* Thread side, wt-monitor-changes.cpp. */

/* Adds watches for folder `rel_dir` of the worktree and every folder below
 * it but ignored ones; folders already watched keep their watch. -1 when the inotify limits
 * stopped it: the library is then degraded (see wt_monitor_limit_reached). */
int wt_monitor_watch_tree (LumvWTMonitor *monitor, RepoWatchInfo *info, const std::string &rel_dir);

/* Starts watching the worktree whose record the thread just made (an
 * inotify instance, or none when the limits are reached): the worktree
 * folder at once, the folders below it by wt_monitor_continue_setup. -1
 * when the worktree folder itself cannot be watched (not for the limits). */
int wt_monitor_begin_setup (LumvWTMonitor *monitor, RepoWatchInfo *info);

/* Watches more folders of a watch being set up, for about `budget_us`
 * microseconds; once all are watched, queues the scan-dir event (and
 * reports a degraded spell). */
void wt_monitor_continue_setup (LumvWTMonitor *monitor, RepoWatchInfo *info, gint64 budget_us);

/* Marks the library degraded because folder `rel_dir` could not be watched
 * for lack of inotify resources; its folders are tried again later. */
void wt_monitor_limit_reached (RepoWatchInfo *info, const std::string &rel_dir);

/* Reports the current degraded spell as sync error 40, once. */
void wt_monitor_report_watch_error (LumvWTMonitor *monitor, RepoWatchInfo *info);

/* Reloads the ignore list, drops the watches of folders now ignored, makes
 * the library's inotify instance when it has none and watches the whole
 * worktree again; ends a degraded spell with an overflow event when every
 * folder is now watched. 0, or -1 while some folder has no watch. */
int wt_monitor_rewatch (LumvWTMonitor *monitor, RepoWatchInfo *info);

/* Reads and handles what the library's inotify instance has ready. */
void wt_monitor_handle_input (LumvWTMonitor *monitor, RepoWatchInfo *info);

/* Takes a move half whose pairing window has passed as a delete. */
void wt_monitor_flush_expired_move (LumvWTMonitor *monitor, RepoWatchInfo *info, gint64 now);

/* Closes the instance (its watches go with it) and forgets them. */
void wt_monitor_close_watches (RepoWatchInfo *info);

/* Frees a watch record, dropping its status reference. */
void repo_watch_info_free (RepoWatchInfo *info);

/* The 32-bit little-endian numbers of the commands and answers exchanged
 * with the monitor thread. */
inline int32_t wt_get_le32 (const unsigned char *p)
{
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                     (uint32_t)p[3] << 24);
}

inline void wt_put_le32 (unsigned char *p, uint32_t v)
{
    p[0] = v & 0xff;
    p[1] = (v >> 8) & 0xff;
    p[2] = (v >> 16) & 0xff;
    p[3] = (v >> 24) & 0xff;
}

#endif
