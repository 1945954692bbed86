// Watch commands, libraries kept apart, exhausted inotify limits and a
// monitor thread that is gone or stuck.
#include "monitor_fixture.h"
#include "wt-monitor-priv.h"

#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tvtest;

namespace {

const char kRepoA[] = "aaaaaaaa-0000-0000-0000-000000000001";
const char kRepoB[] = "bbbbbbbb-0000-0000-0000-000000000002";
const char kRepoC[] = "cccccccc-0000-0000-0000-000000000003";

void mk (const std::string &path)
{
    mkdir (path.c_str (), 0755);
}

gint64 elapsed_ms (gint64 since)
{
    return (g_get_monotonic_time () - since) / 1000;
}

} // namespace

TEST_F (WTMonitorTest, WatchAnswers)
{
    std::string wt = make_worktree ("wt");
    write_file (m_dir.join ("file"), "x");
    ASSERT_EQ (symlink (wt.c_str (), m_dir.join ("link").c_str ()), 0);
    start ();

    struct {
        const char *what;
        std::string worktree;
        int expected;
    } rows[] = {
        {"missing folder", m_dir.join ("missing"), -1},
        {"a file", m_dir.join ("file"), -1},
        {"a link to a folder", m_dir.join ("link"), -1},
        {"a folder", wt, 0},
        {"the same library again", wt, 0},
    };
    for (const auto &row : rows)
        EXPECT_EQ (lumv_wt_monitor_watch_repo (m_monitor, kRepoA, row.worktree.c_str ()),
                   row.expected)
            << row.what;

    // Watching twice keeps one watch: one status, one scan.
    LumvWTStatus *status = lumv_wt_monitor_get_worktree_status (m_monitor, kRepoA);
    ASSERT_NE (status, nullptr);
    m_statuses.push_back (status);
    EXPECT_EQ (take (status), (std::vector<Ev>{{WT_EVENT_SCAN_DIR, "", "-"}}));

    EXPECT_EQ (lumv_wt_monitor_refresh_repo (m_monitor, kRepoA), 0);
    EXPECT_EQ (lumv_wt_monitor_unwatch_repo (m_monitor, kRepoB), 0) << "never watched";
    EXPECT_EQ (lumv_wt_monitor_unwatch_repo (m_monitor, kRepoA), 0);
    EXPECT_EQ (lumv_wt_monitor_unwatch_repo (m_monitor, kRepoA), 0) << "watched no more";
    EXPECT_EQ (lumv_wt_monitor_get_worktree_status (m_monitor, kRepoA), nullptr);
}

// A worktree of many folders takes long to watch: the watch command is
// answered at once (not -1 after the command time-out), the monitor keeps
// answering other commands while it sets the watch up, and once every
// folder is watched the scan of the worktree is queued and changes deep
// down are reported. The set-up is made to last well beyond the time-out,
// and the time-out is generous, so that a loaded machine (or a sanitizer)
// slowing the answers does not pass for callers held by the set-up.
TEST_F (WTMonitorTest, LargeWorktreeIsWatchedWithoutKeepingCallersWaiting)
{
    std::string wt = make_worktree ("large");
    std::string deepest = wt;
    for (int i = 0; i < 8; i++) {
        deepest += "/d" + std::to_string (i);
        for (int j = 0; j < 8; j++)
            ASSERT_EQ (mkdir ((deepest + "-" + std::to_string (j)).c_str (), 0755), 0);
        ASSERT_EQ (mkdir (deepest.c_str (), 0755), 0);
    }
    std::string small = make_worktree ("small");
    start ();
    const int kTimeoutMs = 2000;
    lumv_wt_monitor_set_command_timeout (m_monitor, kTimeoutMs);
    // 73 folders of 60 ms each: more than twice the command time-out.
    g_hooks.add_watch_delay_us = 60 * 1000;

    gint64 t0 = g_get_monotonic_time ();
    EXPECT_EQ (lumv_wt_monitor_watch_repo (m_monitor, kRepoA, wt.c_str ()), 0);
    EXPECT_LT (elapsed_ms (t0), kTimeoutMs);
    LumvWTStatus *status = lumv_wt_monitor_get_worktree_status (m_monitor, kRepoA);
    ASSERT_NE (status, nullptr);
    m_statuses.push_back (status);
    EXPECT_TRUE (take (status).empty ()) << "the scan before every folder is watched";

    // The monitor answers meanwhile.
    t0 = g_get_monotonic_time ();
    EXPECT_EQ (lumv_wt_monitor_watch_repo (m_monitor, kRepoB, small.c_str ()), 0);
    EXPECT_LT (elapsed_ms (t0), kTimeoutMs);

    // The rest of the set-up needs no more proving slow.
    g_hooks.add_watch_delay_us = 0;
    expect_events (status, {{WT_EVENT_SCAN_DIR, "", "-"}});
    write_file (deepest + "/new.txt", "x");
    std::string rel = deepest.substr (wt.size () + 1) + "/new.txt";
    expect_events (status, {create_ev (rel)});
}

