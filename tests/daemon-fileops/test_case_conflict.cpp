/*
 * Checks is_path_case_conflict against a temporary worktree that holds Docs/readme.txt. Each test
 * asks whether a relative path clashes in case with an entry already on disk, and compares the
 * path that comes back. The helper conflict() makes the call, frees the out string and checks that
 * the return value agrees with it, so the tests only compare strings. A LumvCaseCache is made
 * fresh for each test and passed only where a test names it. cached() reads its table of free
 * paths back to see what a check remembered.
 */
#include "path-utils.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

class CaseConflict : public ::testing::Test {
protected:
    void SetUp () override
    {
        // Docs/readme.txt is the one existing entry that every case in these tests is measured
        // against.
        wt.write ("Docs/readme.txt", "x");
        // A new cache per test, so paths remembered in one test never answer in another; TearDown
        // frees it.
        cache = lumv_case_cache_new ();
    }
    void TearDown () override { lumv_case_cache_free (cache); }

    // The conflicting path, or "" when there is none.
    std::string conflict (const char *path, LumvCaseCache *with_cache = NULL)
    {
        // Starts NULL so that an out pointer the call never sets reads as no conflict.
        char *out = NULL;
        // with_cache defaults to NULL, which checks without a cache;
        // SeesFoldersCreatedSinceTheLastCheck relies on that to see a folder made between calls.
        gboolean r = is_path_case_conflict (wt.path ().c_str (), path, &out, with_cache);
        std::string s = out ? out : "";
        g_free (out);
        // A TRUE result must come with a non-empty path and FALSE with none; the path is added to
        // the failure message.
        EXPECT_EQ (r != FALSE, !s.empty ()) << path;
        return s;
    }

    bool cached (const char *path)
    {
        // Looks in the cache's table of free paths directly, keyed by the relative path as it was
        // passed, such as "new/sub".
        return g_hash_table_contains (lumv_case_cache_free_paths (cache), path);
    }

    tvtest::TempDir wt;
    LumvCaseCache *cache = NULL;
};

