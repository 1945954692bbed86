/*
 * A worktree monitor running on a job manager of its own, with swappable
 * system calls (hooks) and helpers that collect the events of a library.
 */
#ifndef TV_TEST_MONITOR_FIXTURE_H
#define TV_TEST_MONITOR_FIXTURE_H

#include "lumivar-session.h"
#include "temp_dir.h"
#include "wt-monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

struct event_base;

namespace tvtest {

/* An event as a test compares it: type, path, new path ("-" for none). */
struct Ev {
    int type;
    std::string path;
    std::string new_path;
    bool operator== (const Ev &o) const
    {
        return type == o.type && path == o.path && new_path == o.new_path;
    }
};
std::ostream &operator<< (std::ostream &os, const Ev &ev);
std::ostream &operator<< (std::ostream &os, const std::vector<Ev> &evs);

Ev create_ev (const std::string &path);
Ev delete_ev (const std::string &path);
Ev rename_ev (const std::string &from, const std::string &to);

/* What the hooked system calls do; shared with the monitor thread. */
struct MonitorHooks {
    std::mutex lock;
    std::condition_variable cv;
    /* While set, the thread stops before its next wait. */
    bool gate_closed = false;
    bool at_gate = false;
    /* Every wait fails while set. */
    std::atomic<bool> poll_fails{false};
    /* add_watch fails with ENOSPC for paths containing this ("" for none;
     * "/" fails every path). */
    std::string enospc_part;
    /* add_watch takes this long (a worktree of very many folders). */
    std::atomic<int> add_watch_delay_us{0};
    /* Sync errors reported, as "library id|path|error id". */
    std::vector<std::string> errors;
};
extern MonitorHooks g_hooks;

class WTMonitorTest : public ::testing::Test {
protected:
    void SetUp () override;
    void TearDown () override;

    /* Starts the monitor (hooks installed). */
    void start ();

    /* A worktree folder `name` inside the fixture's folder. */
    std::string make_worktree (const std::string &name);

    /* Watches `worktree` as library `id` and checks that the first event,
     * queued once every folder is watched, is the scan of the whole
     * worktree; returns the status (released by TearDown). */
    LumvWTStatus *watch (const std::string &id, const std::string &worktree);

    /* Pops every queued event of `status`. */
    static std::vector<Ev> take (LumvWTStatus *status);
    /* Collects events until `done` holds for what was collected (or 5 s);
     * returns them. */
    template <class Pred> std::vector<Ev> collect_until (LumvWTStatus *status, Pred done);
    /* Collects until the events, with consecutive repeats folded, equal
     * `expected`, then waits a little longer for any surplus. */
    std::vector<Ev> expect_events (LumvWTStatus *status, const std::vector<Ev> &expected);

    /* Stops the thread at its next wait: wakes it by touching `poke` (a
     * file in a watched worktree) and returns once it waits at the gate. */
    void close_gate (const std::string &poke);
    void open_gate ();
    /* The sync errors reported so far. */
    static std::vector<std::string> errors ();

    TempDir m_dir;
    struct event_base *m_base = nullptr;
    LumivarSession *m_session = nullptr;
    LumvWTMonitor *m_monitor = nullptr;
    std::vector<LumvWTStatus *> m_statuses;
};

/* Consecutive equal events folded into one. */
std::vector<Ev> fold_repeats (const std::vector<Ev> &evs);

template <class Pred> std::vector<Ev> WTMonitorTest::collect_until (LumvWTStatus *status, Pred done)
{
    std::vector<Ev> got;
    for (int i = 0; i < 500 && !done (got); i++) {
        std::vector<Ev> more = take (status);
        got.insert (got.end (), more.begin (), more.end ());
        if (!done (got))
            g_usleep (10000);
    }
    return got;
}

/* Writes `content` to `path` (created or replaced in place). */
void write_file (const std::string &path, const std::string &content);

} // namespace tvtest

#endif
