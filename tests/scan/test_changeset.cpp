// Change set: new trees from index changes, rebuilt along changed paths.
#include "changeset.h"

#include "scan_fixture.h"
#include "utils.h"

#include <string>

using scantest::raw_id;
using scantest::REPO_ID;

namespace {

// Two distinct file ids in hex; raw_id turns them into 20 bytes for the change set, while expected
// trees show the hex.
const char *const ID1 = "1111111111111111111111111111111111111111";
const char *const ID2 = "2222222222222222222222222222222222222222";
const unsigned char ZERO[20] = {0};

// Fixture whose helpers build a committed head and then edit it through a fresh change set.
class ChangeSetTest : public scantest::ScanFixture {
protected:
    // A change set on the tree of `files` (path to file id) built from the
    // empty tree; the root is committed as the head.
    ChangeSet *changeset_with (const std::map<std::string, const char *> &files)
    {
        // Each file gets size 3 and mtime 1000. The first change set starts from the empty tree;
        // the second, opened from the repo id alone, is expected to start from the head, which is
        // why commit_root runs before it.
        ChangeSet *cs = lumv_changeset_new_from_root (REPO_ID, 1, EMPTY_SHA1);
        for (auto &f : files) {
            LumvStat st = file_stat (3, 1000);
            std::string raw = raw_id (f.second);
            lumv_changeset_add (cs, 'A', (const unsigned char *)raw.data (), &st, "me@example.com",
                                f.first.c_str (), NULL);
        }
        char *root = lumv_changeset_build_root (cs);
        lumv_changeset_free (cs);
        commit_root (root);
        cs = lumv_changeset_new (REPO_ID);
        EXPECT_NE (nullptr, cs);
        g_free (root);
        return cs;
    }

    std::map<std::string, std::string> built (ChangeSet *cs)
    {
        // The caller owns the built root; a null root fails the test and yields an empty map.
        char *root = lumv_changeset_build_root (cs);
        EXPECT_NE (nullptr, root);
        std::map<std::string, std::string> t =
            root ? tree (root) : std::map<std::string, std::string> ();
        g_free (root);
        return t;
    }