// The reported path keeps the caller's spelling down to the deepest component that exists on disk
// under another case. docs/new.txt stops at docs because new.txt is absent from Docs.
// docs/README.TXT is reported whole because README.TXT also matches readme.txt only in case. A
// doubled slash still reports docs. Missing folders, exact matches and a path below the file
// readme.txt report nothing.
TEST_F (CaseConflict, ReportsTheDeepestComponentThatDiffersInCase)
{
    struct {
        const char *path;
        const char *conflict;
    } cases[] = {
        {"docs/new.txt", "docs"},
        {"Docs/other.txt", ""},
        {"Docs/readme.txt", ""},
        {"Docs/README.txt", "Docs/README.txt"},
        {"docs/README.TXT", "docs/README.TXT"},
        {"DOCS", "DOCS"},
        {"docs//new.txt", "docs"},
        {"other/new.txt", ""},
        {"Docs/readme.txt/below", ""},
        {"Docs", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ (conflict (c.path), c.conflict) << c.path;
}

TEST_F (CaseConflict, ComparesOneCharacterAtATime)
{
    wt.write ("\xc3\x84rger/stra\xc3\x9f"
              "e",
              "x"); // Ärger/straße
    // ärger differs from Ärger only in case.
    EXPECT_EQ (conflict ("\xc3\xa4rger/x"), "\xc3\xa4rger");
    // ß has no one-character upper case: STRASSE is another name.
    EXPECT_EQ (conflict ("\xc3\x84rger/STRASSE"), "");
    EXPECT_EQ (conflict ("\xc3\x84rger/STRA\xc3\x9f"
                         "E"),
               "\xc3\x84rger/STRA\xc3\x9f"
               "E");
}

// The entry named link points at Docs and is treated as an entry of its own, so what lies behind
// it is not compared.
TEST_F (CaseConflict, DoesNotFollowLinks)
{
    // The target is an absolute path inside the worktree.
    ASSERT_EQ (symlink ((wt.path () + "/Docs").c_str (), (wt.path () + "/link").c_str ()), 0);
    // Through the link "README.txt" would differ from readme.txt in case.
    EXPECT_EQ (conflict ("link/README.txt"), "");
    // The link is an entry itself.
    EXPECT_EQ (conflict ("LINK/x"), "LINK");
}

// After a free answer, the path and each parent the check walked through are stored, including an
// existing one such as Docs. A conflicting answer stores neither the path nor the clashing parent,
// so a later check sees the clash again.
TEST_F (CaseConflict, CacheRemembersPathsFoundFree)
{
    EXPECT_EQ (conflict ("new/sub/file", cache), "");
    // The path and its missing parents are known free now.
    EXPECT_TRUE (cached ("new/sub/file"));
    EXPECT_TRUE (cached ("new/sub"));
    EXPECT_TRUE (cached ("new"));

    EXPECT_EQ (conflict ("Docs/other.txt", cache), "");
    EXPECT_TRUE (cached ("Docs/other.txt"));
    EXPECT_TRUE (cached ("Docs"));

    EXPECT_EQ (conflict ("docs/new.txt", cache), "docs");
    EXPECT_FALSE (cached ("docs/new.txt"));
    EXPECT_FALSE (cached ("docs"));
}

// Entries added by hand show that a cached path, or a cached parent of it, answers free without
// looking at the disk, even though docs/new.txt would otherwise clash with Docs.
TEST_F (CaseConflict, CachedPathsAreNotLookedAtAgain)
{
    // The key is a heap copy because the table keeps the pointer it is given.
    g_hash_table_add (lumv_case_cache_free_paths (cache), g_strdup ("docs/new.txt"));
    EXPECT_EQ (conflict ("docs/new.txt", cache), "");
    // A cached parent answers for a missing child.
    g_hash_table_add (lumv_case_cache_free_paths (cache), g_strdup ("docs"));
    EXPECT_EQ (conflict ("docs/other.txt", cache), "");
}

// Without a cache nothing is remembered between calls, so the Music folder made by mkdir turns
// music/a.mp3 into a clash on music at once.
TEST_F (CaseConflict, SeesFoldersCreatedSinceTheLastCheck)
{
    EXPECT_EQ (conflict ("music/a.mp3"), "");
    ASSERT_EQ (mkdir ((wt.path () + "/Music").c_str (), 0755), 0);
    EXPECT_EQ (conflict ("music/a.mp3"), "music");
}

// The test writes and removes files itself between checks. The cached view of Docs must take in
// new.txt after the write and drop readme.txt after the unlink. Checking Docs/kept.txt stores it
// as free, yet Docs/KEPT.txt stays free because no kept.txt exists on disk.
TEST_F (CaseConflict, CacheFollowsOurOwnWritesAndRemovals)
{
    // Docs is listed once here and not again below.
    EXPECT_EQ (conflict ("Docs/new.txt", cache), "");
    wt.write ("Docs/new.txt", "x");
    EXPECT_EQ (conflict ("Docs/NEW.txt", cache), "Docs/NEW.txt");
    ASSERT_EQ (unlink (wt.join ("Docs/readme.txt").c_str ()), 0);
    EXPECT_EQ (conflict ("Docs/README.txt", cache), "");
    // A path found free but never written clashes with nothing.
    EXPECT_EQ (conflict ("Docs/kept.txt", cache), "");
    EXPECT_EQ (conflict ("Docs/KEPT.txt", cache), "");
}

TEST_F (CaseConflict, LongPathsAndMissingWorktreeAreNotChecked)
{
    // "docs/" plus LUMV_PATH_MAX x's is five bytes past the limit, so the check answers free and
    // stores nothing.
    std::string long_path = "docs/" + std::string (LUMV_PATH_MAX, 'x');
    EXPECT_EQ (conflict (long_path.c_str (), cache), "");
    EXPECT_EQ (g_hash_table_size (lumv_case_cache_free_paths (cache)), 0u);

    char *out = NULL;
    // Called directly so that the out pointer can be checked for NULL; the helper would turn NULL
    // into an empty string.
    EXPECT_FALSE (is_path_case_conflict ((wt.path () + "/missing").c_str (), "docs/a", &out, NULL));
    EXPECT_EQ (out, nullptr);
}

} // namespace
