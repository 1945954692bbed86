// The worktree monitor's thread: waits for commands and for inotify input,
// and carries out the commands.
#include "fileops.h"
#include "log.h"
#include "socket-pair.h"
#include "wt-ignore.h"
#include "wt-monitor-priv.h"

#include <errno.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#undef DEBUG_FLAG
#define DEBUG_FLAG LUMIVAR_DEBUG_WATCH

namespace {

/* Failed waits in a row after which the thread gives up. */
const int kMaxWaitFailures = 4;

/* How long one turn of setting up a watch may take before the thread
 * looks at commands and changes again. */
const gint64 kSetupSliceUs = 20 * 1000;

/* The library's inotify instance; -1 with errno. */
int make_instance (LumvWTMonitor *monitor)
{
    return monitor->priv->ops.init (IN_NONBLOCK | IN_CLOEXEC);
}

gboolean is_limit_error (int err)
{
    return err == ENOSPC || err == ENOMEM || err == EMFILE || err == ENFILE;
}

/* Watches a worktree (CMD_ADD_WATCH): 0 when watched, also with folders
 * that the inotify limits leave unwatched; -1 when the worktree is not a
 * folder or cannot be watched for another reason. */
int add_watch (LumvWTMonitor *monitor, const char *repo_id, const char *worktree)
{
    LumvWTMonitorPriv *priv = monitor->priv;
    LumvStat st;

    int found = lumv_stat (worktree, &st);
    if (found < 0 || st.st_mode != S_IFDIR) {
        // A link is no folder here: links are never followed.
        g_warning ("failed to open worktree folder %s: %s.\n", worktree,
                   found < 0 ? strerror (errno) : "not a folder");
        g_warning ("failed to open handle for worktree of repo  %s\n", repo_id);
        return -1;
    }

    RepoWatchInfo *info = new RepoWatchInfo;
    info->status = wt_status_new (repo_id);
    info->worktree = worktree;
    info->ignore_list = ignore_list_load (worktree);
    info->fd = make_instance (monitor);
    if (info->fd < 0) {
        int err = errno;
        g_warning ("failed to create inotify instance for worktree %s: %s.\n", worktree,
                   strerror (err));
        if (!is_limit_error (err)) {
            g_warning ("failed to open handle for worktree of repo  %s\n", repo_id);
            repo_watch_info_free (info);
            return -1;
        }
    }

    // The worktree folder is watched now; the folders below it a few at a
    // time afterwards, and every folder is watched before the scan-dir
    // event is queued, so the scan that handles it cannot miss a file
    // created meanwhile. The caller gets its answer at once, however large
    // the worktree.
    if (wt_monitor_begin_setup (monitor, info) < 0) {
        g_warning ("failed to open handle for worktree of repo  %s\n", repo_id);
        repo_watch_info_free (info);
        return -1;
    }

    std::lock_guard<std::mutex> guard (priv->lock);
    priv->handle_table[repo_id] = info;
    return 0;
}

/* Stops watching (CMD_DELETE_WATCH). */
void delete_watch (LumvWTMonitor *monitor, const char *repo_id)
{
    LumvWTMonitorPriv *priv = monitor->priv;
    RepoWatchInfo *info = nullptr;
    {
        std::lock_guard<std::mutex> guard (priv->lock);
        auto it = priv->handle_table.find (repo_id);
        if (it == priv->handle_table.end ())
            return;
        info = it->second;
        priv->handle_table.erase (it);
    }
    repo_watch_info_free (info);
}

RepoWatchInfo *find_info (LumvWTMonitor *monitor, const char *repo_id)
{
    // Only this thread changes the table: reading it needs no lock.
    auto &table = monitor->priv->handle_table;
    auto it = table.find (repo_id);
    return it == table.end () ? nullptr : it->second;
}

/* Carries out the received command and writes its answer. */
void handle_watch_command (LumvWTMonitor *monitor)
{
    LumvWTMonitorPriv *priv = monitor->priv;
    int type = wt_get_le32 (priv->cmd);
    char repo_id[WATCH_COMMAND_ID_SIZE];
    char worktree[WATCH_COMMAND_PATH_SIZE];

    memcpy (repo_id, priv->cmd + WATCH_COMMAND_ID_OFFSET, sizeof (repo_id));
    repo_id[sizeof (repo_id) - 1] = '\0';
    memcpy (worktree, priv->cmd + WATCH_COMMAND_PATH_OFFSET, sizeof (worktree));
    worktree[sizeof (worktree) - 1] = '\0';

    lumivar_debug ("recevied a pipe cmd, type %d for repo %s\n", type, repo_id);

    int res = 0;
    switch (type) {
    case CMD_ADD_WATCH:
        if (find_info (monitor, repo_id))
            break;
        if (add_watch (monitor, repo_id, worktree) < 0) {
            g_warning ("[wt mon] failed to watch worktree of repo %s.\n", repo_id);
            res = -1;
        } else {
            lumivar_debug ("[wt mon] add watch for repo %s\n", repo_id);
        }
        break;
    case CMD_DELETE_WATCH:
        delete_watch (monitor, repo_id);
        break;
    case CMD_REFRESH_WATCH: {
        RepoWatchInfo *info = find_info (monitor, repo_id);
        if (info && wt_monitor_rewatch (monitor, info) < 0)
            res = -1;
        break;
    }
    default:
        g_warning ("[wt mon] unknown command type %d for repo %s.\n", type, repo_id);
        res = -1;
        break;
    }

    unsigned char answer[WATCH_RESULT_SIZE];
    wt_put_le32 (answer, (uint32_t)res);
    if (lumv_pipe_writen (monitor->res_pipe[1], answer, sizeof (answer)) != sizeof (answer))
        g_warning ("[wt mon] fail to write command result.\n");
}

/* Milliseconds until the thread must look at its watches again without
 * input: a move half waiting for its partner, or a retry; -1 for none; 0
 * while a watch is being set up. */
int next_timeout (LumvWTMonitor *monitor)
{
    gint64 next = G_MAXINT64;
    for (const auto &entry : monitor->priv->handle_table) {
        const RepoWatchInfo *info = entry.second;
        if (info->setting_up)
            return 0;
        if (info->rename_info.pending)
            next = MIN (next, info->rename_info.deadline);
        if (info->degraded)
            next = MIN (next, info->retry_at);
    }
    if (next == G_MAXINT64)
        return -1;
    gint64 left = next - g_get_monotonic_time ();
    return left > 0 ? (int)((left + 999) / 1000) : 0;
}

/* The work due without input: watches being set up, lone move halves and
 * retries. */
void handle_timeouts (LumvWTMonitor *monitor)
{
    gint64 now = g_get_monotonic_time ();
    for (const auto &entry : monitor->priv->handle_table) {
        RepoWatchInfo *info = entry.second;
        wt_monitor_continue_setup (monitor, info, kSetupSliceUs);
        wt_monitor_flush_expired_move (monitor, info, now);
        if (info->degraded && !info->setting_up && now >= info->retry_at) {
            info->retry_at = now + (gint64)WT_MONITOR_WATCH_RETRY_S * G_USEC_PER_SEC;
            wt_monitor_rewatch (monitor, info);
        }
    }
}

/* Receives what has arrived of the current command and carries it out once
 * whole. FALSE when the callers' end is closed or broken. */
gboolean read_command (LumvWTMonitor *monitor)
{
    LumvWTMonitorPriv *priv = monitor->priv;
    ssize_t n = recv (monitor->cmd_pipe[0], priv->cmd + priv->cmd_bytes,
                      WATCH_COMMAND_SIZE - priv->cmd_bytes, MSG_DONTWAIT);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            return TRUE;
        g_warning ("[wt mon] failed to read command pipe: %s.\n", strerror (errno));
        return FALSE;
    }
    if (n == 0)
        return FALSE;
    priv->cmd_bytes += n;
    if (priv->cmd_bytes == WATCH_COMMAND_SIZE) {
        priv->cmd_bytes = 0;
        handle_watch_command (monitor);
    }
    return TRUE;
}

