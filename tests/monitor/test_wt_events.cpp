// Changes in a watched worktree and the events they give.
#include "monitor_fixture.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

using namespace tvtest;

namespace {

const char kRepo[] = "11111111-2222-3333-4444-555555555555";

struct ChangeCase {
    const char *name;
    /* Builds the worktree `wt` (and `out`, a folder outside it) before the
     * watch starts. */
    std::function<void (const std::string &wt, const std::string &out)> setup;
    /* The change, made while watching. */
    std::function<void (const std::string &wt, const std::string &out)> change;
    std::vector<Ev> expected;
};

void mk_event_dir (const std::string &path)
{
    mkdir (path.c_str (), 0755);
}

void mv (const std::string &from, const std::string &to)
{
    ASSERT_EQ (rename (from.c_str (), to.c_str ()), 0) << from << " -> " << to;
}

void PrintTo (const ChangeCase &c, std::ostream *os)
{
    *os << c.name;
}

class ChangeEvents : public WTMonitorTest, public ::testing::WithParamInterface<ChangeCase> {};

} // namespace

TEST_P (ChangeEvents, GivesExactlyTheseEvents)
{
    const ChangeCase &c = GetParam ();
    std::string wt = make_worktree ("wt");
    std::string out = make_worktree ("outside");
    c.setup (wt, out);
    start ();
    LumvWTStatus *status = watch (kRepo, wt);
    ASSERT_NE (status, nullptr);

    c.change (wt, out);
    expect_events (status, c.expected);
}

INSTANTIATE_TEST_SUITE_P (
    WTMonitor, ChangeEvents,
    ::testing::Values (
        ChangeCase{"RenameInside",
                   [] (auto &wt, auto &) { write_file (wt + "/a.txt", "a"); },
                   [] (auto &wt, auto &) { mv (wt + "/a.txt", wt + "/b.txt"); },
                   {rename_ev ("a.txt", "b.txt")}},
        ChangeCase{"RenameFolderInside",
                   [] (auto &wt, auto &) { mk_event_dir (wt + "/d"); },
                   [] (auto &wt, auto &) { mv (wt + "/d", wt + "/e"); },
                   {rename_ev ("d", "e")}},
        ChangeCase{"Create",
                   [] (auto &, auto &) {},
                   [] (auto &wt, auto &) { write_file (wt + "/new.txt", "n"); },
                   {create_ev ("new.txt")}},
        ChangeCase{"Modify",
                   [] (auto &wt, auto &) { write_file (wt + "/a.txt", "a"); },
                   [] (auto &wt, auto &) { write_file (wt + "/a.txt", "more"); },
                   {create_ev ("a.txt")}},
        ChangeCase{"Delete",
                   [] (auto &wt, auto &) { write_file (wt + "/a.txt", "a"); },
                   [] (auto &wt, auto &) { unlink ((wt + "/a.txt").c_str ()); },
                   {delete_ev ("a.txt")}},
        ChangeCase{"MoveOutIsDelete",
                   [] (auto &wt, auto &) { write_file (wt + "/a.txt", "a"); },
                   [] (auto &wt, auto &out) { mv (wt + "/a.txt", out + "/a.txt"); },
                   {delete_ev ("a.txt")}},
        ChangeCase{"MoveInIsCreate",
                   [] (auto &, auto &out) { write_file (out + "/b.txt", "b"); },
                   [] (auto &wt, auto &out) { mv (out + "/b.txt", wt + "/b.txt"); },
                   {create_ev ("b.txt")}},
        // The watches of a folder moved out go with it: nothing done in it
        // afterwards is reported.
        ChangeCase{"FolderMovedOutIsForgotten",
                   [] (auto &wt, auto &) {
                       mk_event_dir (wt + "/d");
                       mk_event_dir (wt + "/d/sub");
                   },
                   [] (auto &wt, auto &out) {
                       mv (wt + "/d", out + "/d");
                       g_usleep (400000);
                       write_file (out + "/d/sub/f.txt", "f");
                   },
                   {delete_ev ("d")}},
        // Links are never followed: a change behind a link is not ours.
        ChangeCase{"NothingBehindALink",
                   [] (auto &wt, auto &out) {
                       mk_event_dir (out + "/target");
                       ASSERT_EQ (symlink ((out + "/target").c_str (), (wt + "/link").c_str ()), 0);
                   },
                   [] (auto &, auto &out) { write_file (out + "/target/f.txt", "f"); },
                   {}},
        // A change of a folder itself (here its mode) is no event.
        ChangeCase{"FolderAttributesAreNoEvent",
                   [] (auto &wt, auto &) { mk_event_dir (wt + "/d"); },
                   [] (auto &wt, auto &) { chmod ((wt + "/d").c_str (), 0700); },
                   {}}),
    [] (const ::testing::TestParamInfo<ChangeCase> &info) {
        return std::string (info.param.name);
    });

