/*
 * AwayProbe: asks again about the files whose emblem could not be asked
 * (the client not running, stalled, or within the extension's hold-off
 * after either), so that the files shown while the client was away get
 * their emblems once it answers, without a change notification naming
 * them.
 *
 *     AwayProbe probe (files, worker);
 *     probe.add (path);        // its answer was not known
 *     probe.answered (path);   // a known answer came for it
 *     probe.stop ();           // also done when it goes
 *
 * While any file waits, one of them is asked again every kProbeMs, in
 * turn (a re-ask of the worker): while the client is away that is one
 * question a second, most of which the extension's hold-off fails at once.
 * The first known answer, of any file, means the client answers again:
 * every file still waiting is then asked at once. A file the file manager
 * no longer shows is forgotten. Main thread only; files and worker must
 * outlive it.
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
    static constexpr guint kProbeMs = 1000;

    AwayProbe (WatchedFiles &files, EmblemWorker &worker);
    ~AwayProbe ();
    AwayProbe (const AwayProbe &) = delete;
    AwayProbe &operator= (const AwayProbe &) = delete;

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
    void ask (const std::string &path);

    WatchedFiles &m_files;
    EmblemWorker &m_worker;
    std::set<std::string> m_waiting;
    // The order in which the waiting files are probed; may hold paths that
    // no longer wait, skipped when their turn comes.
    std::deque<std::string> m_turns;
    guint m_timer = 0;
};

} // namespace exthost

#endif
