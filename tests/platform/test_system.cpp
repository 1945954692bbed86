/*
 * Tests platform helpers that mostly read process-wide inputs a test can replace.
 * set_windows_version and set_monitor_dpis swap the detected version and the monitor list,
 * PathLookup swaps lstat and readlink, and mountinfo text is passed in directly. A test that
 * replaces such a setting saves it first and restores it at the end, because the setting outlives
 * the test. The drive, network path and elevation checks also run against the real file systems
 * and a script placed on PATH.
 */
#include "platform/display-scaling.h"
#include "platform/drives.h"
#include "platform/elevate.h"
#include "platform/network-path.h"
#include "platform/windows-version.h"
#include "scoped_env.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::MonitorDpi;
using platform::WindowsVersion;

TEST (WindowsVersion, WordsCompareByMajorThenMinor)
{
    const WindowsVersion saved = platform::windows_version ();
    EXPECT_TRUE (platform::windows_version_at_least (10, 0)) << "10.0 unless set";
    // The comparison word for 10.0 is 10 << 20, that is 10485760.
    EXPECT_EQ (platform::windows_version_word (10, 0), 10u << 20);

    const struct {
        WindowsVersion running;
        uint32_t major, minor;
        bool at_least;
    } cases[] = {
        {{6, 1, true}, 6, 2, false}, // Windows 7 is not Windows 8
        {{6, 2, true}, 6, 2, true},   {{6, 3, true}, 10, 0, false},  {{10, 0, true}, 6, 2, true},
        {{11, 0, true}, 10, 0, true}, {{10, 0, false}, 6, 2, false}, // unreadable: every test false
    };
    // Each case makes running the detected version. A false third field marks a version that could
    // not be read, for which every at_least answer is false.
    for (const auto &c : cases) {
        platform::set_windows_version (c.running);
        EXPECT_EQ (platform::windows_version_at_least (c.major, c.minor), c.at_least)
            << c.running.major << "." << c.running.minor << " >= " << c.major << "." << c.minor;
    }
    // Restored because the setting is shared by every later test in the process.
    platform::set_windows_version (saved);
}

TEST (DisplayScaling, FactorFromTheFirstMonitorWithADpi)
{
    const char *const vars[] = {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                                "QT_AUTO_SCREEN_SCALE_FACTOR"};
    // The factor is the first real monitor's dpi over 96: 144/96 = 1.5, 120/96 = 1.25, 192/96 = 2,
    // and 100/96 = 1.041666..., written with six significant digits as 1.04167. Monitors reporting
    // 0 are skipped. A first real monitor at 96 gives a factor of 1, and the call returns false
    // without setting anything. A user's QT_SCALE_FACTOR or QT_AUTO_SCREEN_SCALE_FACTOR makes the
    // call return true but leave QT_SCREEN_SCALE_FACTORS unset, and a user's
    // QT_SCREEN_SCALE_FACTORS is kept as given.
    const struct {
        const char *name;
        WindowsVersion version;
        const char *user_var; /* set to "2" before the call */
        std::vector<MonitorDpi> monitors;
        bool result;
        std::optional<std::string> factor; /* QT_SCREEN_SCALE_FACTORS afterwards */
    } cases[] = {
        {"no monitors", {}, nullptr, {}, false, std::nullopt},
        {"144 dpi", {}, nullptr, {{144, 144}}, true, "1.5"},
        {"120 dpi", {}, nullptr, {{120, 120}}, true, "1.25"},
        {"192 dpi", {}, nullptr, {{192, 192}}, true, "2"},
        {"100 dpi", {}, nullptr, {{100, 100}}, true, "1.04167"},
        {"96 then 144", {}, nullptr, {{96, 96}, {144, 144}}, false, std::nullopt},
        {"none then 144", {}, nullptr, {{0, 0}, {144, 144}}, true, "1.5"},
        {"user factor", {}, "QT_SCALE_FACTOR", {{144, 144}}, true, std::nullopt},
        {"user auto", {}, "QT_AUTO_SCREEN_SCALE_FACTOR", {{144, 144}}, true, std::nullopt},
        {"user screens", {}, "QT_SCREEN_SCALE_FACTORS", {{144, 144}}, true, "2"},
        {"windows 7", {6, 1, true}, "QT_SCALE_FACTOR", {{144, 144}}, false, std::nullopt},
    };
    const WindowsVersion saved = platform::windows_version ();
    tvtest::ScopedEnv env;
    for (const auto &c : cases) {
        // All three variables are cleared before each case, so nothing set by the previous case or
        // the outer environment leaks in.
        for (const char *v : vars)
            env.unset (v);
        if (c.user_var)
            env.set (c.user_var, "2");
        platform::set_windows_version (c.version);
        platform::set_monitor_dpis (c.monitors);
        EXPECT_EQ (platform::setup_hidpi_scale_factors (), c.result) << c.name;
        const char *factor = getenv ("QT_SCREEN_SCALE_FACTORS");
        EXPECT_EQ (factor ? std::optional<std::string> (factor) : std::nullopt, c.factor) << c.name;
    }
    platform::set_windows_version (saved);
    // Reset to an empty list so later tests do not see these monitors.
    platform::set_monitor_dpis ({});
}