TEST_F (WTMonitorTest, UnwatchStopsEventsAndStatusOutlivesIt)
{
    std::string wt = make_worktree ("wt");
    start ();
    LumvWTStatus *status = watch (kRepoA, wt);
    ASSERT_NE (status, nullptr);
    write_file (wt + "/before.txt", "x");
    expect_events (status, {create_ev ("before.txt")});

    ASSERT_EQ (lumv_wt_monitor_unwatch_repo (m_monitor, kRepoA), 0);
    write_file (wt + "/after.txt", "x");
    g_usleep (300000);
    EXPECT_TRUE (take (status).empty ());
    EXPECT_EQ (lumv_wt_monitor_get_worktree_status (m_monitor, kRepoA), nullptr);

    // Watching again starts over with a scan.
    watch (kRepoA, wt);
}

TEST_F (WTMonitorTest, TwoLibrariesKeepTheirEventsApart)
{
    std::string a = make_worktree ("a");
    std::string b = make_worktree ("b");
    write_file (a + "/moving.txt", "m");
    start ();
    LumvWTStatus *sa = watch (kRepoA, a);
    LumvWTStatus *sb = watch (kRepoB, b);
    ASSERT_TRUE (sa && sb);

    write_file (a + "/only-a.txt", "a");
    write_file (b + "/only-b.txt", "b");
    expect_events (sa, {create_ev ("only-a.txt")});
    expect_events (sb, {create_ev ("only-b.txt")});

    // A move between the two worktrees leaves one and enters the other.
    ASSERT_EQ (rename ((a + "/moving.txt").c_str (), (b + "/moving.txt").c_str ()), 0);
    expect_events (sa, {delete_ev ("moving.txt")});
    expect_events (sb, {create_ev ("moving.txt")});
}

// A command that arrives in pieces is carried out once whole.
TEST_F (WTMonitorTest, CommandInPieces)
{
    std::string wt = make_worktree ("wt");
    start ();

    unsigned char cmd[WATCH_COMMAND_SIZE] = {};
    cmd[0] = CMD_ADD_WATCH;
    memcpy (cmd + WATCH_COMMAND_ID_OFFSET, kRepoA, strlen (kRepoA));
    memcpy (cmd + WATCH_COMMAND_PATH_OFFSET, wt.c_str (), wt.size ());
    ASSERT_EQ (send (m_monitor->cmd_pipe[1], cmd, 3, 0), 3);
    g_usleep (50000);
    ASSERT_EQ (send (m_monitor->cmd_pipe[1], cmd + 3, 2000, 0), 2000);
    g_usleep (50000);
    ASSERT_EQ (send (m_monitor->cmd_pipe[1], cmd + 2003, sizeof (cmd) - 2003, 0),
               (ssize_t)(sizeof (cmd) - 2003));
    unsigned char res[4] = {0xff, 0xff, 0xff, 0xff};
    ASSERT_EQ (recv (m_monitor->res_pipe[0], res, 4, MSG_WAITALL), 4);
    EXPECT_EQ (res[0] | res[1] | res[2] | res[3], 0);

    LumvWTStatus *status = lumv_wt_monitor_get_worktree_status (m_monitor, kRepoA);
    ASSERT_NE (status, nullptr);
    m_statuses.push_back (status);
}

