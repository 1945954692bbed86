/*
 * The worktree change monitor.
 *
 * Placeholder: the manager exists so that the session can create,
 * initialise and start it in its fixed order; it holds no state yet and
 * every step succeeds.
 *
 * Calling sequence: lumv_wt_monitor_new while the session is created, then
 * lumv_wt_monitor_start.
 */
#ifndef LUMV_WT_MONITOR_H
#define LUMV_WT_MONITOR_H

struct _LumivarSession;

typedef struct LumvWTMonitor {
    struct _LumivarSession *session;
} LumvWTMonitor;

/* A new manager; never NULL. */
LumvWTMonitor *lumv_wt_monitor_new (struct _LumivarSession *session);

/* Nothing to do yet: 0. */
int lumv_wt_monitor_start (LumvWTMonitor *mgr);

/* Stand-ins: start and stop watching a library's worktree (nothing is
 * watched yet). 0. */
int lumv_wt_monitor_watch_repo (LumvWTMonitor *monitor, const char *repo_id, const char *worktree);
int lumv_wt_monitor_unwatch_repo (LumvWTMonitor *monitor, const char *repo_id);

#endif
