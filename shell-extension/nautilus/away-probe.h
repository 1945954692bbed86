/*
 * AwayProbe: asks again about the files whose emblem could not be asked
 * (the client not running, stalled, or within the extension's hold-off
 * after either), so that the files shown while the client was away get
 * their emblems once it answers, without a change notification naming
 * them.
 *
 *     AwayProbe probe (files, worker);
 *     probe.wakeOnPipe (socketPath, &why);   // optional
 *     probe.add (path);        // its answer was not known
 *     probe.answered (path);   // a known answer came for it
 *     probe.stop ();           // also done when it goes
 *
 * While any file waits, one of them is asked again now and then, in turn
 * (a re-ask of the worker): kProbeMs after the first file began to wait,
 * then after twice the gap before, up to kMaxProbeMs. A client away for
 * long so costs one question every kMaxProbeMs, most of which the
 * extension's hold-off fails at once. With wakeOnPipe the client's pipe
 * is watched: when its socket file is made (the client starts), a file is
 * asked at once and the gaps start again from kProbeMs, so the emblems
 * come a few seconds after the client starts. The first known answer, of
 * any file, means the client answers again: every file still waiting is
 * then asked at once. A file the file manager no longer shows is
 * forgotten. Main thread only; files and worker must outlive it.
 */
#ifndef TV_EXT_NAUTILUS_AWAY_PROBE_H
#define TV_EXT_NAUTILUS_AWAY_PROBE_H

#include "emblem-worker.h"
#include "watched-files.h"

#include <glib.h>

#include <deque>
#include <set>
#include <string>

namespace exthost {

class AwayProbe {
public:
    // The first gap between two probes, and the longest.
    static constexpr guint kProbeMs = 1000;
    static constexpr guint kMaxProbeMs = 10000;

    AwayProbe (WatchedFiles &files, EmblemWorker &worker);
    ~AwayProbe ();
    AwayProbe (const AwayProbe &) = delete;
    AwayProbe &operator= (const AwayProbe &) = delete;

    // Probes at once, and from kProbeMs again, when the socket file
    // `socketPath` is made. False with `why` when its folder cannot be
    // watched: the probe then only backs off.
    bool wakeOnPipe (const std::string &socketPath, std::string *why);
    // `path` got no known answer: it waits to be asked again.
    void add (const std::string &path);
    // A known answer about `path` came: it no longer waits, and every
    // other file that waits is asked at once.
    void answered (const std::string &path);
    // Files waiting.
    size_t waiting () const { return m_waiting.size (); }
    void stop ();

private:
    static gboolean onTick (gpointer self);
    static gboolean onPipeEvent (gint fd, GIOCondition condition, gpointer self);
    void ask (const std::string &path);
    // The next probe in `ms`, in place of one planned.
    void probeIn (guint ms);

    WatchedFiles &m_files;
    EmblemWorker &m_worker;
    std::set<std::string> m_waiting;
    // The order in which the waiting files are probed; may hold paths that
    // no longer wait, skipped when their turn comes.
    std::deque<std::string> m_turns;
    guint m_timer = 0;
    // The gap before the next probe but one.
    guint m_gapMs = kProbeMs;
    // The watch of the pipe's folder (inotify), and the socket file's name.
    int m_watchFd = -1;
    guint m_watchSource = 0;
    std::string m_pipeName;
};

} // namespace exthost

#endif
