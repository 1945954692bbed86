// The callers' side of the worktree monitor: creation, start, the command
// exchange with the monitor thread and status lookups.
#include "wt-monitor.h"

#include "file-sync-error.h"
#include "job-mgr.h"
#include "log.h"
#include "lumivar-session.h"
#include "socket-pair.h"
#include "wt-monitor-priv.h"

#include <errno.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#undef DEBUG_FLAG
#define DEBUG_FLAG LUMIVAR_DEBUG_WATCH

namespace {

int real_init (int flags)
{
    return inotify_init1 (flags);
}

int real_add_watch (int fd, const char *path, uint32_t mask)
{
    return inotify_add_watch (fd, path, mask);
}

int real_rm_watch (int fd, int wd)
{
    return inotify_rm_watch (fd, wd);
}

ssize_t real_read (int fd, void *buf, size_t n)
{
    return read (fd, buf, n);
}

int real_poll (struct pollfd *fds, nfds_t nfds, int timeout_ms)
{
    return poll (fds, nfds, timeout_ms);
}

void report_file_sync_error (const char *repo_id, const char *path, int err_id)
{
    // Passes NULL as the second argument of send_file_sync_error so that the call fits the
    // three-argument LumvWTErrorReporter signature.
    send_file_sync_error (repo_id, nullptr, path, err_id);
}

// The default table installed by lumv_wt_monitor_new and restored when lumv_wt_monitor_set_ops or
// its reporter twin gets NULL; its order must match LumvWTMonitorOps: init, add_watch, rm_watch,
// read, poll.
const LumvWTMonitorOps kRealOps = {real_init, real_add_watch, real_rm_watch, real_read, real_poll};

/* Milliseconds left until `deadline` (monotonic microseconds), at least 0. */
int ms_left (gint64 deadline)
{
    gint64 left = deadline - g_get_monotonic_time ();
    // Rounds up so that a wait never ends early: 1500 µs left gives (1500 + 999) / 1000 = 2 ms,
    // and 1 µs gives 1 ms rather than a 0 that would make poll return at once.
    return left > 0 ? (int)((left + 999) / 1000) : 0;
}

/* Waits until `fd` is ready for `events` or the deadline passes: 1 ready
 * (or hung up), 0 timed out, -1 error. */
int wait_fd (int fd, short events, gint64 deadline)
{
    for (;;) {
        struct pollfd pfd = {fd, events, 0};
        // ms_left is recomputed on every pass, so a retry after EINTR still ends at the same
        // deadline; a deadline already past gives a 0 ms poll that only checks readiness.
        int n = poll (&pfd, 1, ms_left (deadline));
        if (n < 0 && errno == EINTR)
            continue;
        // Any returned event counts as ready, hang-up and error included, so the following send or
        // recv meets the failure itself and ends its loop.
        return n < 0 ? -1 : (n > 0 ? 1 : 0);
    }
}

/* Sends `n` bytes before the deadline: the bytes sent (n on success). */
size_t send_until (int fd, const unsigned char *buf, size_t n, gint64 deadline)
{
    size_t done = 0;
    while (done < n) {
        if (wait_fd (fd, POLLOUT, deadline) <= 0)
            break;
        // MSG_NOSIGNAL turns a vanished reader into an error that ends the loop instead of a
        // SIGPIPE; MSG_DONTWAIT keeps the call from blocking past the deadline when poll reported
        // less room than n bytes.
        ssize_t w = send (fd, buf + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0) {
            // A transient error goes back to wait_fd, so the deadline still bounds the retries.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            break;
        }
        done += w;
    }
    return done;
}

/* Receives `n` bytes before the deadline: the bytes received. Stops early at
 * the end of the stream (the thread has gone). */
size_t recv_until (int fd, unsigned char *buf, size_t n, gint64 deadline)
{
    size_t done = 0;
    while (done < n) {
        if (wait_fd (fd, POLLIN, deadline) <= 0)
            break;
        ssize_t r = recv (fd, buf + done, n - done, MSG_DONTWAIT);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            break;
        }
        // Zero bytes means the other end is closed, so a short count is returned at once instead
        // of polling on until the deadline.
        if (r == 0)
            break;
        done += r;
    }
    return done;
}

/* One exchange with the thread: sends the command and returns its answer,
 * or -1. A caller never waits longer than the command time-out: an answer
 * that comes later is skipped by the next exchange, so answers never get
 * out of step with their commands. */
