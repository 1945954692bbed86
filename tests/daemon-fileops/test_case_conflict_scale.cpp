// The case check of a checkout that writes many new files into one folder:
// each file is checked and then written, as a checkout does. The folder is
// listed once per checkout, so the time grows with the number of files and
// not with its square.
#include "path-utils.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

// Seconds to check and write `n` new files into one folder; the cache is
// the one checkout's.
double check_and_write (const tvtest::TempDir &wt, int n)
{
    mkdir (wt.join ("Big").c_str (), 0755);
    LumvCaseCache *cache = lumv_case_cache_new ();
    auto t0 = std::chrono::steady_clock::now ();
    for (int i = 0; i < n; i++) {
        char name[64];
        snprintf (name, sizeof (name), "Big/file-%06d.txt", i);
        char *conflict = NULL;
        EXPECT_FALSE (is_path_case_conflict (wt.path ().c_str (), name, &conflict, cache)) << name;
        g_free (conflict);
        int fd = open (wt.join (name).c_str (), O_CREAT | O_WRONLY, 0644);
        EXPECT_GE (fd, 0);
        if (fd >= 0)
            close (fd);
    }
    double seconds =
        std::chrono::duration<double> (std::chrono::steady_clock::now () - t0).count ();

    // Names written during the checkout still clash with their case
    // variants, through the same cache.
    char *conflict = NULL;
    EXPECT_TRUE (
        is_path_case_conflict (wt.path ().c_str (), "Big/FILE-000007.TXT", &conflict, cache));
    EXPECT_STREQ (conflict, "Big/FILE-000007.TXT");
    g_free (conflict);
    conflict = NULL;
    EXPECT_TRUE (is_path_case_conflict (wt.path ().c_str (), "big/new.txt", &conflict, cache));
    EXPECT_STREQ (conflict, "big");
    g_free (conflict);
    lumv_case_cache_free (cache);
    return seconds;
}

TEST (CaseConflictScale, OneFolderGrowsLinearly)
{
    double small, large;
    {
        tvtest::TempDir wt;
        small = check_and_write (wt, 10000);
    }
    {
        tvtest::TempDir wt;
        large = check_and_write (wt, 50000);
    }
    double ratio = large / small;
    printf ("10000 files %.3f s, 50000 files %.3f s, ratio %.1f\n", small, large, ratio);
    // Five times the files; a check that listed the folder per file would
    // take about 25 times as long. Some slack for a busy machine.
    EXPECT_LT (ratio, 10.0);
}

} // namespace
