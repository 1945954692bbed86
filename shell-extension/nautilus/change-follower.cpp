/*
 * Turns shell change notifications into re-asks of the emblem worker. start opens the listener and
 * watches its descriptor on the main context. onNotified re-asks the shown files that a
 * notification names. recheckLater queues a delayed plain ask, which onRecheckTick sends once it
 * is due. The recheck queue has one shared timer that runs only while the queue has entries.
 */
#include "change-follower.h"

#include <glib-unix.h>

namespace exthost {

namespace {

// How often the due rechecks are looked for.
constexpr guint kRecheckTickMs = 250;

gint64 nowMs ()
{
    // Monotonic microseconds turned into milliseconds, so due times do not move when the wall
    // clock is changed.
    return g_get_monotonic_time () / 1000;
}

} // namespace

ChangeFollower::ChangeFollower (WatchedFiles &files, EmblemWorker &worker)
    : m_files (files), m_worker (worker)
{}

ChangeFollower::~ChangeFollower ()
{
    stop ();
}

bool ChangeFollower::start (std::string *why)
{
    if (!m_listener.open (why))
        return false;
    m_notifySource = g_unix_fd_add (m_listener.fd (), G_IO_IN, onNotified, this);
    return true;
}

void ChangeFollower::stop ()
{
    if (m_notifySource)
        g_source_remove (m_notifySource);
    if (m_recheckTimer)
        g_source_remove (m_recheckTimer);
    // Zeroing both ids lets stop run again from the destructor without removing a source twice.
    m_notifySource = m_recheckTimer = 0;
    m_rechecks.clear ();
    m_listener.close ();
}

void ChangeFollower::recheckLater (const std::string &path)
{
    // Every entry gets the same delay, so appending keeps the deque ordered by due time;
    // onRecheckTick relies on this to stop at the first entry not yet due.
    m_rechecks.emplace_back (nowMs () + kRecheckMs, path);
    if (!m_recheckTimer)
        m_recheckTimer = g_timeout_add (kRecheckTickMs, onRecheckTick, this);
}

void ChangeFollower::reask (const std::string &path, const WatchedFiles::Entry &entry)
{
    // A file not answered yet is asked already.
    if (entry.answered)
        m_worker.queue (EmblemJob{path, entry.isFolder, nullptr, true});
}

gboolean ChangeFollower::onNotified (gint, GIOCondition, gpointer self)
{
    auto *follower = static_cast<ChangeFollower *> (self);
    for (const platform::ShellNotifyCall &call : follower->m_listener.read ()) {
        if (call.event == platform::ShellEvent::AssocChanged) {
            for (const auto &[path, entry] : follower->m_files.entries ())
                follower->reask (path, entry);
            continue;
        }
        std::string path = call.path;
        // Trailing slashes are dropped so "/a/b/" finds the shown entry "/a/b"; the size check
        // keeps "/" itself.
        while (path.size () > 1 && path.back () == '/')
            path.pop_back ();
        if (const WatchedFiles::Entry *shown = follower->m_files.find (path))
            follower->reask (path, *shown);
    }
    return G_SOURCE_CONTINUE;
}

gboolean ChangeFollower::onRecheckTick (gpointer self)
{
    auto *follower = static_cast<ChangeFollower *> (self);
    const gint64 now = nowMs ();
    while (!follower->m_rechecks.empty () && follower->m_rechecks.front ().first <= now) {
        const std::string &path = follower->m_rechecks.front ().second;
        if (const WatchedFiles::Entry *shown = follower->m_files.find (path))
            follower->m_worker.queue (EmblemJob{path, shown->isFolder, nullptr, false});
        follower->m_rechecks.pop_front ();
    }
    if (!follower->m_rechecks.empty ())
        return G_SOURCE_CONTINUE;
    // Clearing the id before removing the source lets the next recheckLater start a fresh timer.
    follower->m_recheckTimer = 0;
    return G_SOURCE_REMOVE;
}

} // namespace exthost
