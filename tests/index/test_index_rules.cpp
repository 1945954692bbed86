// The rules of the index in memory: change detection, adding files and
// empty folders, removing and renaming, and the name order.
#include "index.h"
#include "index_test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace indextest;

namespace {

using Names = std::vector<std::string>;

/* ---- Change detection ---- */

/* `st` with the file number `ino`. */
struct stat numbered (struct stat st, ino_t ino)
{
    st.st_ino = ino;
    return st;
}

TEST (IndexMatchStat, TimeSizeAndFileNumberDecide)
{
    // Each row builds an entry with mtime 100, size 5 (0 for an empty folder) and file number 77,
    // and compares it with `st`. `flags` are ORed into the entry's flags, `options` go to
    // cache_entry_match_stat unchanged, and `want` is the change mask it must return: 0 for a
    // match, -1 for a mode it does not handle. By these rows, names ending in .eml in any case
    // compare only the size, but ".eml" alone does not count as such a name. CE_VALID and
    // CE_ALWAYS_VALID hide every change unless MATCH_IGNORE_VALID is passed. Folders ignore the
    // file number.
    struct Case {
        const char *what;
        const char *name;
        guint32 mode;
        guint32 flags;
        struct stat st;
        unsigned options;
        int want;
    } cases[] = {
        {"unchanged", "f.txt", CE_MODE_FILE, 0, file_stat (100, 5), 0, 0},
        {"mtime", "f.txt", CE_MODE_FILE, 0, file_stat (101, 5), 0, CHANGE_MTIME},
        {"size", "f.txt", CE_MODE_FILE, 0, file_stat (100, 6), 0, CHANGE_DATA},
        {"both", "f.txt", CE_MODE_FILE, 0, file_stat (101, 6), 0, CHANGE_MTIME | CHANGE_DATA},
        {"now a folder", "f.txt", CE_MODE_FILE, 0, file_stat (100, 5, S_IFDIR), 0, CHANGE_TYPE},
        {"mail, mtime only", "in.EML", CE_MODE_FILE, 0, file_stat (999, 5), 0, 0},
        {"mail, size", "in.eml", CE_MODE_FILE, 0, file_stat (999, 6), 0, CHANGE_DATA},
        {"\".eml\" alone is no mail file", ".eml", CE_MODE_FILE, 0, file_stat (101, 5), 0,
         CHANGE_MTIME},
        {"always unchanged", "f.txt", CE_MODE_FILE, CE_VALID, file_stat (101, 6), 0, 0},
        {"always unchanged, disregarded", "f.txt", CE_MODE_FILE, CE_VALID, file_stat (101, 5),
         MATCH_IGNORE_VALID, CHANGE_MTIME},
        {"always unchanged (memory)", "f.txt", CE_MODE_FILE, CE_ALWAYS_VALID, file_stat (101, 6), 0,
         0},
        {"marked for removal", "f.txt", CE_MODE_FILE, CE_REMOVE, file_stat (100, 5), 0, 0x68},
        {"link", "l", CE_MODE_LINK, 0, file_stat (100, 5, S_IFLNK), 0, 0},
        {"link now a file", "l", CE_MODE_LINK, 0, file_stat (100, 5), 0, CHANGE_TYPE},
        {"empty folder", "d", CE_MODE_DIR, 0, file_stat (555, 0, S_IFDIR), 0, 0},
        {"empty folder now a file", "d", CE_MODE_DIR, 0, file_stat (100, 0), 0, CHANGE_TYPE},
        {"folder link", "g", CE_MODE_DIR_LINK, 0, file_stat (1, 0, S_IFDIR), 0, 0},
        {"unknown mode", "u", 0010000, 0, file_stat (100, 5), 0, -1},
        // A file moved over the name, with the time and size of the one it
        // replaced.
        {"another file", "f.txt", CE_MODE_FILE, 0, numbered (file_stat (100, 5), 78), 0,
         CHANGE_INODE},
        {"another file, later", "f.txt", CE_MODE_FILE, 0, numbered (file_stat (101, 5), 78), 0,
         CHANGE_MTIME | CHANGE_INODE},
        {"mail file written anew", "in.eml", CE_MODE_FILE, 0, numbered (file_stat (999, 5), 78), 0,
         0},
        {"folder of another number", "d", CE_MODE_DIR, 0,
         numbered (file_stat (555, 0, S_IFDIR), 78), 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE (c.what);
        CacheEntry *ce = cache_entry_new (c.name);
        ce->ce_mode = c.mode;
        ce->ce_flags |= c.flags;
        ce->ce_mtime_sec = 100;
        ce->ce_size = c.mode == CE_MODE_DIR ? 0 : 5;
        // Neither ctime nor the owner is compared; the file number is.
        ce->ce_ctime_sec = 1;
        ce->ce_ino = 77;
        ce->ce_uid = 5;
        struct stat st = c.st;
        // A zero st_ino gets the entry's number 77, so only rows built with `numbered` (78) differ
        // in file number.
        if (st.st_ino == 0)
            st.st_ino = 77;
        LogCapture log;
        EXPECT_EQ (cache_entry_match_stat (ce, &st, c.options), c.want);
        // An entry without a file number (restored, or never on disk)
        // takes any file of its time and size.
        ce->ce_ino = 0;
        // Only rows whose single difference is the file number are rechecked. "another file"
        // returns CHANGE_INODE alone and then matches with ce_ino 0. "another file, later" still
        // has CHANGE_MTIME, so it is skipped.
        if (c.want == CHANGE_INODE) {
            EXPECT_EQ (cache_entry_match_stat (ce, &st, c.options), 0);
        }
        cache_entry_free (ce);
    }
}

/* ---- Adding ---- */

struct Indexer {
    int calls = 0;
    int result = 0;
    // Counts calls and returns `result`, so a test can tell whether an unchanged file was skipped
    // and can make indexing fail with -1. It fills the 20-byte id with 0xab, which the add test
    // reads back at sha1[19], and expects every call to ask for writing.
    static int cb (const char *, int, const char *path, unsigned char sha1[], struct LumvCrypt *,
                   gboolean write, void *data)
    {
        auto *self = static_cast<Indexer *> (data);
        self->calls++;
        EXPECT_TRUE (write);
        memset (sha1, 0xab, 20);
        return self->result;
    }
};

class IndexRules : public ::testing::Test {
public:
    void TearDown () override
    {
        // Every test's final index must pass expect_consistent before it is discarded, so each
        // step a test takes has to leave the index consistent.
        expect_consistent (is);
        discard_index (&is);
    }
    // The worktree path is "/wt/" + path. The library name and modifier are fixed, and the
    // fixture's Indexer goes in as callback data, so each indexing call is counted.
    int add (const std::string &path, const struct stat &st, gboolean *added)
    {
        return add_to_index ("lib", 1, &is, path.c_str (), ("/wt/" + path).c_str (), &st, 0, NULL,
                             Indexer::cb, "me@example.com", added, &indexer);
    }
    // Value-initialised, so the first fill or add starts from an empty index.
    IndexState is = {};
    Indexer indexer;
};

TEST_F (IndexRules, AddingAFileIndexesItOnceUntilItChanges)
{
    gboolean added = TRUE;
    struct stat st = file_stat (100, 5);
    ASSERT_EQ (add ("a.txt", st, &added), 0);
    EXPECT_TRUE (added);
    EXPECT_EQ (indexer.calls, 1);
    CacheEntry *ce = index_lookup_name (&is, "a.txt", 0, FALSE);
    ASSERT_NE (ce, nullptr);
    EXPECT_EQ (ce->ce_mode, (guint32)CE_MODE_FILE);
    EXPECT_EQ (ce->ce_mtime_sec, 100u);
    EXPECT_EQ (ce->ce_ctime_sec, 90u);
    EXPECT_EQ (ce->ce_size, 5u);
    EXPECT_STREQ (ce->modifier, "me@example.com");
    EXPECT_TRUE (ce->ce_flags & CE_ADDED);
    EXPECT_EQ (ce->sha1[19], 0xab);
    EXPECT_EQ (is.changed, 1);

    // Unchanged: nothing indexed, nothing added.
    is.changed = 0;
    // `added` is still TRUE from the first call, so EXPECT_FALSE proves that add clears it for an
    // unchanged file. The indexer count staying at 1 shows it was not called again.
    ASSERT_EQ (add ("a.txt", st, &added), 0);
    EXPECT_FALSE (added);
    EXPECT_EQ (indexer.calls, 1);
    EXPECT_EQ (is.changed, 0);

    // A new mtime re-indexes it in place.
    ASSERT_EQ (add ("a.txt", file_stat (200, 5), &added), 0);
    // Same size, new mtime 200: the callback count rises to 2, and there is still a single a.txt,
    // now carrying mtime 200.
    EXPECT_TRUE (added);
    EXPECT_EQ (indexer.calls, 2);
    EXPECT_EQ (names (is), Names{"a.txt"});
    EXPECT_EQ (index_lookup_name (&is, "a.txt", 0, FALSE)->ce_mtime_sec, 200u);

    // An executable gets 0755; a failed indexer leaves the index alone.
    struct stat exec = file_stat (300, 1, S_IFREG | S_IXUSR);
    // S_IXUSR in the stat's mode is what makes the entry CE_MODE_EXEC.
    ASSERT_EQ (add ("run", exec, &added), 0);
    EXPECT_EQ (index_lookup_name (&is, "run", 0, FALSE)->ce_mode, (guint32)CE_MODE_EXEC);
    // With the callback returning -1, add fails, reports nothing added and inserts no b.txt, so
    // only a.txt and run remain.
    indexer.result = -1;
    EXPECT_EQ (add ("b.txt", st, &added), -1);
    EXPECT_FALSE (added);
    EXPECT_EQ (names (is), (Names{"a.txt", "run"}));

    LogCapture log;
    // A FIFO is not a regular file, link or folder, so add returns -1 and logs the path with the
    // message checked below.
    EXPECT_EQ (add ("pipe", file_stat (1, 0, S_IFIFO), &added), -1);
    EXPECT_TRUE (log.contains ("pipe: can only add regular files, symbolic links or folders\n"));
}

TEST_F (IndexRules, MutationsFollowTheCaseAndEmptyFolderRules)
{
    gboolean added = FALSE;
    // `start`, `op`, `result` and `want` make up one case: the index filled from `start`, the
    // change made, the value `op` must return and the names that must remain. `added` is shared by
    // the add lambdas and not checked here.
    struct Case {
        const char *what;
        Names start; // names ending in '/' are empty folders
        std::function<int (IndexRules *, IndexState *)> op;
        int result;
        Names want;
    } cases[] = {
        {"adding Foo.txt replaces foo.txt",
         {"foo.txt", "zz"},
         [&] (IndexRules *t, IndexState *) { return t->add ("Foo.txt", file_stat (1, 1), &added); },
         0,
         {"Foo.txt", "zz"}},
        {"a file below an empty-folder entry removes the entry",
         {"a/", "b"},
         [&] (IndexRules *t, IndexState *) { return t->add ("a/x/f", file_stat (1, 1), &added); },
         0,
         {"a/x/f", "b"}},
        {"empty folder with entries below adds nothing",
         {"a/b"},
         [] (IndexRules *, IndexState *s) {
             struct stat st = file_stat (5, 0, S_IFDIR);
             // index_add_empty_dir returns 0 when entries already lie below "a" or "a" is already
             // an empty folder, and 1 when it inserts an entry, as the following rows show.
             return index_add_empty_dir (s, "a", &st);
         },
         0,
         {"a/b"}},
        {"existing empty folder adds nothing",
         {"a/"},
         [] (IndexRules *, IndexState *s) {
             struct stat st = file_stat (5, 0, S_IFDIR);
             return index_add_empty_dir (s, "a", &st);
         },
         0,
         {"a"}},
        {"empty folder after a file of the same prefix",
         {"a-b", "a.txt"},
         [] (IndexRules *, IndexState *s) {
             struct stat st = file_stat (5, 0, S_IFDIR);
             // The entry is named plain "a" and sorts before "a-b" and "a.txt", since a shorter
             // prefix comes first.
             return index_add_empty_dir (s, "a", &st);
         },
         1,
         {"a", "a-b", "a.txt"}},
        {"empty folder in other case replaces",
         {"Docs/", "e"},
         [] (IndexRules *, IndexState *s) {
             struct stat st = file_stat (5, 0, S_IFDIR);
             // Adding "docs" drops the empty folder "Docs" of other case and returns 1. The
             // checkout insert further down keeps both names instead.
             return index_add_empty_dir (s, "docs", &st);
         },
         1,
         {"docs", "e"}},
        {"empty folder below an empty folder replaces it",
         {"p/"},
         [] (IndexRules *, IndexState *s) {
             struct stat st = file_stat (5, 0, S_IFDIR);
             // Once "p/q" is added, the empty-folder entry "p" above it goes.
             return index_add_empty_dir (s, "p/q", &st);
         },
         1,
         {"p/q"}},
        {"checkout empty folder keeps the other case",
         {"Docs/"},
         [] (IndexRules *, IndexState *s) {
             struct stat st = file_stat (5, 0, S_IFDIR);
             return index_insert_empty_dir_entry (s, "docs", &st);
         },
         0,
         {"Docs", "docs"}},
        {"checkout empty folder with entries below",
         {"d/f"},
         [] (IndexRules *, IndexState *s) {
             struct stat st = file_stat (5, 0, S_IFDIR);
             // The checkout insert returns 0 both when it inserts ("docs" above) and when it skips
             // because d/f lies below.
             return index_insert_empty_dir_entry (s, "d", &st);
         },
         0,
         {"d/f"}},
        {"remove a folder's entries, not its neighbours",
         {"y-old", "y.txt", "y/a", "y/b/c", "y/b.txt", "z"},
         [] (IndexRules *, IndexState *s) {
             gboolean nf = TRUE;
             // nf starts TRUE and the op returns it, so result 0 shows that removing y/b cleared
             // it. y/b/c goes, while y/b.txt and y-old, which only share the prefix, stay.
             index_remove_path (s, "y/b", &nf);
             return (int)nf;
         },
         0,
         {"y-old", "y.txt", "y/a", "y/b.txt", "z"}},
        {"remove a file",
         {"f", "f.txt", "f/"},
         [] (IndexRules *, IndexState *s) { return index_remove_path (s, "f", NULL); },
         0,
         {"f.txt"}},
        {"remove a folder without an entry of its own",
         {"y-old", "y.txt", "y/a", "y/b/c", "z"},
         [] (IndexRules *, IndexState *s) { return index_remove_path (s, "y", NULL); },
         0,
         {"y-old", "y.txt", "z"}},
        {"remove a missing path",
         {"a", "b/c"},
         [] (IndexRules *, IndexState *s) {
             gboolean nf = FALSE;
             // "b/" with its trailing slash matches no entry, not even b/c, so nf is set and
             // nothing is removed.
             index_remove_path (s, "b/", &nf);
             EXPECT_TRUE (nf);
             return (int)nf;
         },
         1,
         {"a", "b/c"}},
        {"remove marked entries",
         {"a", "b", "c"},
         [] (IndexRules *, IndexState *s) {
             // Marks a and c, then resets `changed`, so the returned value shows that the removal
             // set it.
             s->entries[0]->ce_flags |= CE_REMOVE;
             s->entries[2]->ce_flags |= CE_REMOVE;
             s->changed = 0;
             index_remove_marked_entries (s);
             return s->changed;
         },
         1,
         {"b"}},
        {"remove at a position",
         {"a", "b"},
         [] (IndexRules *, IndexState *s) {
             return index_remove_entry_at (s, 0) * 10 + index_remove_entry_at (s, 0);
         },
         10,
         {}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE (c.what);
        // The index is discarded and refilled for each case, so no case sees another's entries.
        discard_index (&is);
        fill (is, c.start);
        EXPECT_EQ (c.op (this, &is), c.result);
        EXPECT_EQ (names (is), c.want);
        expect_consistent (is);
    }
    // The last case removed both of its entries, so the index is empty and "a" cannot be found.
    EXPECT_EQ (index_lookup_name (&is, "a", 0, FALSE), nullptr);
}

TEST_F (IndexRules, EmptyFolderEntriesAreFoldersWithoutContent)
{
    struct stat st = file_stat (1234, 99, S_IFDIR);
    // Returns 1 when it inserts. The entry takes the folder's mtime 1234 but size 0 even though
    // the stat says 99, is marked CE_ADDED and has no modifier.
    ASSERT_EQ (index_add_empty_dir (&is, "e", &st), 1);
    CacheEntry *ce = index_lookup_name (&is, "e", 0, FALSE);
    ASSERT_NE (ce, nullptr);
    EXPECT_EQ (ce->ce_mode, (guint32)CE_MODE_DIR);
    EXPECT_EQ (ce->ce_mtime_sec, 1234u);
    EXPECT_EQ (ce->ce_size, 0u);
    EXPECT_TRUE (ce->ce_flags & CE_ADDED);
    EXPECT_EQ (ce->modifier, nullptr);
    // The checkout variant returns 0 and leaves CE_ADDED clear.
    ASSERT_EQ (index_insert_empty_dir_entry (&is, "f", &st), 0);
    EXPECT_FALSE (index_lookup_name (&is, "f", 0, FALSE)->ce_flags & CE_ADDED);
}

TEST_F (IndexRules, RenamingKeepsEveryEntryFindable)
{
    struct Seen {
        Names names;
        // Records the names the rename reports. In these rows those are the new names of entries
        // moved from below a folder; renames of one file or empty folder report none.
        static void cb (CacheEntry *ce, void *data)
        {
            static_cast<Seen *> (data)->names.push_back (ce->name);
        }
    };
    struct Case {
        const char *what;
        Names start;
        const char *from, *to;
        // `callback` is what Seen must record, and `not_found` whether nf must end up set. In
        // "onto an existing folder", q's own entries are dropped and only p/a, now q/a, remains.
        Names want, callback;
        bool not_found;
    } cases[] = {
        {"folder x to y between y-old and y.txt",
         {"a", "x/1", "x/sub/2", "y-old", "y.txt", "z"},
         "x",
         "y",
         {"a", "y-old", "y.txt", "y/1", "y/sub/2", "z"},
         {"y/1", "y/sub/2"},
         false},
        {"onto an existing folder", {"p/a", "q/a", "q/b"}, "p", "q", {"q/a"}, {"q/a"}, false},
        {"onto an existing file", {"f", "g"}, "f", "g", {"g"}, {}, false},
        {"case only", {"Foo", "foo.txt"}, "Foo", "foo", {"foo", "foo.txt"}, {}, false},
        {"below an empty-folder entry", {"d/", "f"}, "f", "d/f", {"d/f"}, {}, false},
        {"into its own folder",
         {"a/b", "a/c"},
         "a",
         "a/sub",
         {"a/sub/b", "a/sub/c"},
         {"a/sub/b", "a/sub/c"},
         false},
        {"empty folder", {"e/", "k"}, "e", "a/e", {"a/e", "k"}, {}, false},
        {"missing", {"a"}, "b", "c", {"a"}, {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE (c.what);
        discard_index (&is);
        fill (is, c.start);
        // Distinct mtimes and the CE_ADDED|CE_VALID flags give moved entries something to keep.
        // `changed` is then reset, so it reflects the rename alone.
        for (guint32 i = 0; i < is.count; i++) {
            is.entries[i]->ce_mtime_sec = 1000 + i;
            is.entries[i]->ce_flags |= CE_ADDED | CE_VALID;
        }
        is.changed = 0;
        // nf starts as the opposite of the expected value, so the check below proves that the
        // rename wrote it.
        gboolean nf = !c.not_found;
        Seen seen;
        EXPECT_EQ (index_rename_path (&is, c.from, c.to, &nf, Seen::cb, &seen), 0);
        EXPECT_EQ (nf != 0, c.not_found);
        EXPECT_EQ (names (is), c.want);
        EXPECT_EQ (seen.names, c.callback);
        EXPECT_EQ (is.changed, c.not_found ? 0 : 1);
        expect_consistent (is);
        // Whatever the case, the old name can no longer be found afterwards.
        EXPECT_EQ (index_lookup_name (&is, c.from, 0, FALSE), nullptr);
    }

    // Moved entries keep their fields and modifier; only the length stays
    // in their flags.
    discard_index (&is);
    fill (is, {"x/1"});
    is.entries[0]->ce_mtime_sec = 42;
    is.entries[0]->ce_flags |= CE_VALID | CE_ADDED;
    // A NULL not-found flag, callback and callback data are accepted.
    ASSERT_EQ (index_rename_path (&is, "x", "longer/name", NULL, NULL, NULL), 0);
    const CacheEntry *ce = is.entries[0];
    EXPECT_STREQ (ce->name, "longer/name/1");
    EXPECT_EQ (ce->ce_mtime_sec, 42u);
    EXPECT_STREQ (ce->modifier, "m");
    // 13 is the length of "longer/name/1": CE_VALID and CE_ADDED were cleared by the move.
    EXPECT_EQ (ce->ce_flags, 13u);
}

TEST_F (IndexRules, InsertingReplacesOrKeepsSameNameAndStage)
{
    fill (is, {"a", "b"});
    CacheEntry *staged = file_entry ("c");
    // The stage is kept in the flags at CE_STAGESHIFT. With OK_TO_ADD, this stage-2 c becomes the
    // third entry.
    staged->ce_flags |= 2 << CE_STAGESHIFT;
    ASSERT_EQ (index_add_cache_entry (&is, staged, INDEX_ADD_OK_TO_ADD), 0);
    EXPECT_EQ (is.count, 3u);

    // Not allowed to add: refused unless a staged entry of the name went.
    CacheEntry *d = file_entry ("d");
    // OK_TO_REPLACE alone refuses the new name d with -1, and the test frees the refused entry
    // itself.
    EXPECT_EQ (index_add_cache_entry (&is, d, INDEX_ADD_OK_TO_REPLACE), -1);
    cache_entry_free (d);
    // A stage-0 c is accepted under the same flag because it replaces the staged c. That leaves
    // three names, with c at stage 0.
    ASSERT_EQ (index_add_cache_entry (&is, file_entry ("c"), INDEX_ADD_OK_TO_REPLACE), 0);
    EXPECT_EQ (names (is), (Names{"a", "b", "c"}));
    EXPECT_EQ (ce_stage (is.entries[2]), 0);

    CacheEntry *keep = file_entry ("a", CE_MODE_FILE, "other");
    // KEEP_EXISTING leaves the present a untouched, so its modifier is still fill's "m". The
    // OK_TO_ADD call after it replaces a in place with modifier "new".
    ASSERT_EQ (index_add_cache_entry (&is, keep, INDEX_ADD_KEEP_EXISTING), 0);
    EXPECT_STREQ (is.entries[0]->modifier, "m");
    ASSERT_EQ (
        index_add_cache_entry (&is, file_entry ("a", CE_MODE_FILE, "new"), INDEX_ADD_OK_TO_ADD), 0);
    EXPECT_STREQ (is.entries[0]->modifier, "new");
    EXPECT_EQ (index_lookup_name (&is, "a", 0, FALSE), is.entries[0]);
    // A missing name yields -(position)-1. "bb" would go at position 2, between b and c, so the
    // result is -3.
    EXPECT_EQ (index_find_position (&is, "bb", 0), -2 - 1);
}

TEST_F (IndexRules, LongNamesAreOrderedByAllTheirBytes)
{
    std::string n4095 (4095, 'n'), n4096 (4096, 'n'), n5000 (5000, 'n');
    // Filled out of order. Sorted, n4095 comes first, then n4095+"a" because 'a' is below 'n',
    // then n4096, whose extra byte is 'n', then n5000.
    fill (is, {n5000, n4096, n4095 + "a", n4095});
    std::vector<size_t> sizes;
    for (const auto &n : names (is))
        sizes.push_back (n.size ());
    EXPECT_EQ (sizes, (std::vector<size_t>{4095, 4096, 4096, 5000}));
    EXPECT_TRUE (names (is)[1] == n4095 + "a");
    // Every one of these names stores 0xfff in its length bits, so ordering and lookup have to
    // compare the full bytes.
    for (guint32 i = 0; i < is.count; i++)
        EXPECT_EQ (is.entries[i]->ce_flags & CE_NAMEMASK, 0xfffu);
    // Removing the middle name keeps the other three in order.
    index_remove_name (&is, n4096.c_str ());
    EXPECT_EQ (index_lookup_name (&is, n4096.c_str (), 0, FALSE), nullptr);
    EXPECT_EQ (is.count, 3u);
    EXPECT_TRUE (names (is)[1] == n4095 + "a");
    EXPECT_TRUE (names (is)[2] == n5000);
}

TEST_F (IndexRules, ArrayGrowsByHalfAgain)
{
    fill (is, {"a"});
    // One entry makes room for 24. The 25th entry grows the array to (24 + 16) * 3 / 2 = 60: 16
    // more, then half again.
    EXPECT_EQ (is.allocated, 24u);
    for (int i = 0; i < 24; i++)
        fill (is, {"f" + std::to_string (100 + i)});
    EXPECT_EQ (is.count, 25u);
    EXPECT_EQ (is.allocated, (24u + 16) * 3 / 2);
}

} // namespace
