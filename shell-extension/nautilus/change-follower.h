/*
 * ChangeFollower: keeps the emblems of the files the file manager shows in
 * step with the shell's change notifications (platform/shell-notify.h),
 * which the daemon and the client send for each path whose state changed,
 * and once for a change of everything. Nothing is asked while nothing
 * changes.
 *
 *     ChangeFollower follower (files, worker);
 *     if (!follower.start (&why)) ...emblems will not follow changes
 *     ...the answer to a re-ask did not change: follower.recheckLater (path)
 *     follower.stop ();                  // also done when it goes
 *
 * A shown file that a notification names (every shown file, for a change
 * of everything) is asked again at once, as a re-ask of the worker. The
 * extension keeps a path's state for 3 s, so that first answer may be the
 * old state: when it has not changed, the file is asked once more
 * kRecheckMs later. Main thread only; files and worker must outlive it.
 */
#ifndef TV_EXT_NAUTILUS_CHANGE_FOLLOWER_H
#define TV_EXT_NAUTILUS_CHANGE_FOLLOWER_H

#include "emblem-worker.h"
#include "watched-files.h"

#include <platform/shell-notify.h>

#include <glib.h>

#include <deque>
#include <string>
#include <utility>

namespace exthost {

class ChangeFollower {
public:
    // Past the extension's 3000 ms for a path's state.
    static constexpr gint64 kRecheckMs = 3300;

    ChangeFollower (WatchedFiles &files, EmblemWorker &worker);
    ~ChangeFollower ();
    ChangeFollower (const ChangeFollower &) = delete;
    ChangeFollower &operator= (const ChangeFollower &) = delete;

    // Listens on the main context; false with `why` when the socket
    // cannot be made.
    bool start (std::string *why);
    void stop ();
    // Asks about `path` again after kRecheckMs, when it is still shown.
    void recheckLater (const std::string &path);

private:
    static gboolean onNotified (gint fd, GIOCondition condition, gpointer self);
    static gboolean onRecheckTick (gpointer self);
    void reask (const std::string &path, const WatchedFiles::Entry &entry);

    WatchedFiles &m_files;
    EmblemWorker &m_worker;
    platform::ShellNotifyListener m_listener;
    guint m_notifySource = 0;
    // (when, path), oldest first.
    std::deque<std::pair<gint64, std::string>> m_rechecks;
    guint m_recheckTimer = 0;
};

} // namespace exthost

#endif