// Exhausted inotify limits: the folder without a watch is reported once as
// sync error 40, the rest of the worktree is watched, and a refresh watches
// it once the limits allow.
TEST_F (WTMonitorTest, ExhaustedWatchesGiveError40ThenRecover)
{
    std::string wt = make_worktree ("wt");
    mk (wt + "/ok");
    mk (wt + "/full");
    {
        std::lock_guard<std::mutex> guard (g_hooks.lock);
        g_hooks.enospc_part = "/full";
    }
    start ();
    LumvWTStatus *status = watch (kRepoA, wt);
    ASSERT_NE (status, nullptr);
    const std::vector<std::string> reported = {std::string (kRepoA) + "|full|40"};
    // The error is reported by the monitor's thread once the watch is set
    // up, which may be just after the first event is queued.
    for (int i = 0; i < 500 && errors () != reported; ++i)
        g_usleep (10 * 1000);
    EXPECT_EQ (errors (), reported);

    write_file (wt + "/full/unseen.txt", "x");
    write_file (wt + "/ok/seen.txt", "x");
    expect_events (status, {create_ev ("ok/seen.txt")});

    // Once per spell: a second folder without a watch gives its event only.
    mk (wt + "/full2");
    expect_events (status, {create_ev ("full2")});
    EXPECT_EQ (lumv_wt_monitor_refresh_repo (m_monitor, kRepoA), -1);
    EXPECT_EQ (errors (), reported);

    {
        std::lock_guard<std::mutex> guard (g_hooks.lock);
        g_hooks.enospc_part.clear ();
    }
    EXPECT_EQ (lumv_wt_monitor_refresh_repo (m_monitor, kRepoA), 0);
    // Changes were missed meanwhile: the next commit scans everything.
    EXPECT_EQ (take (status), (std::vector<Ev>{{WT_EVENT_OVERFLOW, "-", "-"}}));
    write_file (wt + "/full/seen.txt", "x");
    expect_events (status, {create_ev ("full/seen.txt")});
}

TEST_F (WTMonitorTest, ExhaustedWatchesForFolderCreatedLaterOrTheWholeWorktree)
{
    std::string a = make_worktree ("a");
    std::string b = make_worktree ("b");
    start ();
    LumvWTStatus *sa = watch (kRepoA, a);
    ASSERT_NE (sa, nullptr);

    {
        std::lock_guard<std::mutex> guard (g_hooks.lock);
        g_hooks.enospc_part = "/new";
    }
    mk (a + "/new");
    expect_events (sa, {create_ev ("new")});
    EXPECT_EQ (errors (), (std::vector<std::string>{std::string (kRepoA) + "|new|40"}));

    // Not even the worktree itself: still watched (and retried), with the
    // error for the whole worktree.
    {
        std::lock_guard<std::mutex> guard (g_hooks.lock);
        g_hooks.enospc_part = "/";
        g_hooks.errors.clear ();
    }
    ASSERT_EQ (lumv_wt_monitor_watch_repo (m_monitor, kRepoB, b.c_str ()), 0);
    LumvWTStatus *sb = lumv_wt_monitor_get_worktree_status (m_monitor, kRepoB);
    ASSERT_NE (sb, nullptr);
    m_statuses.push_back (sb);
    EXPECT_EQ (take (sb), (std::vector<Ev>{{WT_EVENT_SCAN_DIR, "", "-"}}));
    EXPECT_EQ (errors (), (std::vector<std::string>{std::string (kRepoB) + "|/|40"}));
}

// Folders on the user's ignore list get no watch; a refresh follows the
// edited list both ways, and a folder renamed out of an ignored name is
// watched.
TEST_F (WTMonitorTest, IgnoredFoldersAreNotWatched)
{
    std::string wt = make_worktree ("wt");
    mk (wt + "/skip");
    mk (wt + "/skip/deep");
    mk (wt + "/keep");
    write_file (wt + "/lumivar-ignore.txt", "skip/\n");
    start ();
    LumvWTStatus *status = watch (kRepoA, wt);
    ASSERT_NE (status, nullptr);

    write_file (wt + "/skip/deep/a.txt", "x");
    write_file (wt + "/keep/a.txt", "x");
    expect_events (status, {create_ev ("keep/a.txt")});

    ASSERT_EQ (truncate ((wt + "/lumivar-ignore.txt").c_str (), 0), 0);
    write_file (wt + "/lumivar-ignore.txt", "keep/\n");
    expect_events (status, {create_ev ("lumivar-ignore.txt")});
    ASSERT_EQ (lumv_wt_monitor_refresh_repo (m_monitor, kRepoA), 0);
    write_file (wt + "/keep/b.txt", "x");
    write_file (wt + "/skip/deep/b.txt", "x");
    expect_events (status, {create_ev ("skip/deep/b.txt")});

    ASSERT_EQ (rename ((wt + "/keep").c_str (), (wt + "/kept").c_str ()), 0);
    expect_events (status, {rename_ev ("keep", "kept")});
    write_file (wt + "/kept/c.txt", "x");
    expect_events (status, {create_ev ("kept/c.txt")});
}

