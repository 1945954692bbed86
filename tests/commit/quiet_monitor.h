/*
 * Watching a library in tests: with the real system calls, or quiet (the
 * watches exist but report nothing), so that a test queues the events it
 * wants itself with wt_status_add_event.
 */
#ifndef TV_QUIET_MONITOR_H
#define TV_QUIET_MONITOR_H

#include "wt-monitor.h"
#include "wt-status.h"

namespace tvtest {

/* Starts `monitor` and watches library `repo_id` at `worktree`, then waits
 * until the watch has queued its scan of the whole worktree. The library's
 * status (wt_status_unref), or NULL after a failure of the test. Free the
 * monitor before the test ends. */
LumvWTStatus *watch_library (LumvWTMonitor *monitor, const char *repo_id, const char *worktree,
                             bool quiet);

} // namespace tvtest

#endif
