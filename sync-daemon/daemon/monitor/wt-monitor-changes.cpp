// The worktree monitor's folder watches and the change events made from
// inotify records; all of it runs on the monitor thread.
#include "fileops.h"
#include "log.h"
#include "sync-error.h"
#include "wt-ignore.h"
#include "wt-monitor-priv.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#undef DEBUG_FLAG
#define DEBUG_FLAG LUMIVAR_DEBUG_WATCH

namespace {

std::string join_rel (const std::string &dir, const char *name)
{
    return dir.empty () ? std::string (name) : dir + "/" + name;
}

std::string abs_path (const RepoWatchInfo *info, const std::string &rel)
{
    return rel.empty () ? info->worktree : info->worktree + "/" + rel;
}

/* `path` is `prefix` or lies below it. */
bool is_under (const std::string &path, const std::string &prefix)
{
    if (prefix.empty ())
        return true;
    return path.compare (0, prefix.size (), prefix) == 0 &&
           (path.size () == prefix.size () || path[prefix.size ()] == '/');
}

/* Folder `rel` or a folder it lies in is on the user's ignore list. Such
 * folders get no watch: they are never synced, and watches are a scarce
 * resource of the whole system (a user short of watches is told to check
 * the ignore rules). */
bool folder_is_ignored (const RepoWatchInfo *info, const std::string &rel)
{
    if (!info->ignore_list || rel.empty ())
        return false;
    for (size_t end = 0; end != std::string::npos;) {
        end = rel.find ('/', end + 1);
        std::string path = abs_path (info, rel.substr (0, end));
        if (ignore_list_matches (info->ignore_list, path.c_str (), 1))
            return true;
    }
    return false;
}

int collect_subfolder (const char *dir_path, const LumvDirEntry *entry, void *data, gboolean *stop)
{
    LumvStat st;
    // Links are neither folders nor followed.
    if (lumv_stat_from_find_data (entry, &st) == 0 && st.st_mode == S_IFDIR)
        static_cast<std::vector<std::string> *> (data)->push_back (entry->name);
    return 0;
}

/* Drops the watches of folder `rel` and of every folder below it. */
void unwatch_subtree (LumvWTMonitor *monitor, RepoWatchInfo *info, const std::string &rel)
{
    for (auto it = info->dirs.begin (); it != info->dirs.end ();) {
        if (is_under (it->second, rel)) {
            monitor->priv->ops.rm_watch (info->fd, it->first);
            it = info->dirs.erase (it);
        } else {
            ++it;
        }
    }
}

/* The watches below a renamed folder follow it: only their paths change. */
void move_subtree (RepoWatchInfo *info, const std::string &from, const std::string &to)
{
    for (auto &entry : info->dirs)
        if (is_under (entry.second, from))
            entry.second = to + entry.second.substr (from.size ());
}

/* The pending move half had no partner: it left the worktree. */
void flush_move (LumvWTMonitor *monitor, RepoWatchInfo *info)
{
    RenameInfo &rename = info->rename_info;
    if (!rename.pending)
        return;
    lumivar_debug ("Moved out %s.\n", rename.old_path.c_str ());
    if (rename.is_dir)
        unwatch_subtree (monitor, info, rename.old_path);
    wt_status_add_event (info->status, WT_EVENT_DELETE, rename.old_path.c_str (), nullptr);
    wt_status_touch (info->status);
    rename = RenameInfo ();
}

/* Something appeared at `rel` (created or moved in). A folder and its
 * subfolders are watched before its event is queued: the commit that adds
 * the folder then finds every file created before the watches existed. */
void add_created (LumvWTMonitor *monitor, RepoWatchInfo *info, const std::string &rel, bool is_dir)
{
    int limited = is_dir ? wt_monitor_watch_tree (monitor, info, rel) : 0;
    wt_status_add_event (info->status, WT_EVENT_CREATE_OR_UPDATE, rel.c_str (), nullptr);
    if (limited < 0)
        wt_monitor_report_watch_error (monitor, info);
}

/* The kernel dropped records: what the watches know may be stale (folders
 * created or renamed unseen), so they are made again from the disk before
 * the overflow event asks the next commit for a full scan. */
void handle_overflow (LumvWTMonitor *monitor, RepoWatchInfo *info)
{
    g_warning ("Kernel event queue overflowed for repo %s, watching its worktree again.\n",
               info->status->repo_id);
    wt_monitor_close_watches (info);
    info->fd = monitor->priv->ops.init (IN_NONBLOCK | IN_CLOEXEC);
    if (info->setting_up) {
        // The scan that ends the setup covers what was lost.
        if (info->fd < 0)
            g_warning ("failed to create inotify instance for worktree %s: %s.\n",
                       info->worktree.c_str (), strerror (errno));
        wt_monitor_begin_setup (monitor, info);
        return;
    }
    int limited = -1;
    if (info->fd < 0) {
        g_warning ("failed to create inotify instance for worktree %s: %s.\n",
                   info->worktree.c_str (), strerror (errno));
        wt_monitor_limit_reached (info, "");
    } else {
        limited = wt_monitor_watch_tree (monitor, info, "");
    }
    wt_status_add_event (info->status, WT_EVENT_OVERFLOW, nullptr, nullptr);
    if (limited < 0)
        wt_monitor_report_watch_error (monitor, info);
    wt_status_touch (info->status);
}

/* Turns one inotify record into events. FALSE when the rest of the batch
 * must be dropped (the watches were made again). */
bool handle_one_change (LumvWTMonitor *monitor, RepoWatchInfo *info, const struct inotify_event *ev)
{
    if (ev->mask & IN_Q_OVERFLOW) {
        handle_overflow (monitor, info);
        return false;
    }

    RenameInfo &rename = info->rename_info;
    bool partner = (ev->mask & IN_MOVED_TO) && rename.pending && ev->cookie == rename.cookie;
    if (!partner)
        flush_move (monitor, info);

    auto it = info->dirs.find (ev->wd);
    if (it == info->dirs.end ())
        return true; // a watch dropped meanwhile
    bool is_root = it->second.empty ();
    if (ev->mask & IN_IGNORED) {
        info->dirs.erase (it);
        if (is_root && !info->root_gone) {
            g_warning ("Worktree %s of repo %s is no longer watched.\n", info->worktree.c_str (),
                       info->status->repo_id);
            info->root_gone = true;
        }
        return true;
    }
    if (ev->len == 0 || ev->name[0] == '\0') {
        // About the watched folder itself; its parent's watch reports it.
        if (is_root && (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && !info->root_gone) {
            g_warning ("Worktree %s of repo %s was moved or deleted.\n", info->worktree.c_str (),
                       info->status->repo_id);
            info->root_gone = true;
        }
        return true;
    }

    std::string rel = join_rel (it->second, ev->name);
    bool is_dir = (ev->mask & IN_ISDIR) != 0;

    if (ev->mask & IN_MOVED_FROM) {
        lumivar_debug ("Move %s ->\n", rel.c_str ());
        rename.pending = true;
        rename.old_path = rel;
        rename.cookie = ev->cookie;
        rename.is_dir = is_dir;
        rename.deadline = g_get_monotonic_time () + WT_MONITOR_MOVE_PAIR_WINDOW_MS * 1000;
    } else if (ev->mask & IN_MOVED_TO) {
        lumivar_debug ("Move -> %s.\n", rel.c_str ());
        if (partner) {
            wt_status_add_event (info->status, WT_EVENT_RENAME, rename.old_path.c_str (),
                                 rel.c_str ());
            if (rename.is_dir) {
                bool was_ignored = folder_is_ignored (info, rename.old_path);
                move_subtree (info, rename.old_path, rel);
                if (folder_is_ignored (info, rel))
                    unwatch_subtree (monitor, info, rel);
                else if (was_ignored && wt_monitor_watch_tree (monitor, info, rel) < 0)
                    wt_monitor_report_watch_error (monitor, info);
            }
            rename = RenameInfo ();
        } else {
            add_created (monitor, info, rel, is_dir);
        }
    } else if (ev->mask & IN_CREATE) {
        lumivar_debug ("Created %s.\n", rel.c_str ());
        add_created (monitor, info, rel, is_dir);
    } else if (ev->mask & (IN_MODIFY | IN_ATTRIB)) {
        lumivar_debug ("Modified %s.\n", rel.c_str ());
        LumvStat st;
        // Changes of folders are their contents' changes, reported apart.
        if (!is_dir && lumv_stat (abs_path (info, rel).c_str (), &st) == 0 && st.st_mode != S_IFDIR)
            wt_status_add_event (info->status, WT_EVENT_CREATE_OR_UPDATE, rel.c_str (), nullptr);
    } else if (ev->mask & IN_DELETE) {
        lumivar_debug ("Deleted %s.\n", rel.c_str ());
        wt_status_add_event (info->status, WT_EVENT_DELETE, rel.c_str (), nullptr);
    }

    wt_status_touch (info->status);
    return true;
}

/* Watches the last folder of `todo` and puts its subfolders in its place.
 * -1 when the inotify limits stopped it (the library is then degraded). */
int watch_next_folder (LumvWTMonitor *monitor, RepoWatchInfo *info, std::vector<std::string> &todo)
{
    std::string rel = std::move (todo.back ());
    todo.pop_back ();
    if (folder_is_ignored (info, rel))
        return 0;
    std::string path = abs_path (info, rel);

    int wd = monitor->priv->ops.add_watch (info->fd, path.c_str (), WT_MONITOR_WATCH_MASK);
    if (wd < 0) {
        int err = errno;
        if (err == ENOSPC || err == ENOMEM) {
            g_warning ("Failed to watch folder %s: %s. Please check Linux inotify limits.\n",
                       path.c_str (), strerror (err));
            wt_monitor_limit_reached (info, rel);
            return -1;
        }
        // Gone or replaced by a file or link meanwhile: the events of its
        // parent tell of that.
        if (err != ENOENT && err != ENOTDIR)
            g_warning ("Failed to watch folder %s: %s.\n", path.c_str (), strerror (err));
        return 0;
    }
    info->dirs[wd] = rel;

    std::vector<std::string> names;
    traverse_directory (path.c_str (), collect_subfolder, &names);
    for (const std::string &name : names)
        todo.push_back (join_rel (rel, name.c_str ()));
    return 0;
}

/* The end of setting a watch up. */
void end_setup (LumvWTMonitor *monitor, RepoWatchInfo *info)
{
    info->setting_up = false;
    info->setup_todo.clear ();
    wt_status_add_event (info->status, WT_EVENT_SCAN_DIR, "", nullptr);
    // A commit that ran meanwhile found no scan to do: this one is a change.
    if (g_atomic_int_get (&info->status->last_check) != 0)
        wt_status_touch (info->status);
    wt_monitor_report_watch_error (monitor, info);
}

} // namespace

int wt_monitor_watch_tree (LumvWTMonitor *monitor, RepoWatchInfo *info, const std::string &rel_dir)
{
    std::vector<std::string> todo{rel_dir};
    while (!todo.empty ())
        if (watch_next_folder (monitor, info, todo) < 0)
            return -1;
    return 0;
}

int wt_monitor_begin_setup (LumvWTMonitor *monitor, RepoWatchInfo *info)
{
    info->setting_up = true;
    info->setup_todo.clear ();
    if (info->fd < 0) {
        wt_monitor_limit_reached (info, "");
        end_setup (monitor, info);
        return 0;
    }
    std::vector<std::string> todo{""};
    if (watch_next_folder (monitor, info, todo) == 0 && info->dirs.empty ()) {
        info->setting_up = false;
        return -1;
    }
    info->setup_todo = std::move (todo);
    if (info->setup_todo.empty () || info->degraded)
        end_setup (monitor, info);
    return 0;
}

void wt_monitor_continue_setup (LumvWTMonitor *monitor, RepoWatchInfo *info, gint64 budget_us)
{
    if (!info->setting_up)
        return;
    gint64 end = g_get_monotonic_time () + budget_us;
    while (!info->setup_todo.empty () && g_get_monotonic_time () < end)
        if (watch_next_folder (monitor, info, info->setup_todo) < 0)
            break;
    if (info->setup_todo.empty () || info->degraded)
        end_setup (monitor, info);
}

void wt_monitor_limit_reached (RepoWatchInfo *info, const std::string &rel_dir)
{
    if (info->degraded)
        return;
    info->degraded = true;
    info->unwatched_path = rel_dir;
    info->retry_at = g_get_monotonic_time () + (gint64)WT_MONITOR_WATCH_RETRY_S * G_USEC_PER_SEC;
}

void wt_monitor_report_watch_error (LumvWTMonitor *monitor, RepoWatchInfo *info)
{
    if (!info->degraded || info->error_reported)
        return;
    const char *path = info->unwatched_path.empty () ? "/" : info->unwatched_path.c_str ();
    g_warning ("Failed to monitor local folder changes of repo %s at %s.\n", info->status->repo_id,
               path);
    monitor->priv->report_error (info->status->repo_id, path, SYNC_ERROR_ID_WATCH_FAILED);
    info->error_reported = true;
}

int wt_monitor_rewatch (LumvWTMonitor *monitor, RepoWatchInfo *info)
{
    int res;
    ignore_list_free (info->ignore_list);
    info->ignore_list = ignore_list_load (info->worktree.c_str ());
    for (auto it = info->dirs.begin (); it != info->dirs.end ();) {
        if (folder_is_ignored (info, it->second)) {
            monitor->priv->ops.rm_watch (info->fd, it->first);
            it = info->dirs.erase (it);
        } else {
            ++it;
        }
    }

    // The setup goes on with the new list.
    if (info->setting_up)
        return 0;

    if (info->fd < 0)
        info->fd = monitor->priv->ops.init (IN_NONBLOCK | IN_CLOEXEC);
    if (info->fd < 0) {
        wt_monitor_limit_reached (info, "");
        res = -1;
    } else {
        res = wt_monitor_watch_tree (monitor, info, "");
    }

    if (res < 0) {
        wt_monitor_report_watch_error (monitor, info);
        return -1;
    }
    if (info->degraded) {
        // Changes in the folders that had no watch were missed.
        g_message ("Every folder of repo %s is watched again.\n", info->status->repo_id);
        info->degraded = false;
        info->error_reported = false;
        info->unwatched_path.clear ();
        wt_status_add_event (info->status, WT_EVENT_OVERFLOW, nullptr, nullptr);
        wt_status_touch (info->status);
    }
    return 0;
}

void wt_monitor_handle_input (LumvWTMonitor *monitor, RepoWatchInfo *info)
{
    LumvWTMonitorPriv *priv = monitor->priv;
    ssize_t n = priv->ops.read (info->fd, priv->event_buf, sizeof (priv->event_buf));
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        // Records may be lost and the instance would keep waking the
        // thread: start over as after an overflow.
        g_warning ("Failed to read worktree changes of repo %s: %s.\n", info->status->repo_id,
                   strerror (errno));
        handle_overflow (monitor, info);
        return;
    }

    size_t off = 0;
    while (off + sizeof (struct inotify_event) <= (size_t)n) {
        const struct inotify_event *ev =
            reinterpret_cast<const struct inotify_event *> (priv->event_buf + off);
        size_t len = sizeof (struct inotify_event) + ev->len;
        if (off + len > (size_t)n)
            break;
        if (!handle_one_change (monitor, info, ev))
            return;
        off += len;
    }
}

void wt_monitor_flush_expired_move (LumvWTMonitor *monitor, RepoWatchInfo *info, gint64 now)
{
    if (info->rename_info.pending && now >= info->rename_info.deadline)
        flush_move (monitor, info);
}

void wt_monitor_close_watches (RepoWatchInfo *info)
{
    if (info->fd >= 0)
        close (info->fd);
    info->fd = -1;
    info->dirs.clear ();
    info->rename_info = RenameInfo ();
}

void repo_watch_info_free (RepoWatchInfo *info)
{
    if (!info)
        return;
    wt_monitor_close_watches (info);
    ignore_list_free (info->ignore_list);
    wt_status_unref (info->status);
    delete info;
}