// The thread ends after failed waits: commands fail at once and no
// library is watched any more.
TEST_F (WTMonitorTest, DeadThreadFailsCommands)
{
    std::string wt = make_worktree ("wt");
    start ();
    LumvWTStatus *status = watch (kRepoA, wt);
    ASSERT_NE (status, nullptr);

    lumv_wt_monitor_set_command_timeout (m_monitor, 5000);
    g_hooks.poll_fails = true;
    write_file (wt + "/wake.txt", "x");

    gint64 t0 = g_get_monotonic_time ();
    int res = 0;
    for (int i = 0; i < 3 && res == 0; i++)
        res = lumv_wt_monitor_refresh_repo (m_monitor, kRepoA);
    EXPECT_EQ (res, -1);
    EXPECT_LT (elapsed_ms (t0), 5000);
    EXPECT_EQ (lumv_wt_monitor_watch_repo (m_monitor, kRepoB, wt.c_str ()), -1);
    EXPECT_EQ (lumv_wt_monitor_get_worktree_status (m_monitor, kRepoA), nullptr);
}

// A thread that does not answer: the command fails after the time-out;
// its late answer is not taken for the answer of the next command.
TEST_F (WTMonitorTest, StuckThreadTimesOutAndAnswersStayInStep)
{
    std::string wt = make_worktree ("wt");
    start ();
    LumvWTStatus *status = watch (kRepoA, wt);
    ASSERT_NE (status, nullptr);
    lumv_wt_monitor_set_command_timeout (m_monitor, 300);

    close_gate (wt + "/poke");
    gint64 t0 = g_get_monotonic_time ();
    EXPECT_EQ (lumv_wt_monitor_watch_repo (m_monitor, kRepoB, wt.c_str ()), -1);
    gint64 waited = elapsed_ms (t0);
    EXPECT_GE (waited, 250);
    EXPECT_LT (waited, 2000);

    open_gate ();
    lumv_wt_monitor_set_command_timeout (m_monitor, 5000);
    // The late command was carried out (answer 0, skipped); this one's
    // own answer is -1.
    EXPECT_EQ (lumv_wt_monitor_watch_repo (m_monitor, kRepoC, m_dir.join ("missing").c_str ()), -1);
    LumvWTStatus *sb = lumv_wt_monitor_get_worktree_status (m_monitor, kRepoB);
    EXPECT_NE (sb, nullptr);
    wt_status_unref (sb);
    EXPECT_EQ (lumv_wt_monitor_unwatch_repo (m_monitor, kRepoB), 0);
}

TEST (WTStatus, ChangedPathsSkipRepeatsEventsKeepThem)
{
    LumvWTStatus *status = wt_status_new (kRepoA);
    wt_status_add_event (status, WT_EVENT_CREATE_OR_UPDATE, "a", nullptr);
    wt_status_add_event (status, WT_EVENT_CREATE_OR_UPDATE, "a", nullptr);
    wt_status_add_event (status, WT_EVENT_DELETE, "b", nullptr);
    wt_status_add_event (status, WT_EVENT_CREATE_OR_UPDATE, "c", nullptr);
    wt_status_add_event (status, WT_EVENT_CREATE_OR_UPDATE, "a", nullptr);
    EXPECT_EQ (g_queue_get_length (status->event_q), 5u);
    ASSERT_EQ (g_queue_get_length (status->active_paths), 3u);
    EXPECT_STREQ ((char *)g_queue_peek_nth (status->active_paths, 0), "a");
    EXPECT_STREQ ((char *)g_queue_peek_nth (status->active_paths, 1), "c");
    EXPECT_STREQ ((char *)g_queue_peek_nth (status->active_paths, 2), "a");

    // A holder keeps the status alive after the monitor lets go.
    wt_status_ref (status);
    wt_status_unref (status);
    EXPECT_EQ (g_queue_get_length (status->event_q), 5u);
    wt_status_unref (status);
}