/* The thread's last steps: drop every watch, close the thread's ends (so
 * that callers waiting for an answer learn at once) and say so. */
void monitor_thread_end (LumvWTMonitor *monitor)
{
    LumvWTMonitorPriv *priv = monitor->priv;
    std::map<std::string, RepoWatchInfo *> table;
    {
        std::lock_guard<std::mutex> guard (priv->lock);
        table.swap (priv->handle_table);
    }
    for (auto &entry : table)
        repo_watch_info_free (entry.second);

    close (monitor->cmd_pipe[0]);
    close (monitor->res_pipe[1]);
    std::lock_guard<std::mutex> state (priv->state_lock);
    priv->ended = true;
    priv->state_cv.notify_all ();
}

} // namespace

void *wt_monitor_job_func (void *data)
{
    LumvWTMonitor *monitor = static_cast<LumvWTMonitor *> (data);
    LumvWTMonitorPriv *priv = monitor->priv;
    int failures = 0;
    std::vector<struct pollfd> fds;
    std::vector<RepoWatchInfo *> infos;

    lumivar_debug ("Done: start worktree monitor thread\n");
    for (;;) {
        fds.clear ();
        infos.clear ();
        fds.push_back ({monitor->cmd_pipe[0], POLLIN, 0});
        for (const auto &entry : priv->handle_table) {
            if (entry.second->fd < 0)
                continue;
            fds.push_back ({entry.second->fd, POLLIN, 0});
            infos.push_back (entry.second);
        }

        int n = priv->ops.poll (fds.data (), fds.size (), next_timeout (monitor));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            g_warning ("Failed to wait for worktree changes: %s.\n", strerror (errno));
            if (++failures >= kMaxWaitFailures) {
                g_warning ("[wt mon] monitor thread ends after %d failed waits.\n", failures);
                break;
            }
            continue;
        }
        failures = 0;

        // Input of the watches first: a command may close an instance.
        for (size_t i = 0; i < infos.size (); i++)
            if (fds[i + 1].revents && infos[i]->fd == fds[i + 1].fd)
                wt_monitor_handle_input (monitor, infos[i]);
        handle_timeouts (monitor);
        if (fds[0].revents && !read_command (monitor))
            break;
    }

    monitor_thread_end (monitor);
    return nullptr;
}