int send_command (LumvWTMonitor *monitor, int type, const char *repo_id, const char *worktree)
{
    LumvWTMonitorPriv *priv = monitor->priv;
    unsigned char cmd[WATCH_COMMAND_SIZE];

    // Callers reject a repo id of WATCH_COMMAND_ID_SIZE or more bytes and a path of
    // WATCH_COMMAND_PATH_SIZE or more, so each copy below fits and leaves a zero byte from this
    // memset after it.
    memset (cmd, 0, sizeof (cmd));
    wt_put_le32 (cmd, (uint32_t)type);
    memcpy (cmd + WATCH_COMMAND_ID_OFFSET, repo_id, strlen (repo_id));
    if (worktree)
        memcpy (cmd + WATCH_COMMAND_PATH_OFFSET, worktree, strlen (worktree));

    // Held for the whole exchange, so commands from different threads never interleave and each
    // answer is read by its own sender; the order is exchange_lock first, then state_lock.
    std::lock_guard<std::mutex> exchange (priv->exchange_lock);
    {
        std::lock_guard<std::mutex> state (priv->state_lock);
        if (!priv->started) {
            g_warning ("[wt mon] monitor is not running, cannot send command for repo %s.\n",
                       repo_id);
            return -1;
        }
        if (priv->ended) {
            g_warning ("[wt mon] monitor thread has ended, cannot send command for repo %s.\n",
                       repo_id);
            return -1;
        }
    }
    // Once a command went out only in part, the thread would read later bytes out of step, so
    // every later exchange is refused.
    if (priv->cmd_stream_broken) {
        g_warning ("[wt mon] fail to write command pipe.\n");
        return -1;
    }

    // One deadline covers draining old answers, sending and receiving; with timeout_ms 30000 it
    // lies 30,000,000 µs ahead.
    gint64 deadline = g_get_monotonic_time () + (gint64)priv->timeout_ms * 1000;

    // owed_result_bytes counts bytes of answers whose exchange timed out; they are read and
    // dropped before sending, so the answer read below belongs to this command.
    while (priv->owed_result_bytes > 0) {
        unsigned char stale[WATCH_RESULT_SIZE];
        size_t want = MIN (priv->owed_result_bytes, sizeof (stale));
        size_t got = recv_until (monitor->res_pipe[0], stale, want, deadline);
        priv->owed_result_bytes -= got;
        // The earlier answer has still not fully arrived: this command is not sent, and the bytes
        // still owed stay recorded for the next exchange.
        if (got < want) {
            g_warning ("[wt mon] monitor thread still has not answered an earlier command.\n");
            g_warning ("[wt mon] fail to read result pipe.\n");
            return -1;
        }
    }

    size_t sent = send_until (monitor->cmd_pipe[1], cmd, sizeof (cmd), deadline);
    if (sent < sizeof (cmd)) {
        // With 0 bytes sent the stream is still aligned and later commands may try again; only a
        // partial record breaks it.
        if (sent > 0)
            priv->cmd_stream_broken = true;
        g_warning ("[wt mon] fail to write command pipe.\n");
        return -1;
    }
    if (type == CMD_ADD_WATCH)
        lumivar_debug ("send a watch command, repo %s\n", repo_id);
    else if (type == CMD_DELETE_WATCH)
        lumivar_debug ("send an unwatch command, repo %s\n", repo_id);
    else
        lumivar_debug ("send a refresh command, repo %s\n", repo_id);

    unsigned char res[WATCH_RESULT_SIZE];
    size_t got = recv_until (monitor->res_pipe[0], res, sizeof (res), deadline);
    if (got < sizeof (res)) {
        // The shortfall is recorded: if 1 byte arrived, WATCH_RESULT_SIZE − 1 bytes are owed and
        // skipped by the next exchange.
        priv->owed_result_bytes += sizeof (res) - got;
        g_warning ("[wt mon] fail to read result pipe.\n");
        return -1;
    }
    // The answer's first four bytes, little-endian, are the thread's result.
    return wt_get_le32 (res);
}

/* The argument checks shared by the command functions. */
gboolean repo_id_is_valid (const char *func, const char *repo_id)
{
    // NULL and ids of WATCH_COMMAND_ID_SIZE bytes or more are refused, logged under the caller's
    // function name.
    if (!repo_id || strlen (repo_id) >= WATCH_COMMAND_ID_SIZE) {
        g_critical ("%s: assertion 'repo_id is a library id' failed", func);
        return FALSE;
    }
    return TRUE;
}

} // namespace

LumvWTMonitor *lumv_wt_monitor_new (struct _LumivarSession *session)
{
    LumvWTMonitor *monitor = g_new0 (LumvWTMonitor, 1);
    monitor->priv = new LumvWTMonitorPriv;
    monitor->priv->ops = kRealOps;
    monitor->priv->report_error = report_file_sync_error;
    // -1 marks each descriptor as not open, so the failure path of lumv_wt_monitor_start and
    // lumv_wt_monitor_free close only what was created.
    monitor->cmd_pipe[0] = monitor->cmd_pipe[1] = -1;
    monitor->res_pipe[0] = monitor->res_pipe[1] = -1;
    monitor->job_func = wt_monitor_job_func;
    return monitor;
}

void lumv_wt_monitor_set_ops (LumvWTMonitor *monitor, const LumvWTMonitorOps *ops)
{
    g_return_if_fail (monitor != NULL);
    // The table is copied by value, so the caller's struct need not outlive this call.
    monitor->priv->ops = ops ? *ops : kRealOps;
}

void lumv_wt_monitor_set_error_reporter (LumvWTMonitor *monitor, LumvWTErrorReporter reporter)
{
    g_return_if_fail (monitor != NULL);
    monitor->priv->report_error = reporter ? reporter : report_file_sync_error;
}