// A file made in a folder that did not exist when watching started, or in a
// folder moved in or renamed inside, is reported under its current path.
TEST_F (WTMonitorTest, FoldersCreatedMovedInOrRenamedAreWatched)
{
    std::string wt = make_worktree ("wt");
    std::string out = make_worktree ("outside");
    mk_event_dir (out + "/came");
    mk_event_dir (out + "/came/deep");
    mk_event_dir (wt + "/old");
    start ();
    LumvWTStatus *status = watch (kRepo, wt);
    ASSERT_NE (status, nullptr);

    mk_event_dir (wt + "/sub");
    expect_events (status, {create_ev ("sub")});
    write_file (wt + "/sub/f.txt", "f");
    expect_events (status, {create_ev ("sub/f.txt")});

    // Folders made in one go: the inner ones exist before the outer one's
    // watch does, yet they are watched too.
    // Whether the inner ones also give events depends on timing.
    ASSERT_EQ (system (("mkdir -p " + wt + "/x/y/z").c_str ()), 0);
    std::vector<Ev> got =
        collect_until (status, [] (const std::vector<Ev> &evs) { return !evs.empty (); });
    g_usleep (300000);
    for (const Ev &ev : take (status))
        got.push_back (ev);
    ASSERT_FALSE (got.empty ());
    EXPECT_EQ (got[0], create_ev ("x"));
    for (const Ev &ev : got)
        EXPECT_TRUE (ev == create_ev ("x") || ev == create_ev ("x/y") || ev == create_ev ("x/y/z"))
            << ev;
    write_file (wt + "/x/y/z/f.txt", "f");
    expect_events (status, {create_ev ("x/y/z/f.txt")});

    mv (out + "/came", wt + "/came");
    expect_events (status, {create_ev ("came")});
    write_file (wt + "/came/deep/f.txt", "f");
    expect_events (status, {create_ev ("came/deep/f.txt")});

    mv (wt + "/old", wt + "/new");
    expect_events (status, {rename_ev ("old", "new")});
    write_file (wt + "/new/f.txt", "f");
    expect_events (status, {create_ev ("new/f.txt")});
}

// A folder change moves the last-change time without an event; changed
// paths are not repeated back to back.
TEST_F (WTMonitorTest, LastChangeAndChangedPaths)
{
    std::string wt = make_worktree ("wt");
    mk_event_dir (wt + "/d");
    start ();
    LumvWTStatus *status = watch (kRepo, wt);
    ASSERT_NE (status, nullptr);
    g_atomic_int_set (&status->last_changed, 0);

    chmod ((wt + "/d").c_str (), 0700);
    for (int i = 0; i < 500 && g_atomic_int_get (&status->last_changed) == 0; i++)
        g_usleep (10000);
    EXPECT_NE (g_atomic_int_get (&status->last_changed), 0);

    write_file (wt + "/a.txt", "1");
    write_file (wt + "/a.txt", "2");
    write_file (wt + "/b.txt", "3");
    expect_events (status, {create_ev ("a.txt"), create_ev ("b.txt")});
    std::vector<std::string> paths;
    g_mutex_lock (&status->ap_q_lock);
    while (char *p = static_cast<char *> (g_queue_pop_head (status->active_paths))) {
        paths.push_back (p);
        g_free (p);
    }
    g_mutex_unlock (&status->ap_q_lock);
    EXPECT_EQ (paths, (std::vector<std::string>{"a.txt", "b.txt"}));
}

// The kernel's queue overflows while the thread is held: the overflow
// event asks for a full scan, and watching goes on with fresh watches.
TEST_F (WTMonitorTest, QueueOverflowGivesOverflowEventAndWatchingGoesOn)
{
    int max_queued = 0;
    std::ifstream ("/proc/sys/fs/inotify/max_queued_events") >> max_queued;
    if (max_queued <= 0 || max_queued > 200000)
        GTEST_SKIP () << "kernel queue limit " << max_queued << " is too large to fill";

    std::string wt = make_worktree ("wt");
    mk_event_dir (wt + "/d");
    start ();
    LumvWTStatus *status = watch (kRepo, wt);
    ASSERT_NE (status, nullptr);

    close_gate (wt + "/poke");
    for (int i = 0; i < max_queued + 100; i++) {
        std::string path = wt + "/d/f" + std::to_string (i);
        int fd = creat (path.c_str (), 0644);
        ASSERT_GE (fd, 0);
        close (fd);
    }
    open_gate ();

    std::vector<Ev> got = collect_until (status, [] (const std::vector<Ev> &evs) {
        for (const Ev &ev : evs)
            if (ev.type == WT_EVENT_OVERFLOW)
                return true;
        return false;
    });
    ASSERT_FALSE (got.empty ());
    EXPECT_EQ (got.back (), (Ev{WT_EVENT_OVERFLOW, "-", "-"}));

    g_usleep (200000);
    take (status);
    write_file (wt + "/d/after.txt", "a");
    expect_events (status, {create_ev ("d/after.txt")});
}
