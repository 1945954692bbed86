/*
 * Asks the emblem worker again about files still waiting for an answer. add queues a path; a GLib
 * timer then asks one waiting file per tick, in round-robin turns, and the gap between ticks
 * doubles up to kMaxProbeMs. answered drops a path and asks every other waiting file at once. An
 * inotify watch on the socket's folder starts a probe at once when the socket file appears. The
 * timers and the watch are sources of GLib's default main context, and their callbacks run there.
 */
#include "away-probe.h"

#include <glib-unix.h>

#include <errno.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>

namespace exthost {

AwayProbe::AwayProbe (WatchedFiles &files, EmblemWorker &worker)
    : m_files (files), m_worker (worker)
{}

AwayProbe::~AwayProbe ()
{
    stop ();
}

bool AwayProbe::wakeOnPipe (const std::string &socketPath, std::string *why)
{
    const size_t slash = socketPath.rfind ('/');
    // Example: "/a/b/sock" watches "/a/b" for "sock". A path with no slash, or one that ends in a
    // slash, has no file name to wait for.
    if (slash == std::string::npos || slash + 1 == socketPath.size ()) {
        *why = "no pipe to watch";
        return false;
    }
    const int fd = inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        *why = std::string ("inotify: ") + strerror (errno);
        return false;
    }
    // A server's socket file is made by its bind.
    const std::string folder = socketPath.substr (0, slash);
    // IN_MOVED_TO also catches a socket file renamed into the folder.
    if (inotify_add_watch (fd, folder.c_str (), IN_CREATE | IN_MOVED_TO) < 0) {
        *why = "cannot watch " + folder + ": " + strerror (errno);
        close (fd);
        return false;
    }
    m_pipeName = socketPath.substr (slash + 1);
    m_watchFd = fd;
    m_watchSource = g_unix_fd_add (fd, G_IO_IN, onPipeEvent, this);
    return true;
}

void AwayProbe::add (const std::string &path)
{
    // A path that is already waiting keeps its place in the turns.
    if (!m_waiting.insert (path).second)
        return;
    m_turns.push_back (path);
    if (!m_timer) {
        // The first probe comes after kProbeMs and the next after 2×kProbeMs. The gap is only
        // reset here when no timer is running.
        probeIn (kProbeMs);
        m_gapMs = 2 * kProbeMs;
    }
}

void AwayProbe::answered (const std::string &path)
{
    m_waiting.erase (path);
    if (m_waiting.empty ())
        return;
    // The client answers again. The files asked now that still get no
    // answer come back through add, and are probed from kProbeMs again.
    if (m_timer)
        g_source_remove (m_timer);
    m_timer = 0;
    std::set<std::string> waiting;
    waiting.swap (m_waiting);
    m_turns.clear ();
    for (const std::string &other : waiting)
        ask (other);
}

void AwayProbe::stop ()
{
    if (m_timer)
        g_source_remove (m_timer);
    if (m_watchSource)
        g_source_remove (m_watchSource);
    if (m_watchFd >= 0)
        close (m_watchFd);
    m_timer = m_watchSource = 0;
    m_watchFd = -1;
    m_waiting.clear ();
    m_turns.clear ();
}

void AwayProbe::ask (const std::string &path)
{
    if (const WatchedFiles::Entry *shown = m_files.find (path))
        m_worker.queue (EmblemJob{path, shown->isFolder, nullptr, false});
}

void AwayProbe::probeIn (guint ms)
{
    if (m_timer)
        g_source_remove (m_timer);
    m_timer = g_timeout_add (ms, onTick, this);
}

gboolean AwayProbe::onTick (gpointer self)
{
    auto *probe = static_cast<AwayProbe *> (self);
    // GLib drops this source when the callback returns, so the id is cleared before any new timer
    // is set.
    probe->m_timer = 0;
    // One file is asked per tick. Paths no longer waiting are passed over, paths no longer shown
    // are dropped, and the asked path goes to the back.
    while (!probe->m_turns.empty ()) {
        std::string path = std::move (probe->m_turns.front ());
        probe->m_turns.pop_front ();
        if (!probe->m_waiting.count (path))
            continue;
        if (!probe->m_files.find (path)) {
            probe->m_waiting.erase (path);
            continue;
        }
        probe->ask (path);
        probe->m_turns.push_back (std::move (path));
        break;
    }
    if (probe->m_waiting.empty ()) {
        probe->m_turns.clear ();
        return G_SOURCE_REMOVE;
    }
    // A new timer is set instead of returning G_SOURCE_CONTINUE because the gap changes. With
    // kProbeMs = k, ticks come after k, 2k, 4k and so on, until the gap reaches kMaxProbeMs.
    probe->m_timer = g_timeout_add (probe->m_gapMs, onTick, probe);
    probe->m_gapMs = std::min (2 * probe->m_gapMs, kMaxProbeMs);
    return G_SOURCE_REMOVE;
}

gboolean AwayProbe::onPipeEvent (gint fd, GIOCondition, gpointer self)
{
    auto *probe = static_cast<AwayProbe *> (self);
    bool made = false;
    alignas (inotify_event) char buffer[4096];
    ssize_t n;
    // The descriptor is non-blocking, so the loop drains every queued event and ends when read
    // fails with EAGAIN.
    while ((n = read (fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *> (buffer + at);
            // An overflow may have dropped the pipe's event.
            if ((event->mask & IN_Q_OVERFLOW) ||
                (event->len > 0 && probe->m_pipeName == event->name))
                made = true;
            // Each event is its header plus `len` bytes of padded name.
            at += ssize_t (sizeof (inotify_event) + event->len);
        }
    }
    if (made && !probe->m_waiting.empty ()) {
        // The socket file has appeared, so the probe runs now and the gaps start again from
        // kProbeMs.
        probe->probeIn (0);
        probe->m_gapMs = kProbeMs;
    }
    return G_SOURCE_CONTINUE;
}

} // namespace exthost
