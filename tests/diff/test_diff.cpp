// Tree diff: the two-way and three-way walks, rename pairing, the order of
// the result list and the commit description.
#include "block-list.h"
#include "diff.h"
#include "diff_test_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace difftest;

namespace {

using Lines = std::vector<std::string>;

// Swaps GLib's default log handler for one that appends each message to messages, whatever its
// level or domain, so a test can check what was logged while keeping it off the output. The
// destructor puts the earlier handler back, so when captures overlap, the later one must end
// first.
class LogCapture {
public:
    LogCapture () { m_old = g_log_set_default_handler (&LogCapture::handler, this); }
    ~LogCapture () { g_log_set_default_handler (m_old, NULL); }
    // Substring match: true as soon as one captured message contains text, false when nothing was
    // logged.
    bool contains (const std::string &text) const
    {
        for (const auto &m : messages)
            if (m.find (text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> messages;

private:
    // Domain and level are ignored; data is the LogCapture that was installed.
    static void handler (const gchar *, GLogLevelFlags, const gchar *message, gpointer data)
    {
        static_cast<LogCapture *> (data)->messages.push_back (message);
    }
    GLogFunc m_old;
};

// Store id passed to every diff call in this file; the expected log lines name it in
// "<store>:<id>" form.
const char *const LIB = "3c2a9d4e-1f6b-4a7c-8e5d-0b9a8c7d6e5f";

// Each test gets its own FakeStore. results holds the list from the last diff and is freed in
// TearDown, so a test may end with it filled.
class Diff : public ::testing::Test {
protected:
    void TearDown () override { free_results (results); }
    // Frees the previous list first, so one test can diff repeatedly. Passes version 1 and returns
    // diff_commit_roots' code: 0 on success, -1 in the failure tests below.
    int two (const std::string &a, const std::string &b, bool fold = false)
    {
        free_results (results);
        return diff_commit_roots (LIB, 1, a.c_str (), b.c_str (), &results, fold);
    }
    FakeStore store;
    GList *results = NULL;
};

// Each case builds both trees in the store and compares summary lines. The letters, as the
// description test below groups them: A added file, M changed file, D deleted file, B added
// folder, C removed folder, R renamed file, E renamed folder. A node name ending in a slash is an
// empty folder, and a third value in a node is its time.
TEST_F (Diff, TwoWayTable)
{
    std::string x = fid ("x"), y = fid ("y"), z = fid ("z");
    struct Case {
        const char *what;
        std::vector<Node> old_tree, new_tree;
        // With fold set, an added folder is reported once, as B for its top folder. A removed
        // folder becomes a C without its files: "c/d.txt" added gives "B c", and removed gives
        // only "C c". A moved folder becomes one E instead of R plus C.
        bool fold;
        // Expected summary lines, in list order. Rename pairing shows here: of two deleted copies,
        // the later one (q) pairs with the added r. An empty folder is never paired. A file
        // replaced by a folder is an addition plus a deletion. Only the id and the time decide M:
        // a change of size or modifier alone gives nothing.
        Lines want;
    } cases[] = {
        {"a tree against itself",
         {{"a.txt", x}, {"d/b", y}, {"e/"}},
         {{"a.txt", x}, {"d/b", y}, {"e/"}},
         false,
         {}},
        {"zero root against a tree, in list order",
         {},
         {{"a.txt", x}, {"b.txt", y}, {"c/d.txt", z}, {"e/"}, {"f/g/"}},
         false,
         {"A a.txt", "A b.txt", "A c/d.txt", "B e", "B f/g"}},
        {"zero root against a tree, folded",
         {},
         {{"a.txt", x}, {"c/d.txt", z}, {"e/"}, {"f/g/"}},
         true,
         {"A a.txt", "B c", "B e", "B f"}},
        {"a tree against the zero root",
         {{"a.txt", x}, {"c/d.txt", z}, {"e/"}},
         {},
         false,
         {"D a.txt", "D c/d.txt", "C c", "C e"}},
        {"a tree against the zero root, folded",
         {{"a.txt", x}, {"c/d.txt", z}},
         {},
         true,
         {"D a.txt", "C c"}},
        {"a file moved to another folder",
         {{"a/keep", y}, {"a/x.txt", x}, {"b/keep", z}},
         {{"a/keep", y}, {"b/keep", z}, {"b/x.txt", x}},
         false,
         {"R a/x.txt -> b/x.txt"}},
        {"a file moved into a new folder",
         {{"x.txt", x}},
         {{"new/x.txt", x}},
         false,
         {"R x.txt -> new/x.txt"}},
        {"two deleted copies and one added",
         {{"p", x}, {"q", x}},
         {{"r", x}},
         false,
         {"R q -> r", "D p"}},
        {"an empty folder moved is not paired",
         {{"e/"}, {"k", x}},
         {{"f/"}, {"k", x}},
         false,
         {"C e", "B f"}},
        {"a folder moved, folded",
         {{"d/a", x}, {"d/b", y}},
         {{"n/a", x}, {"n/b", y}},
         true,
         {"E d -> n"}},
        {"a folder moved, not folded", {{"d/a", x}}, {{"n/a", x}}, false, {"R d/a -> n/a", "C d"}},
        {"a file replaced by a folder", {{"a", x}}, {{"a/b.txt", y}}, false, {"A a/b.txt", "D a"}},
        {"a folder replaced by a file",
         {{"a/b.txt", y}},
         {{"a", x}},
         false,
         {"D a/b.txt", "C a", "A a"}},
        {"content changed", {{"f", x}}, {{"f", y}}, false, {"M f"}},
        {"only the time changed", {{"d/f", x, 100}}, {{"d/f", x, 200}}, false, {"M d/f"}},
        {"only the size or modifier changed",
         {{"f", x, 100, 1, "a"}},
         {{"f", x, 100, 2, "b"}},
         false,
         {}},
    };
    for (const auto &c : cases) {
        // SCOPED_TRACE puts the case's name into every failure message raised inside the loop.
        SCOPED_TRACE (c.what);
        std::string a = store.build (c.old_tree), b = store.build (c.new_tree);
        EXPECT_EQ (two (a, b, c.fold), 0);
        EXPECT_EQ (summary (results), c.want);
    }
}

// A deleted file's entry keeps only the old id; the added file and the empty folder carry the new
// dirent's fields.
TEST_F (Diff, EntriesCarryTheirDirentFields)
{
    std::string a = store.build ({{"gone", fid ("g"), 5, 7, "x@e"}});
    std::string b =
        store.build ({{"d/new", fid ("n"), 1700000000, 1234, "who@example.com"}, {"e/"}});
    ASSERT_EQ (two (a, b), 0);
    // The walk goes from the greatest name down and every entry is put at
    // the head: the list runs the other way.
    ASSERT_EQ (summary (results), (Lines{"A d/new", "B e", "D gone"}));

    // Third element, the "D gone" entry. Its mtime, mode, modifier and size are zero even though
    // the old node had 5, 7 and "x@e".
    DiffEntry *del = (DiffEntry *)results->next->next->data;
    EXPECT_EQ (del->type, 'C');
    EXPECT_EQ (del->mtime, 0);
    EXPECT_EQ (del->mode, 0u);
    EXPECT_EQ (del->modifier, nullptr);
    EXPECT_EQ (del->size, 0);
    // Turns the 40 hex characters of the expected id into the 20 raw bytes that sha1 holds.
    unsigned char g[20];
    hex_to_rawdata (fid ("g").c_str (), g, 20);
    EXPECT_EQ (memcmp (del->sha1, g, 20), 0);

    // Head of the list, "A d/new": the time, size and modifier given to build come through
    // unchanged, and unmerge_state is 0.
    DiffEntry *add = (DiffEntry *)results->data;
    EXPECT_EQ (add->mtime, 1700000000);
    EXPECT_EQ (add->mode, (guint32)(S_IFREG | 0644));
    EXPECT_STREQ (add->modifier, "who@example.com");
    EXPECT_EQ (add->size, 1234);
    EXPECT_EQ (add->unmerge_state, 0);

    // Middle entry, the new empty folder e, whose mode is S_IFDIR with no permission bits.
    DiffEntry *dir = (DiffEntry *)results->next->data;
    EXPECT_EQ (dir->mode, (guint32)S_IFDIR);
    EXPECT_TRUE (memcmp (dir->sha1, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20) == 0);
}

// The diff does not assume stored entries are sorted. Trees stored in ascending order, alone or
// paired with a default build, must give the same three entries as two default builds.
TEST_F (Diff, EntryOrderFromStorageIsNotTrusted)
{
    std::vector<Node> old_tree = {{"a", fid ("1")}, {"b", fid ("2")}, {"c", fid ("3")}};
    std::vector<Node> new_tree = {{"a", fid ("1")}, {"b", fid ("9")}, {"d", fid ("4")}};
    std::string sorted_old = store.build (old_tree), sorted_new = store.build (new_tree);
    ASSERT_EQ (two (sorted_old, sorted_new), 0);
    Lines want = summary (results);
    ASSERT_EQ (want, (Lines{"M b", "D c", "A d"}));

    // The same trees with ascending entries give the same answer, not one
    // where every name seems added and deleted.
    std::string up_old = store.build (old_tree, true), up_new = store.build (new_tree, true);
    // Different ids show the ascending build really produced another folder object; otherwise the
    // comparisons below would test nothing.
    ASSERT_NE (up_old, sorted_old);
    ASSERT_EQ (two (up_old, up_new), 0);
    EXPECT_EQ (summary (results), want);
    ASSERT_EQ (two (up_old, sorted_new), 0);
    EXPECT_EQ (summary (results), want);
}

// Both roots hold the same "big" folder id, so the walk must compare ids and skip it. store.loads,
// the ids fetched, then holds just the two roots, old first.
TEST_F (Diff, IdenticalSubtreesAreNeverLoaded)
{
    std::vector<Node> big;
    for (int i = 0; i < 20; i++)
        big.push_back ({"big/sub/f" + std::to_string (i), fid (std::to_string (i))});
    std::vector<Node> a = big, b = big;
    a.push_back ({"top", fid ("old")});
    b.push_back ({"top", fid ("new")});
    std::string ra = store.build (a), rb = store.build (b);
    std::string big_id = store.build (big);
    // Drops loads recorded while building, so only the diff's own fetches are checked.
    store.loads.clear ();
    ASSERT_EQ (two (ra, rb), 0);
    EXPECT_EQ (summary (results), (Lines{"M top"}));
    EXPECT_EQ (store.loads, (Lines{ra, rb}));
}

// A folder that cannot be loaded makes the diff return -1 and log "Failed to find dir
// <store>:<id>.", first for a missing root, then for a missing subfolder.
TEST_F (Diff, MissingFoldersStopTheWalk)
{
    std::string a = store.build ({{"d/f", fid ("1")}, {"z", fid ("z")}});
    std::string b = store.build ({{"d/f", fid ("2")}, {"z", fid ("y")}});
    LogCapture log;
    EXPECT_EQ (two (a, fid ("no such root")), -1);
    EXPECT_TRUE (log.contains (std::string ("Failed to find dir ") + LIB + ":" +
                               fid ("no such root") + ".\n"));

    // Entries found before the failure stay for the caller.
    std::string b_d = store.build ({{"f", fid ("2")}});
    // The test relies on b_d getting the same id as b's folder d, since the content is the same;
    // lose then makes that id unloadable.
    store.lose (b_d);
    EXPECT_EQ (two (a, b), -1);
    // z is compared before d, going from the greatest name down, so "M z" is already listed when
    // loading d fails.
    EXPECT_EQ (summary (results), (Lines{"M z"}));
    EXPECT_TRUE (log.contains ("Failed to find dir " + std::string (LIB) + ":" + b_d + ".\n"));
}

// diff_trees calls file_cb for the files it visits and dir_cb for the folders, with base the
// folder path so far ending in a slash. A nonzero return from file_cb ends the walk and becomes
// the result, and clearing *recurse skips a folder's contents.
TEST_F (Diff, CallbacksSeeBaseFoldersAndCanStopOrPrune)
{
    std::string a = store.build ({{"d/s/f", fid ("1")}, {"d/g", fid ("2")}});
    std::string b = store.build ({{"d/s/f", fid ("3")}, {"d/g", fid ("4")}, {"x", fid ("5")}});
    struct Seen {
        Lines calls;
        int stop_at = -1;
        bool prune = false;
    } seen;
    DiffOptions opt = {};
    g_strlcpy (opt.store_id, LIB, sizeof (opt.store_id));
    opt.version = 1;
    opt.data = &seen;
    opt.file_cb = [] (int n, const char *base, LumvFsDirent *files[], void *data) {
        auto *s = (Seen *)data;
        // files[i] is the entry in tree i; the added x has only files[1], so falling back to
        // files[0] covers names missing from the new tree.
        s->calls.push_back (std::string ("file ") + base +
                            (files[1] ? files[1]->name : files[0]->name));
        // Returns -7 on the stop_at-th call; the default -1 never matches a call count.
        return (int)s->calls.size () == s->stop_at ? -7 : 0;
    };
    opt.dir_cb = [] (int n, const char *base, LumvFsDirent *dirs[], void *data, gboolean *recurse) {
        auto *s = (Seen *)data;
        s->calls.push_back (std::string ("dir ") + base + dirs[0]->name);
        if (s->prune)
            *recurse = FALSE;
        return 0;
    };
    const char *roots[2] = {a.c_str (), b.c_str ()};
    ASSERT_EQ (diff_trees (2, roots, &opt), 0);
    // x sorts above d, and inside d the folder s sorts above g, so d/s and its file come before
    // d/g.
    EXPECT_EQ (seen.calls, (Lines{"file x", "dir d", "dir d/s", "file d/s/f", "file d/g"}));

    seen = Seen ();
    // The fourth call is "file d/s/f"; the walk stops there and returns its -7 without further
    // calls.
    seen.stop_at = 4;
    EXPECT_EQ (diff_trees (2, roots, &opt), -7);
    EXPECT_EQ (seen.calls.size (), 4u);

    seen = Seen ();
    // Pruning at d leaves only the two top-level calls.
    seen.prune = true;
    EXPECT_EQ (diff_trees (2, roots, &opt), 0);
    EXPECT_EQ (seen.calls, (Lines{"file x", "dir d"}));

    LogCapture log;
    // A tree count of 4 is refused with -1; the capture keeps its log message off the output.
    EXPECT_EQ (diff_trees (4, roots, &opt), -1);
}

// An entry is reported only when the merged tree differs from both parents at that name. Taking
// either side, or dropping a name that one parent lacks, counts as no change. Folders are not
// reported: the empty e yields nothing.
TEST_F (Diff, ThreeWayTable)
{
    std::string x = fid ("x"), y = fid ("y"), z = fid ("z");
    struct Case {
        const char *what;
        std::vector<Node> merged, p1, p2;
        Lines want;
    } cases[] = {
        {"all equal", {{"f", x}}, {{"f", x}}, {{"f", x}}, {}},
        {"merge differs from both", {{"d/f", z}}, {{"d/f", x}}, {{"d/f", y}}, {"M d/f"}},
        {"merge took one side", {{"f", y}}, {{"f", x}}, {{"f", y}}, {}},
        {"deleted in the merge", {{"k", x}}, {{"k", x}, {"f", x}}, {{"k", x}, {"f", y}}, {"D f"}},
        {"added on one side, kept", {{"f", x}}, {{"f", x}}, {}, {}},
        {"added on one side, changed by the merge", {{"f", y}}, {}, {{"f", x}}, {"M f"}},
        {"only in the merge", {{"n", x}}, {}, {}, {"A n"}},
        {"gone from the merge and one parent", {}, {{"f", x}}, {}, {}},
        {"a folder in the merge only", {{"d/a", x}, {"e/"}}, {}, {}, {"A d/a"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE (c.what);
        std::string m = store.build (c.merged), a = store.build (c.p1), b = store.build (c.p2);
        // Frees the previous case's list here, since this loop calls diff_merge_roots directly
        // rather than through two.
        free_results (results);
        EXPECT_EQ (diff_merge_roots (LIB, 1, m.c_str (), a.c_str (), b.c_str (), &results, FALSE),
                   0);
        EXPECT_EQ (summary (results), c.want);
    }
}

TEST_F (Diff, CommitsAndMerges)
{
    // Only LIB is set as known; the stranger commit below, of another library, fails with "Failed
    // to get repo".
    store.known_repo = LIB;
    std::string r1 = store.build ({{"a", fid ("1")}, {"b", fid ("2")}});
    std::string r2 = store.build ({{"a", fid ("1")}, {"b", fid ("3")}, {"c", fid ("4")}});
    std::string rm = store.build ({{"a", fid ("9")}, {"b", fid ("3")}});
    LumvCommit *c1 = store.commit (LIB, r1);
    LumvCommit *c2 = store.commit (LIB, r2, c1->commit_id);
    LumvCommit *m = store.commit (LIB, rm, c1->commit_id, c2->commit_id);

    // From c1 to c2, b's id changed and c is new, while a is equal.
    EXPECT_EQ (diff_commits (c1, c2, &results, FALSE), 0);
    EXPECT_EQ (summary (results), (Lines{"M b", "A c"}));
    free_results (results);

    // a differs from both parents; b is the second parent's; c, left out
    // by the merge, was in one parent only.
    EXPECT_EQ (diff_merge (m, &results, FALSE), 0);
    // The merge kept b from c2 and dropped c, present in c2 only, so only a is reported.
    EXPECT_EQ (summary (results), (Lines{"M a"}));

    LogCapture log;
    // A list that is not empty, a commit without two parents.
    EXPECT_EQ (diff_merge (m, &results, FALSE), -1);
    // Emptying the list first isolates the second failure: c2 has a single parent.
    free_results (results);
    EXPECT_EQ (diff_merge (c2, &results, FALSE), -1);
    EXPECT_TRUE (log.contains ("diff_merge"));

    // A parent that cannot be loaded.
    LumvCommit *orphan = store.commit (LIB, rm, c1->commit_id, fid ("no such commit").c_str ());
    // The second parent id names no stored commit, so loading it fails, and the log names the
    // store and that id.
    EXPECT_EQ (diff_merge (orphan, &results, FALSE), -1);
    EXPECT_TRUE (log.contains (std::string ("failed to find commit ") + LIB + ":" +
                               fid ("no such commit") + ".\n"));

    // A library without a record.
    const char *other = "00000000-0000-4000-8000-000000000000";
    LumvCommit *stranger = store.commit (other, r1);
    EXPECT_EQ (diff_commits (stranger, c2, &results, FALSE), -1);
    EXPECT_TRUE (log.contains (std::string ("Failed to get repo ") + other + ".\n"));
    // A failed diff leaves the list NULL.
    EXPECT_EQ (results, nullptr);

    // Each commit the store made is released once here.
    for (LumvCommit *c : {c1, c2, m, orphan, stranger})
        lumv_commit_unref (c);
}

/* ---- Results ---- */

DiffEntry *entry (char status, const std::string &name, const std::string &id_text = "",
                  const char *new_name = NULL)
{
    // An empty id_text leaves a zero id, which pairing never matches; otherwise the id is the one
    // fid gives for id_text.
    unsigned char sha1[20] = {0};
    if (!id_text.empty ())
        hex_to_rawdata (fid (id_text).c_str (), sha1, 20);
    // Every helper entry has type 'C'. new_name stays NULL when not given, since g_strdup returns
    // NULL for NULL.
    DiffEntry *de = diff_entry_new ('C', status, sha1, name.c_str ());
    de->new_name = g_strdup (new_name);
    return de;
}

// Appends, so the list keeps vector order, unlike the diff walk, which puts each entry at the
// head.
GList *list_of (std::vector<DiffEntry *> v)
{
    GList *l = NULL;
    for (DiffEntry *de : v)
        l = g_list_append (l, de);
    return l;
}

// The description has one line per non-empty group, in a fixed order whatever the list order:
// added or modified files (A and M together), deleted, renamed files, renamed folders, added
// folders, removed folders. Each line quotes the last path component of the group's first entry,
// the old name for renames, and counts the rest as "and N more".
TEST_F (Diff, DescriptionsAreTheFixedLines)
{
    struct Case {
        const char *what;
        std::vector<DiffEntry *> entries;
        const char *want;
    } cases[] = {
        {"one added file", {entry ('A', "a/b.txt")}, "Added or modified \"b.txt\".\n"},
        {"three deleted files",
         {entry ('D', "x/one"), entry ('D', "two"), entry ('D', "three")},
         "Deleted \"one\" and 2 more files.\n"},
        {"every group once",
         {entry ('C', "gone/dir"), entry ('B', "new"), entry ('E', "od", "", "nd"),
          entry ('R', "p/old", "", "p/new"), entry ('D', "del"), entry ('M', "m/mod")},
         "Added or modified \"mod\".\nDeleted \"del\".\nRenamed \"old\".\nRenamed directory "
         "\"od\".\n"
         "Added directory \"new\".\nRemoved directory \"dir\".\n"},
        {"every group twice, first one named",
         {entry ('M', "a1"), entry ('A', "a2"), entry ('D', "d1"), entry ('D', "d2"),
          entry ('R', "r1", "", "x"), entry ('R', "r2", "", "y"), entry ('E', "e1", "", "x"),
          entry ('E', "e2", "", "y"), entry ('B', "b1"), entry ('B', "b2"), entry ('C', "c1"),
          entry ('C', "c2")},
         "Added or modified \"a1\" and 1 more files.\nDeleted \"d1\" and 1 more files.\n"
         "Renamed \"r1\" and 1 more files.\nRenamed \"e1\" and 1 more directories.\n"
         "Added \"b1\" and 1 more directories.\nRemoved \"c1\" and 1 more directories.\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE (c.what);
        GList *l = list_of (c.entries);
        char *desc = diff_results_to_description (l);
        EXPECT_STREQ (desc, c.want);
        g_free (desc);
        free_results (l);
    }
    // An empty list gives NULL rather than an empty string.
    EXPECT_EQ (diff_results_to_description (NULL), nullptr);
}

TEST_F (Diff, RenamePairingRules)
{
    // A zero id never pairs; of two deletions of one id the later one in
    // the list is paired; additions are taken from the last one, and once
    // the id is used the others stay additions.
    results = list_of (
        {entry ('D', "d1", "same"), entry ('A', "a1", "same"), entry ('D', "d2", "same"),
         entry ('A', "a2", "same"), entry ('A', "a3", "same"), entry ('C', "zc"), entry ('B', "zb"),
         entry ('C', "dir", "tree"), entry ('B', "dir2", "tree"), entry ('M', "m", "same")});
    // Paired entries come first, as R for files and E for folders, then the unpaired ones in their
    // input order; M entries are not candidates.
    diff_resolve_renames (&results);
    EXPECT_EQ (summary (results), (Lines{"R d2 -> a3", "E dir -> dir2", "D d1", "A a1", "A a2",
                                         "C zc", "B zb", "M m"}));
}

TEST_F (Diff, EmptyFolderFilterAndHelpers)
{
    results = list_of ({entry ('B', "a"), entry ('D', "a/x"), entry ('C', "b"), entry ('A', "b/y"),
                        entry ('B', "ab"), entry ('C', "c"), entry ('A', "cd")});
    // Drops a B or C entry when a file entry lies inside that folder: a/x removes B a and b/y
    // removes C b. ab and cd do not, since only a path under "a/" or "c/" counts.
    diff_resolve_empty_dirs (&results);
    EXPECT_EQ (summary (results), (Lines{"D a/x", "A b/y", "B ab", "C c", "A cd"}));

    free_results (results);
    results = list_of ({entry ('A', "f"), entry ('R', "old", "", "new name")});
    // Each line holds type, status and a number, then each name preceded by its length, so "new
    // name" with its space still reads as one field.
    char *text = diff_results_to_debug_text (results);
    EXPECT_STREQ (text, "C A 0 1 f\nC R 0 3 old 8 new name\n");
    g_free (text);

    struct {
        int mask, state;
    } masks[] = {{14, 1}, {12, 2}, {10, 3}, {6, 4}, {4, 5}, {8, 6}, {15, 1}, {2, 0}, {0, 0}};
    LogCapture log;
    for (auto m : masks)
        EXPECT_EQ (diff_unmerged_state (m.mask), m.state) << m.mask;
    EXPECT_TRUE (log.contains ("Unexpected unmerged case\n"));
}

// Insert skips ids already present and keeps first-seen order, so 3,1,3,2,1 gives 3,1,2. The
// difference keeps a's order without b's ids, and freeing NULL is accepted.
TEST (BlockList, KeepsFirstSeenOrderAndDifference)
{
    BlockList *a = block_list_new (), *b = block_list_new ();
    for (const char *id : {"3", "1", "3", "2", "1"})
        block_list_insert (a, id);
    block_list_insert (b, "1");
    EXPECT_EQ (a->n_blocks, 3u);
    BlockList *d = block_list_difference (a, b);
    ASSERT_EQ (d->n_blocks, 2u);
    EXPECT_STREQ ((const char *)g_ptr_array_index (d->block_ids, 0), "3");
    EXPECT_STREQ ((const char *)g_ptr_array_index (d->block_ids, 1), "2");
    block_list_free (a);
    block_list_free (b);
    block_list_free (d);
    block_list_free (NULL);
}

} // namespace
