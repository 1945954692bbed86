/*
 * Runs the worktree monitor against hooked system calls so tests can steer it. The ops table
 * routes inotify, read and poll through hooks that read the shared g_hooks. Through these hooks a
 * test can slow or fail (ENOSPC) adding watches, fail every poll with EIO, or park the monitor
 * thread at a gate before its next poll. SetUp resets g_hooks, builds an event base, a session
 * with its own job manager and a monitor with the hooks and an error recorder installed. Tests
 * then call start and watch, drain queued events as Ev triples and compare them with consecutive
 * repeats folded. TearDown opens the gate before freeing anything.
 */
#include "monitor_fixture.h"

#include "event-loop.h"
#include "job-mgr.h"

#include <event2/event.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <ostream>

namespace tvtest {

// Global and outliving each test, so SetUp resets its fields.
MonitorHooks g_hooks;

namespace {

int hook_init (int flags)
{
    return inotify_init1 (flags);
}

int hook_add_watch (int fd, const char *path, uint32_t mask)
{
    // A nonzero delay, read without the lock, sleeps before every watch is added.
    if (int delay = g_hooks.add_watch_delay_us.load ())
        g_usleep (delay);
    {
        std::lock_guard<std::mutex> guard (g_hooks.lock);
        // A substring match on the full path, so "/" fails every watch with ENOSPC before inotify
        // is called.
        if (!g_hooks.enospc_part.empty () && strstr (path, g_hooks.enospc_part.c_str ())) {
            errno = ENOSPC;
            return -1;
        }
    }
    return inotify_add_watch (fd, path, mask);
}

int hook_rm_watch (int fd, int wd)
{
    return inotify_rm_watch (fd, wd);
}

ssize_t hook_read (int fd, void *buf, size_t n)
{
    return read (fd, buf, n);
}

int hook_poll (struct pollfd *fds, nfds_t nfds, int timeout_ms)
{
    {
        std::unique_lock<std::mutex> guard (g_hooks.lock);
        // The gate: the thread marks itself arrived and wakes close_gate, then sleeps until
        // open_gate clears gate_closed. The check runs before every poll.
        if (g_hooks.gate_closed) {
            g_hooks.at_gate = true;
            g_hooks.cv.notify_all ();
            g_hooks.cv.wait (guard, [] { return !g_hooks.gate_closed; });
            g_hooks.at_gate = false;
        }
    }
    // Checked after the gate, so a thread released while poll_fails is set fails that wait with
    // EIO.
    if (g_hooks.poll_fails) {
        errno = EIO;
        return -1;
    }
    return poll (fds, nfds, timeout_ms);
}

void record_error (const char *repo_id, const char *path, int err_id)
{
    std::lock_guard<std::mutex> guard (g_hooks.lock);
    // A null path is recorded as "(null)", so each error is always three fields separated by '|'.
    g_hooks.errors.push_back (std::string (repo_id) + "|" + (path ? path : "(null)") + "|" +
                              std::to_string (err_id));
}

// Members are matched by position, so the hooks must follow the order of the struct's fields.
const LumvWTMonitorOps kHookOps = {hook_init, hook_add_watch, hook_rm_watch, hook_read, hook_poll};

const char *type_name (int type)
{
    return wt_event_type_to_str (type);
}

} // namespace

std::ostream &operator<< (std::ostream &os, const Ev &ev)
{
    return os << "{" << type_name (ev.type) << " '" << ev.path << "' '" << ev.new_path << "'}";
}

std::ostream &operator<< (std::ostream &os, const std::vector<Ev> &evs)
{
    os << "[";
    for (const Ev &ev : evs)
        os << ev << " ";
    return os << "]";
}

Ev create_ev (const std::string &path)
{
    return {WT_EVENT_CREATE_OR_UPDATE, path, "-"};
}

Ev delete_ev (const std::string &path)
{
    return {WT_EVENT_DELETE, path, "-"};
}

Ev rename_ev (const std::string &from, const std::string &to)
{
    return {WT_EVENT_RENAME, from, to};
}

std::vector<Ev> fold_repeats (const std::vector<Ev> &evs)
{
    std::vector<Ev> out;
    // Only neighbours fold: [create a, create a, delete a, create a] becomes [create a, delete a,
    // create a].
    for (const Ev &ev : evs)
        if (out.empty () || !(out.back () == ev))
            out.push_back (ev);
    return out;
}

void write_file (const std::string &path, const std::string &content)
{
    // Opened for appending, so an existing file keeps its content and gains `content` at its end.
    std::ofstream out (path, std::ios::binary | std::ios::app);
    out << content;
}

void WTMonitorTest::SetUp ()
{
    {
        std::lock_guard<std::mutex> guard (g_hooks.lock);
        g_hooks.gate_closed = false;
        g_hooks.enospc_part.clear ();
        g_hooks.errors.clear ();
    }
    g_hooks.poll_fails = false;
    g_hooks.add_watch_delay_us = 0;

    m_base = event_base_new ();
    lumv_event_loop_set_base (m_base);
    m_session = static_cast<LumivarSession *> (g_object_new (LUMIVAR_TYPE_SESSION, nullptr));
    // Four worker threads. TearDown frees the pool and then the manager by hand.
    m_session->job_mgr = lumv_job_manager_new (4);
    ASSERT_NE (m_session->job_mgr, nullptr);
    lumv = m_session;
    m_monitor = lumv_wt_monitor_new (m_session);
    // Installed before start and watch, so every system call the monitor makes goes through the
    // hooks.
    lumv_wt_monitor_set_ops (m_monitor, &kHookOps);
    lumv_wt_monitor_set_error_reporter (m_monitor, record_error);
}

void WTMonitorTest::TearDown ()
{
    // Opened first, so a thread parked in hook_poll can go on before the statuses and the monitor
    // are freed.
    open_gate ();
    g_hooks.poll_fails = false;
    for (LumvWTStatus *status : m_statuses)
        wt_status_unref (status);
    lumv_wt_monitor_free (m_monitor);

    // The job's completion frees the job on the loop once its thread is
    // done.
    worker_pool_free (m_session->job_mgr->thread_pool, false);
    event_base_loop (m_base, EVLOOP_NONBLOCK);
    // Freed only after the pool is gone and the loop has run the pending completions.
    g_free (m_session->job_mgr);
    m_session->job_mgr = nullptr;
    lumv = nullptr;
    g_object_unref (m_session);
    lumv_event_loop_set_base (nullptr);
    event_base_free (m_base);
}

void WTMonitorTest::start ()
{
    ASSERT_EQ (lumv_wt_monitor_start (m_monitor), 0);
}

std::string WTMonitorTest::make_worktree (const std::string &name)
{
    std::string path = m_dir.join (name);
    mkdir (path.c_str (), 0755);
    return path;
}

LumvWTStatus *WTMonitorTest::watch (const std::string &id, const std::string &worktree)
{
    EXPECT_EQ (lumv_wt_monitor_watch_repo (m_monitor, id.c_str (), worktree.c_str ()), 0);
    LumvWTStatus *status = lumv_wt_monitor_get_worktree_status (m_monitor, id.c_str ());
    EXPECT_NE (status, nullptr);
    if (!status)
        return nullptr;
    m_statuses.push_back (status);
    // Waits up to 5 s (500 rounds of 10 ms) for the first event.
    std::vector<Ev> first =
        collect_until (status, [] (const std::vector<Ev> &got) { return !got.empty (); });
    EXPECT_FALSE (first.empty ());
    if (!first.empty ()) {
        // The whole-worktree scan carries an empty path and no new path.
        EXPECT_EQ (first[0], (Ev{WT_EVENT_SCAN_DIR, "", "-"}));
    }
    return status;
}

std::vector<Ev> WTMonitorTest::take (LumvWTStatus *status)
{
    std::vector<Ev> out;
    g_mutex_lock (&status->q_lock);
    // Pops under q_lock. Null paths become "-" so they compare equal to the helpers' events.
    while (WTEvent *event = static_cast<WTEvent *> (g_queue_pop_head (status->event_q))) {
        out.push_back ({event->ev_type, event->path ? event->path : "-",
                        event->new_path ? event->new_path : "-"});
        wt_event_free (event);
    }
    g_mutex_unlock (&status->q_lock);
    return out;
}

std::vector<Ev> WTMonitorTest::expect_events (LumvWTStatus *status, const std::vector<Ev> &expected)
{
    std::vector<Ev> got = collect_until (status, [&] (const std::vector<Ev> &evs) {
        // Stops on the folded count, since repeated events may arrive and make the raw list longer
        // than `expected`.
        return fold_repeats (evs).size () >= expected.size ();
    });
    // Longer than the pairing window of moves, so a late delete shows.
    g_usleep (400000);
    std::vector<Ev> more = take (status);
    got.insert (got.end (), more.begin (), more.end ());
    EXPECT_EQ (fold_repeats (got), expected);
    return got;
}

void WTMonitorTest::close_gate (const std::string &poke)
{
    std::unique_lock<std::mutex> guard (g_hooks.lock);
    g_hooks.gate_closed = true;
    // The lock is released while the file is written, so the monitor thread can take it at the
    // gate. The wait then allows it 5 s to arrive.
    guard.unlock ();
    write_file (poke, "x");
    guard.lock ();
    ASSERT_TRUE (
        g_hooks.cv.wait_for (guard, std::chrono::seconds (5), [] { return g_hooks.at_gate; }));
}

std::vector<std::string> WTMonitorTest::errors ()
{
    std::lock_guard<std::mutex> guard (g_hooks.lock);
    return g_hooks.errors;
}

void WTMonitorTest::open_gate ()
{
    std::lock_guard<std::mutex> guard (g_hooks.lock);
    g_hooks.gate_closed = false;
    // Wakes a thread waiting in hook_poll. It rechecks gate_closed and goes on to poll.
    g_hooks.cv.notify_all ();
}

} // namespace tvtest
