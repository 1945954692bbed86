// Ignore rules of the worktree scan.
#include "wt-ignore.h"

#include "lumivar-session.h"
#include "scan_test_util.h"

#include <string>

using scantest::LogCapture;

namespace {

// Swaps the global session for a fresh one so changes to sync_extra_temp_file stay inside the
// test; TearDown restores the old pointer before freeing the new session.
class IgnoreTest : public ::testing::Test {
protected:
    void SetUp () override
    {
        m_session = (LumivarSession *)g_object_new (LUMIVAR_TYPE_SESSION, NULL);
        m_saved = lumv;
        lumv = m_session;
    }
    void TearDown () override
    {
        lumv = m_saved;
        g_object_unref (m_session);
    }
    LumivarSession *m_session;
    LumivarSession *m_saved;
    tvtest::TempDir m_dir;
};

// One name and whether it is ignored with sync_extra_temp_file off and on.
struct NameCase {
    const char *name;
    bool ignored_by_default;
    bool ignored_with_temp_files; // sync_extra_temp_file on
};

TEST_F (IgnoreTest, NameRules)
{
    const NameCase cases[] = {
        {"notes.txt", false, false},
        {"Thumbs.db", true, true},
        {"thumbs.db", false, false}, // patterns keep letter case
        {"notes.txt~", true, true},
        {"x.sbak", true, true},
        {"#draft#", true, true},
        {"#draft", false, false},
        {".DS_Store", true, true},
        {"._resource", true, true},
        {"~$report.docx", true, false},
        {"a.tmp", true, false},
        {"a.tmp.txt", false, false},
        {".~lock.report.odt#", true, false},
        {".~anything", true, false},
        {"a~b", false, false},
        {"a/b", true, true},
    };
    // Each name is checked with the flag off and then on; a NULL parent and list leave only the
    // built-in name rules.
    for (const NameCase &c : cases) {
        lumv->sync_extra_temp_file = FALSE;
        EXPECT_EQ (c.ignored_by_default, (bool)worktree_name_is_ignored (NULL, c.name, NULL))
            << c.name;
        lumv->sync_extra_temp_file = TRUE;
        EXPECT_EQ (c.ignored_with_temp_files, (bool)worktree_name_is_ignored (NULL, c.name, NULL))
            << c.name;
    }
    // Thumbs.db is a fixed pattern; the office lock name is not, which fits it being ignored only
    // with the flag off.
    EXPECT_TRUE (name_matches_fixed_ignore_patterns ("Thumbs.db"));
    EXPECT_FALSE (name_matches_fixed_ignore_patterns ("~$report.docx"));
}

TEST_F (IgnoreTest, LongAndNonUtf8Names)
{
    LogCapture log;
    // 255 bytes pass and 256 are ignored with a log line.
    std::string n255 (255, 'a'), n256 (256, 'a');
    EXPECT_FALSE (worktree_name_is_ignored (NULL, n255.c_str (), NULL));
    EXPECT_FALSE (log.contains ("too long"));
    EXPECT_TRUE (worktree_name_is_ignored (NULL, n256.c_str (), NULL));
    EXPECT_TRUE (log.contains ("File name " + n256 + " is too long, skip.\n"));

    // 255 bytes of two-byte characters plus one byte: counted in bytes.
    std::string wide;
    // 128 copies of a two-byte sequence give 256 bytes.
    for (int i = 0; i < 128; i++)
        wide += "\xc3\xa9";
    EXPECT_TRUE (worktree_name_is_ignored (NULL, wide.c_str (), NULL));

    // The 0xff byte is not valid UTF-8, so the name is ignored and logged.
    EXPECT_TRUE (worktree_name_is_ignored (NULL, "bad\xff.txt", NULL));
    EXPECT_TRUE (log.contains ("contains non-UTF8 characters, skip.\n"));
}

TEST_F (IgnoreTest, IgnoreFile)
{
    const std::string wt = m_dir.path ();
    // Only "build/" and "*.log" are kept: comment lines and the blank line are dropped, and
    // neither the spaces around build/ nor the \r after *.log stop them loading.
    m_dir.write ("lumivar-ignore.txt", "# build output\n  build/  \n\n*.log\r\n#*.txt\n");
    m_dir.write ("build/a.o", "x");
    m_dir.write ("x/build/keep.c", "x");
    m_dir.write ("logs/a.log", "x");
    m_dir.write ("notes.txt", "x");

    GList *list = ignore_list_load (wt.c_str ());
    ASSERT_EQ (2u, g_list_length (list));

    struct {
        const char *path;
        bool ignored;
    } cases[] = {
        {"build", true},           {"build/a.o", true},  {"x/build", false},
        {"x/build/keep.c", false}, {"logs/a.log", true}, {"a.log", true},
        {"logs", false},           {"notes.txt", false}, {"buildings", false},
    };
    // "build/" matches the top folder and everything below it but not x/build or buildings;
    // "*.log" matches at any depth.
    for (auto &c : cases)
        EXPECT_EQ (c.ignored, (bool)worktree_path_is_ignored (wt.c_str (), c.path, list)) << c.path;

    // By name inside a parent folder, as the scan asks.
    std::string logs = wt + "/logs";
    EXPECT_TRUE (worktree_name_is_ignored (logs.c_str (), "a.log", list));
    EXPECT_TRUE (worktree_name_is_ignored (wt.c_str (), "build", list));
    std::string x = wt + "/x";
    EXPECT_FALSE (worktree_name_is_ignored (x.c_str (), "build", list));
    // A file named "build" at the top is not the folder build/.
    EXPECT_FALSE (worktree_name_is_ignored_typed (wt.c_str (), "build", list, 0));
    ignore_list_free (list);
}

TEST_F (IgnoreTest, IgnoreFileMissingOrNotAFile)
{
    // No ignore file gives NULL, and so does one that is a link, even to a readable file of
    // patterns.
    EXPECT_EQ (nullptr, ignore_list_load (m_dir.path ().c_str ()));
    m_dir.write ("target.txt", "*.log\n");
    ASSERT_EQ (0, symlink ("target.txt", m_dir.join ("lumivar-ignore.txt").c_str ()));
    EXPECT_EQ (nullptr, ignore_list_load (m_dir.path ().c_str ()));
}

TEST_F (IgnoreTest, ConflictAndOfficeExpressions)
{
    GRegex *conflict = lumv_conflict_copy_regex ();
    ASSERT_NE (nullptr, conflict);
    // A conflict copy needs a name and a timestamp inside the parentheses; "(LVConflict)" alone
    // does not match.
    EXPECT_TRUE (g_regex_match (conflict, "a (LVConflict bob 2024-01-01-10-00-00).txt",
                                (GRegexMatchFlags)0, NULL));
    EXPECT_FALSE (g_regex_match (conflict, "a (LVConflict).txt", (GRegexMatchFlags)0, NULL));
    GRegex *office = lumv_office_lock_regex ();
    ASSERT_NE (nullptr, office);
    GMatchInfo *info = NULL;
    ASSERT_TRUE (g_regex_match (office, "~$report.docx", (GRegexMatchFlags)0, &info));
    // Group 1 is the document name after the "~$" prefix.
    char *doc = g_match_info_fetch (info, 1);
    EXPECT_STREQ ("report.docx", doc);
    g_free (doc);
    g_match_info_free (info);
}

} // namespace
