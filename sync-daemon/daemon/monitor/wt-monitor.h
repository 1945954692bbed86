/*
 * The worktree change monitor: watches the worktrees of the synced
 * libraries with inotify on one thread of its own and queues what changed,
 * per library, as change events.
 *
 * Every folder of a watched worktree that the user's ignore list
 * ("lumivar-ignore.txt", reloaded on refresh) does not exclude has an
 * inotify watch of the library's inotify instance; folders created or moved in later get one (with
 * their subfolders) before their own event is queued, so a commit that handles the event finds
 * everything they hold. Links are never followed and never watched through. A rename inside the
 * worktree is one rename event; the half of a move that has no partner within a short window (a
 * move out of or into the worktree) is a delete or a create. A lost kernel queue (overflow)
 * rebuilds the library's watches and queues an overflow event so that the next commit scans the
 * whole worktree. A folder that cannot be watched because the inotify limits are exhausted is
 * reported as file sync error 40 of the library (path: the folder, "/" for the worktree itself),
 * once until every folder is watched again; such folders are tried again
 * every 30 seconds and on refresh, and success queues an overflow event
 * since their changes were missed.
 *
 * Calling sequence: lumv_wt_monitor_new (session creation), then
 * lumv_wt_monitor_start (session start: schedules the monitor thread as a
 * job of the session's job manager; it runs until the process ends). Then,
 * from the main loop or any thread: lumv_wt_monitor_watch_repo,
 * lumv_wt_monitor_unwatch_repo, lumv_wt_monitor_refresh_repo (one command
 * exchange at a time; callers block until the thread answers) and
 * lumv_wt_monitor_get_worktree_status. The commit's pass drains a status's
 * queues under their locks.
 *
 * Errors: the command functions return the thread's answer (0 or -1), or -1
 * when the exchange fails: the pipes are broken, the thread has ended, or
 * it has not answered within the command time-out. Everything is logged.
 */
#ifndef LUMV_WT_MONITOR_H
#define LUMV_WT_MONITOR_H

#include "wt-status.h"

#include <glib.h>
#include <poll.h>
#include <stdint.h>
#include <sys/types.h>

struct _LumivarSession;

struct LumvWTMonitorPriv;

/* The system calls the monitor thread makes, swappable so that tests can
 * inject failures, pauses and lost events. Each behaves as the system call
 * of the same name. */
typedef struct LumvWTMonitorOps {
    int (*init) (int flags);
    int (*add_watch) (int fd, const char *path, uint32_t mask);
    int (*rm_watch) (int fd, int wd);
    ssize_t (*read) (int fd, void *buf, size_t n);
    int (*poll) (struct pollfd *fds, nfds_t nfds, int timeout_ms);
} LumvWTMonitorOps;

/* Records a file sync error of a library; by default send_file_sync_error.
 * Called on the monitor thread. */
typedef void (*LumvWTErrorReporter) (const char *repo_id, const char *path, int err_id);

typedef struct LumvWTMonitor {
    struct LumvWTMonitorPriv *priv;
    /* [0] read by the thread, [1] written by callers. */
    int cmd_pipe[2];
    /* [0] read by callers, [1] written by the thread. */
    int res_pipe[2];
    void *(*job_func) (void *);
} LumvWTMonitor;

/* Default time a command waits for the thread's answer. */
#define LUMV_WT_MONITOR_COMMAND_TIMEOUT_MS 30000

/* A new monitor (not yet started); NULL never. */
LumvWTMonitor *lumv_wt_monitor_new (struct _LumivarSession *session);

/* Creates the two pipes and schedules the thread on the session's job
 * manager; 0 or -1 (logged). */
int lumv_wt_monitor_start (LumvWTMonitor *monitor);

/* Ends the thread, drops every watch and frees the monitor. No command may
 * be in progress. The daemon's monitor lives until the process ends; this
 * is for tests. */
void lumv_wt_monitor_free (LumvWTMonitor *monitor);

/* Starts watching `worktree` for library `repo_id` (36 characters). 0 also
 * when already watched; -1 when the worktree cannot be watched at all (it
 * is missing or not a folder) or the exchange fails. A watch starts with a
 * scan-dir event of the whole worktree. */
int lumv_wt_monitor_watch_repo (LumvWTMonitor *monitor, const char *repo_id, const char *worktree);

/* Stops watching; 0 also when the library was not watched. Statuses held
 * by callers stay valid. */
int lumv_wt_monitor_unwatch_repo (LumvWTMonitor *monitor, const char *repo_id);

/* Reloads the library's ignore list, drops the watches of folders now
 * ignored and tries again to watch every other folder that has no watch;
 * 0, or -1 when a folder still cannot be watched or the exchange fails. */
int lumv_wt_monitor_refresh_repo (LumvWTMonitor *monitor, const char *repo_id);

/* The library's status with one more reference (release it with
 * wt_status_unref), or NULL when it is not watched. */
LumvWTStatus *lumv_wt_monitor_get_worktree_status (LumvWTMonitor *monitor, const char *repo_id);

/* Replaces the system calls of the thread (NULL restores the real ones).
 * Call before lumv_wt_monitor_start. */
void lumv_wt_monitor_set_ops (LumvWTMonitor *monitor, const LumvWTMonitorOps *ops);

/* Replaces how sync errors are recorded (NULL restores the default). Call
 * before lumv_wt_monitor_start. */
void lumv_wt_monitor_set_error_reporter (LumvWTMonitor *monitor, LumvWTErrorReporter reporter);

/* Sets how long a command waits for its answer. */
void lumv_wt_monitor_set_command_timeout (LumvWTMonitor *monitor, int timeout_ms);

#endif
