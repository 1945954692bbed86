/*
 * Allocates a zeroed monitor that holds only its session; start, watch and unwatch each return 0
 * at once and touch nothing.
 */
#include "wt-monitor.h"

#include <glib.h>

LumvWTMonitor *lumv_wt_monitor_new (struct _LumivarSession *session)
{
    LumvWTMonitor *mgr = g_new0 (LumvWTMonitor, 1);
    mgr->session = session;
    return mgr;
}

int lumv_wt_monitor_start (LumvWTMonitor *mgr)
{
    return 0;
}

int lumv_wt_monitor_watch_repo (LumvWTMonitor *monitor, const char *repo_id, const char *worktree)
{
    return 0;
}

int lumv_wt_monitor_unwatch_repo (LumvWTMonitor *monitor, const char *repo_id)
{
    return 0;
}