TEST (Drives, RootListedOnceAndFoldersComparedByFileSystem)
{
    tvtest::TempDir dir;
    std::vector<std::string> roots = platform::fixed_drive_roots ();
    // "/" must appear exactly once in the list.
    EXPECT_EQ (std::count (roots.begin (), roots.end (), "/"), 1);
    for (const auto &root : roots) {
        uint64_t free = 0;
        EXPECT_EQ (platform::drive_free_bytes (root, &free), 0) << root;
    }
    uint64_t free = 0;
    EXPECT_EQ (platform::drive_free_bytes (dir.join ("missing"), &free), -1);

    dir.write ("a/file", "x");
    EXPECT_TRUE (platform::same_drive (dir.path (), dir.join ("a/file")));
    // /proc is a separate file system from the temporary folder, so the answer is false.
    EXPECT_FALSE (platform::same_drive (dir.path (), "/proc")) << "another file system";
    // A path that does not exist, or an empty one, compares false instead of failing.
    EXPECT_FALSE (platform::same_drive (dir.join ("missing"), dir.path ()));
    EXPECT_FALSE (platform::same_drive ("", dir.path ()));
}

/* A hung network mount must never be looked at: the fake lookup fails the
 * test when asked about any place on a network mount, and links lead into
 * them from local folders. */
TEST (NetworkPath, NetworkMountsAreNeverLookedAt)
{
    // The lines follow the /proc/self/mountinfo layout: the fifth field is the mount point, and
    // the type follows the " - " separator. \040 is the octal escape for a space, so the third
    // mount is "/mnt/my share".
    const std::string mountinfo = "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                  "40 21 0:50 / /mnt/hung rw - nfs4 srv:/export rw\n"
                                  "41 21 0:51 / /mnt/my\\040share rw - cifs //srv/share rw\n"
                                  "42 21 8:2 / /home rw - ext4 /dev/sda2 rw\n";
    // An empty target marks a directory; any other value makes the path a symbolic link with that
    // target.
    const std::map<std::string, std::string> places = {
        {"/home", ""},
        {"/home/ann", ""},
        {"/home/ann/docs", ""},
        {"/mnt", ""},
        {"/home/ann/link", "/mnt/hung/data"},
        {"/home/ann/rel", "../../mnt/my share/docs"},
        {"/home/ann/local", "docs"},
        {"/home/ann/loop", "loop"},
    };
    std::vector<std::string> asked;
    platform::PathLookup lookup;
    // Records each path asked about, fails the test on any path at or under a network mount, and
    // answers -1, as for a missing file, for paths not in places.
    lookup.lstat = [&] (const std::string &path, struct stat *st) {
        asked.push_back (path);
        for (const std::string mount : {"/mnt/hung", "/mnt/my share"})
            EXPECT_FALSE (path == mount || path.rfind (mount + "/", 0) == 0)
                << "looked at " << path;
        auto it = places.find (path);
        if (it == places.end ())
            return -1;
        *st = {};
        st->st_mode = it->second.empty () ? S_IFDIR : S_IFLNK;
        return 0;
    };
    lookup.readlink = [&] (const std::string &path) {
        auto it = places.find (path);
        return it == places.end () ? std::string () : it->second;
    };
    // /mnt/hungry must not match /mnt/hung by text prefix. link and rel reach network mounts
    // through an absolute link and a relative one; rel resolves from /home/ann to /mnt/my
    // share/docs. loop points at itself and must still end with false.
    const struct {
        const char *path;
        bool network;
    } cases[] = {
        {"/mnt/hung", true},
        {"/mnt/hung/data/file.txt", true},
        {"/mnt/my share/a", true},
        {"/mnt/hungry", false},
        {"/home/ann/docs/new/file", false},
        {"/home/ann/../ann/docs", false},
        {"/home/ann/link/x", true},
        {"/home/ann/rel/y", true},
        {"/home/ann/local/z", false},
        {"/home/ann/loop/z", false},
        {"//server/share", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ (platform::is_network_path_with (c.path, mountinfo, lookup), c.network) << c.path;
}

TEST (NetworkPath, UncPathsAndLocalFolders)
{
    tvtest::TempDir dir;
    EXPECT_TRUE (platform::is_network_path ("//server/share/folder"));
    EXPECT_FALSE (platform::is_network_path (dir.path ()));
    // A path in a local folder that has not been created yet still counts as local.
    EXPECT_FALSE (platform::is_network_path (dir.join ("not/made/yet")));
    const struct {
        const char *type;
        bool network;
    } types[] = {{"nfs4", true},  {"cifs", true},   {"fuse.sshfs", true},
                 {"ext4", false}, {"tmpfs", false}, {"fuse.portal", false}};
    // For fuse types the subtype decides: sshfs counts as network, portal does not.
    for (const auto &t : types)
        EXPECT_EQ (platform::is_network_fs_type (t.type), t.network) << t.type;
}

TEST (Elevate, ExitCodeOfTheProgramOrTheRefusal)
{
    // A stand-in for pkexec that runs the program as it is, or refuses.
    tvtest::TempDir dir;
    // The script on PATH exits with 126 when its first argument is refuse, and otherwise runs its
    // arguments as a command, so the result is that program's exit status.
    dir.write ("bin/pkexec", "#!/bin/sh\n[ \"$1\" = refuse ] && exit 126\nexec \"$@\"\n");
    chmod (dir.join ("bin/pkexec").c_str (), 0755);
    tvtest::ScopedEnv env;
    env.set ("PATH", dir.join ("bin") + ":/usr/bin:/bin");

    EXPECT_EQ (platform::run_elevated_and_wait ("/bin/sh", {"-c", "exit 7"}), 7u);
    EXPECT_EQ (platform::run_elevated_and_wait ("/bin/true", {}), 0u);
    EXPECT_EQ (platform::run_elevated_and_wait ("refuse", {}), 126u);
    env.set ("PATH", dir.join ("nothing"));
    // With no pkexec on PATH, the call returns ENOENT as its code.
    EXPECT_EQ (platform::run_elevated_and_wait ("/bin/true", {}), uint32_t (ENOENT));
}

} // namespace