    void add_file (ChangeSet *cs, const char *path, const char *id, gint64 mtime = 2000)
    {
        // Size 5 and a default mtime of 2000 differ from changeset_with's 3 and 1000, so a
        // re-added path gives a changed record.
        LumvStat st = file_stat (5, mtime);
        std::string raw = raw_id (id);
        lumv_changeset_add (cs, 'A', (const unsigned char *)raw.data (), &st, "you@example.com",
                            path, NULL);
    }
};

std::string file (const char *id)
{
    // Matches tree's "mode id" format: 0100644 prints as "33188", and DIR is the folder mode
    // 040000 printed as "16384".
    return std::to_string (0100644) + " " + id;
}
const std::string DIR = std::to_string (040000);

// The stored folder "Docs" takes the new file's spelling "docs", and its old file moves with it.
TEST_F (ChangeSetTest, LetterCaseOfAFolderFollowsTheWorktree)
{
    ChangeSet *cs = changeset_with ({{"Docs/old.txt", ID1}});
    add_file (cs, "docs/a.txt", ID2);
    std::map<std::string, std::string> expected = {
        {"docs/", DIR}, {"docs/old.txt", file (ID1)}, {"docs/a.txt", file (ID2)}};
    EXPECT_EQ (expected, built (cs));
    lumv_changeset_free (cs);
}

// Case-conflict copies sit beside their originals, even when the copy's letter case differs, as
// "B" against "b".
TEST_F (ChangeSetTest, CaseConflictCopyNeverRemovesTheOriginal)
{
    ChangeSet *cs = changeset_with ({{"a.txt", ID1}, {"sub/b.txt", ID1}});
    add_file (cs, "a (case conflict 1).txt", ID2);
    add_file (cs, "sub/B (case conflict 12).txt", ID2);
    std::map<std::string, std::string> expected = {{"a.txt", file (ID1)},
                                                   {"a (case conflict 1).txt", file (ID2)},
                                                   {"sub/", DIR},
                                                   {"sub/b.txt", file (ID1)},
                                                   {"sub/B (case conflict 12).txt", file (ID2)}};
    EXPECT_EQ (expected, built (cs));
    lumv_changeset_free (cs);
}

TEST_F (ChangeSetTest, ModifiedFileAndEmptyFolder)
{
    ChangeSet *cs = changeset_with ({{"a.txt", ID1}});
    add_file (cs, "a.txt", ID2);
    LumvStat dir_st = file_stat (0, 3000);
    dir_st.st_mode = S_IFDIR;
    // 'B' adds an empty folder and creates the missing parent "new" as well; 'X' on the next line
    // leaves the tree untouched.
    lumv_changeset_add (cs, 'B', ZERO, &dir_st, NULL, "new/empty", NULL);
    lumv_changeset_add (cs, 'X', ZERO, &dir_st, NULL, "ignored-status", NULL);
    std::map<std::string, std::string> expected = {
        {"a.txt", file (ID2)}, {"new/", DIR}, {"new/empty/", DIR}};
    EXPECT_EQ (expected, built (cs));
    lumv_changeset_free (cs);
}

TEST_F (ChangeSetTest, RemoveWithEmptyParents)
{
    struct {
        const char *top;
        bool x_stays;
    } cases[] = {{"x/y", true}, {"x", false}, {"", false}};
    for (auto &c : cases) {
        // Each case starts from a freshly committed tree, since a removal changes the change set.
        ChangeSet *cs = changeset_with ({{"x/y/f.txt", ID1}, {"other.txt", ID2}});
        lumv_changeset_remove (cs, 'D', "x/y/f.txt", TRUE, c.top);
        std::map<std::string, std::string> expected = {{"other.txt", file (ID2)}};
        if (c.x_stays)
            expected["x/"] = DIR;
        EXPECT_EQ (expected, built (cs)) << "top path '" << c.top << "'";
        lumv_changeset_free (cs);
    }
    // The root stays even when everything goes.
    ChangeSet *cs = changeset_with ({{"x/f.txt", ID1}});
    lumv_changeset_remove (cs, 'D', "x/f.txt", TRUE, "");
    char *root = lumv_changeset_build_root (cs);
    // The built root is the empty tree id, not a null.
    EXPECT_STREQ (EMPTY_SHA1, root);
    g_free (root);
    lumv_changeset_free (cs);
}

TEST_F (ChangeSetTest, PathsThroughAFile)
{
    ChangeSet *cs = changeset_with ({{"a", ID1}, {"x", ID1}});
    // Nothing below a file can be found or removed.
    lumv_changeset_remove (cs, 'D', "a/b", TRUE, "");
    // A rename whose source lies below a file finds nothing, so no "c" appears.
    lumv_changeset_add (cs, 'R', NULL, NULL, NULL, "a/b", "c");
    // The worktree now holds a folder x: it replaces the file entry.
    add_file (cs, "x/y.txt", ID2);
    std::map<std::string, std::string> expected = {
        {"a", file (ID1)}, {"x/", DIR}, {"x/y.txt", file (ID2)}};
    EXPECT_EQ (expected, built (cs));
    lumv_changeset_free (cs);
}

TEST_F (ChangeSetTest, Renames)
{
    ChangeSet *cs = changeset_with ({{"d/sub/f.txt", ID1}, {"g.txt", ID2}, {"h.txt", ID1}});
    const std::string before = head_root ();
    lumv_changeset_add (cs, 'R', NULL, NULL, NULL, "nope", "z");
    char *root = lumv_changeset_build_root (cs);
    // A rename of a missing path changes nothing, so the built root is the head's own root.
    EXPECT_EQ (before, root);
    g_free (root);

    // Renaming into "e/d2" creates the missing folder "e". The case-only rename then moves the
    // entry that replaced h.txt, so H.txt carries ID2.
    lumv_changeset_add (cs, 'R', NULL, NULL, NULL, "d", "e/d2");
    lumv_changeset_add (cs, 'R', NULL, NULL, NULL, "g.txt", "h.txt"); // replaces h.txt
    lumv_changeset_add (cs, 'R', NULL, NULL, NULL, "h.txt", "H.txt"); // only letter case
    std::map<std::string, std::string> expected = {{"e/", DIR},
                                                   {"e/d2/", DIR},
                                                   {"e/d2/sub/", DIR},
                                                   {"e/d2/sub/f.txt", file (ID1)},
                                                   {"H.txt", file (ID2)}};
    EXPECT_EQ (expected, built (cs));
    lumv_changeset_free (cs);
}

TEST_F (ChangeSetTest, NoChangeGivesTheHeadRootAndWritesNothing)
{
    ChangeSet *cs = changeset_with ({{"a/b/c.txt", ID1}, {"d.txt", ID2}});
    const std::string head = head_root ();
    ASSERT_NE (EMPTY_SHA1, head);
    // Counted before the walk, so any object written by build_root would show up.
    const int objects = count_fs_objects ();
    // Walking through folders without changing anything loads them but
    // still writes nothing.
    lumv_changeset_add (cs, 'A', NULL, NULL, NULL, "a/b", NULL);
    char *root = lumv_changeset_build_root (cs);
    EXPECT_EQ (head, root);
    EXPECT_EQ (objects, count_fs_objects ());
    g_free (root);
    lumv_changeset_free (cs);
}

TEST_F (ChangeSetTest, OnlyFoldersOnTheChangedPathAreWritten)
{
    ChangeSet *cs = changeset_with ({{"p/q/r/f.txt", ID1}, {"s/t/g.txt", ID1}});
    std::map<std::string, std::string> old_tree = tree (head_root ());
    const int objects = count_fs_objects ();
    add_file (cs, "p/q/r/f.txt", ID2);
    char *root = lumv_changeset_build_root (cs);
    // r, q, p and the root.
    EXPECT_EQ (objects + 4, count_fs_objects ());
    std::map<std::string, std::string> new_tree = tree (root);
    EXPECT_EQ (file (ID2), new_tree["p/q/r/f.txt"]);
    // s/t is not on the changed path, so its file keeps the old entry.
    EXPECT_EQ (old_tree["s/t/g.txt"], new_tree["s/t/g.txt"]);
    g_free (root);
    lumv_changeset_free (cs);
}

TEST_F (ChangeSetTest, CheckEntry)
{
    // Set up before changeset_with so every message of the checks below is kept.
    scantest::LogCapture log;
    ChangeSet *cs = changeset_with ({{"a/f.txt", ID1}});
    std::string id1 = raw_id (ID1), id2 = raw_id (ID2);
    const unsigned char *r1 = (const unsigned char *)id1.data (),
                        *r2 = (const unsigned char *)id2.data ();
    // Nothing is loaded: a folder never walked through is not checked.
    EXPECT_EQ (0, lumv_changeset_check_entry (cs, "a/f.txt", r1, 0100644, 1000));
    EXPECT_TRUE (log.contains ("path component a of a/f.txt is not in changeset"));

    add_file (cs, "a/g.txt", ID2, 1234);
    // check_entry returns 1 only when id, mode and mtime all match; each 0 below logs its reason.
    EXPECT_EQ (1, lumv_changeset_check_entry (cs, "a/g.txt", r2, 0100644, 1234));
    // mtime 1 against the stored 1234 is a mismatch.
    EXPECT_EQ (0, lumv_changeset_check_entry (cs, "a/g.txt", r2, 0100644, 1));
    EXPECT_TRUE (log.contains ("a/g.txt mtime mismatch, index: 1, changeset: 1234"));
    EXPECT_EQ (0, lumv_changeset_check_entry (cs, "a/g.txt", r1, 0100644, 1234));
    EXPECT_TRUE (log.contains ("id mismatch"));
    EXPECT_EQ (0, lumv_changeset_check_entry (cs, "a/g.txt/x", r1, 0100644, 1234));
    EXPECT_TRUE (log.contains ("is a file"));
    // Mode 040000 asks for an empty folder: "b" is absent and "a" holds files, so both give 0.
    EXPECT_EQ (0, lumv_changeset_check_entry (cs, "b", ZERO, 040000, 0));
    EXPECT_TRUE (log.contains ("path component b of b not found"));
    EXPECT_EQ (0, lumv_changeset_check_entry (cs, "a", ZERO, 040000, 0));
    EXPECT_TRUE (log.contains ("a is not a empty dir"));
    lumv_changeset_free (cs);
}

} // namespace
