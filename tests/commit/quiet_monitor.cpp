/*
 * Provides monitor ops whose init, read and poll are the real calls, while add_watch and rm_watch
 * never touch the kernel. With these ops the inotify descriptor exists but carries no watch, so no
 * disk event is ever read. watch_library installs the ops only when quiet. It then starts the
 * monitor, watches the library and waits for the first event on the library's status queue.
 */
#include "quiet_monitor.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tvtest {

namespace {

// The counter is shared by every quiet monitor and starts at 1, so fake watch descriptors are
// distinct and positive: 1, 2, 3 and so on.
std::atomic<int> g_next_wd{1};
int quiet_init (int flags)
{
    // A real inotify descriptor gives poll and read something valid to wait on, and it never
    // becomes readable.
    return inotify_init1 (flags);
}
int quiet_add_watch (int, const char *, uint32_t)
{
    return g_next_wd++;
}
int quiet_rm_watch (int, int)
{
    return 0;
}
ssize_t quiet_read (int fd, void *buf, size_t n)
{
    return read (fd, buf, n);
}
int quiet_poll (struct pollfd *fds, nfds_t nfds, int timeout_ms)
{
    return poll (fds, nfds, timeout_ms);
}
const LumvWTMonitorOps kQuietOps = {quiet_init, quiet_add_watch, quiet_rm_watch, quiet_read,
                                    quiet_poll};

} // namespace

LumvWTStatus *watch_library (LumvWTMonitor *monitor, const char *repo_id, const char *worktree,
                             bool quiet)
{
    if (quiet)
        lumv_wt_monitor_set_ops (monitor, &kQuietOps);
    EXPECT_EQ (0, lumv_wt_monitor_start (monitor));
    EXPECT_EQ (0, lumv_wt_monitor_watch_repo (monitor, repo_id, worktree));
    LumvWTStatus *status = lumv_wt_monitor_get_worktree_status (monitor, repo_id);
    if (!status) {
        ADD_FAILURE () << "no status for " << repo_id;
        return nullptr;
    }
    // The scan of the worktree is queued once every folder is watched.
    for (int i = 0; i < 600; i++) {
        // This waits up to 600 × 10 ms, about 6 seconds. Any queued event counts as the scan.
        g_mutex_lock (&status->q_lock);
        bool queued = !g_queue_is_empty (status->event_q);
        g_mutex_unlock (&status->q_lock);
        if (queued)
            return status;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    ADD_FAILURE () << "the monitor queued no scan";
    // The status is still returned after a timeout, so the caller can unref it.
    return status;
}

} // namespace tvtest