void lumv_wt_monitor_set_command_timeout (LumvWTMonitor *monitor, int timeout_ms)
{
    g_return_if_fail (monitor != NULL && timeout_ms >= 0);
    // Taking exchange_lock keeps the value from changing while an exchange computes its deadline;
    // this call waits for any running exchange to end.
    std::lock_guard<std::mutex> exchange (monitor->priv->exchange_lock);
    monitor->priv->timeout_ms = timeout_ms;
}

int lumv_wt_monitor_start (LumvWTMonitor *monitor)
{
    g_return_val_if_fail (monitor != NULL, -1);
    LumvWTMonitorPriv *priv = monitor->priv;

    if (lumv_pipe (monitor->cmd_pipe) < 0) {
        g_warning ("[wt mon] failed to create command pipe: %s.\n", strerror (errno));
        return -1;
    }
    if (lumv_pipe (monitor->res_pipe) < 0) {
        g_warning ("[wt mon] failed to create result pipe: %s.\n", strerror (errno));
        // The failure path also closes the command pipe already created.
        goto fail;
    }

    {
        std::lock_guard<std::mutex> state (priv->state_lock);
        // Set before the job is scheduled, so it is already true when the thread runs; it is reset
        // on failure, and lumv_wt_monitor_free then does not wait for a thread.
        priv->started = true;
    }
    // A missing session or job manager counts as a scheduling failure.
    if (!lumv || !lumv->job_mgr ||
        lumv_job_manager_schedule_job (lumv->job_mgr, monitor->job_func, nullptr, monitor) < 0) {
        g_warning ("[wt mon] failed to start monitor thread.\n");
        std::lock_guard<std::mutex> state (priv->state_lock);
        priv->started = false;
        goto fail;
    }
    return 0;

fail:
    // Closes every descriptor that is open and resets all four to -1, so nothing stale remains.
    for (int *fd : {&monitor->cmd_pipe[0], &monitor->cmd_pipe[1], &monitor->res_pipe[0],
                    &monitor->res_pipe[1]}) {
        if (*fd >= 0)
            close (*fd);
        *fd = -1;
    }
    return -1;
}

void lumv_wt_monitor_free (LumvWTMonitor *monitor)
{
    if (!monitor)
        return;
    LumvWTMonitorPriv *priv = monitor->priv;

    // Closing the callers' end of the command pipe ends the thread, which
    // closes its own ends and drops every watch.
    if (monitor->cmd_pipe[1] >= 0)
        close (monitor->cmd_pipe[1]);
    {
        std::unique_lock<std::mutex> state (priv->state_lock);
        // Returns at once when the monitor never started; otherwise blocks until ended is set and
        // state_cv is signalled, so priv is deleted only after the thread has ended.
        priv->state_cv.wait (state, [priv] { return !priv->started || priv->ended; });
    }
    if (monitor->res_pipe[0] >= 0)
        close (monitor->res_pipe[0]);
    for (auto &entry : priv->handle_table)
        repo_watch_info_free (entry.second);
    delete priv;
    g_free (monitor);
}

int lumv_wt_monitor_watch_repo (LumvWTMonitor *monitor, const char *repo_id, const char *worktree)
{
    g_return_val_if_fail (monitor != NULL, -1);
    g_return_val_if_fail (worktree != NULL, -1);
    if (!repo_id_is_valid (__func__, repo_id))
        return -1;
    // A cut path would name another folder: refuse it instead.
    if (strlen (worktree) >= WATCH_COMMAND_PATH_SIZE) {
        g_warning ("[wt mon] worktree path of repo %s is too long to watch.\n", repo_id);
        return -1;
    }
    return send_command (monitor, CMD_ADD_WATCH, repo_id, worktree);
}

int lumv_wt_monitor_unwatch_repo (LumvWTMonitor *monitor, const char *repo_id)
{
    g_return_val_if_fail (monitor != NULL, -1);
    if (!repo_id_is_valid (__func__, repo_id))
        return -1;
    // A NULL worktree leaves the command's path field all zero.
    return send_command (monitor, CMD_DELETE_WATCH, repo_id, nullptr);
}

int lumv_wt_monitor_refresh_repo (LumvWTMonitor *monitor, const char *repo_id)
{
    g_return_val_if_fail (monitor != NULL, -1);
    if (!repo_id_is_valid (__func__, repo_id))
        return -1;
    return send_command (monitor, CMD_REFRESH_WATCH, repo_id, nullptr);
}

LumvWTStatus *lumv_wt_monitor_get_worktree_status (LumvWTMonitor *monitor, const char *repo_id)
{
    g_return_val_if_fail (monitor != NULL, NULL);
    g_return_val_if_fail (repo_id != NULL, NULL);

    LumvWTMonitorPriv *priv = monitor->priv;
    // priv->lock is not the exchange lock, so a lookup never waits behind a pending command; the
    // reference is taken while the lock is held, with the entry still in the table.
    std::lock_guard<std::mutex> guard (priv->lock);
    auto it = priv->handle_table.find (repo_id);
    if (it == priv->handle_table.end ())
        return nullptr;
    return wt_status_ref (it->second->status);
}
