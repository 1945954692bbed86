// Worktree file operations: creating and removing paths, the held-file
// test, chunk sizes and the shadow write of the index.
#include "wt-fileops.h"

#include "block-mgr.h"
#include "cdc.h"
#include "fileops.h"
#include "fs-layer.h"
#include "fs-mgr.h"
#include "index.h"
#include "lumivar-session.h"
#include "holding_process.h"
#include "scan_test_util.h"
#include "utils.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

using scantest::exists;
using scantest::LogCapture;
using scantest::set_mtime;

namespace {

// Each test gets its own temporary folder and a fault layer wrapped around the real file-system
// layer. Calls that must see no faults pass lumv_fs_real () directly. Faults are added to m_fs
// only.
class WtFileopsTest : public ::testing::Test {
protected:
    // Google Test builds a new fixture for each test, so freeing the layer here drops every fault
    // rule a test added.
    void TearDown () override { lumv_fs_free (m_fs); }
    // The worktree root is not created up front: tests either mkdir it or let m_dir.write create
    // it along with the file's parent folders.
    std::string wt () const { return m_dir.join ("wt"); }
    tvtest::TempDir m_dir;
    LumvFs *m_fs = lumv_fs_fault_new (lumv_fs_real ());
};

TEST_F (WtFileopsTest, PrepareCheckoutPath)
{
    ASSERT_EQ (0, mkdir (wt ().c_str (), 0755));
    // 9 is strlen ("a/b/c.txt"). The result is a newly allocated root + "/" + name, released with
    // g_free.
    char *full = prepare_checkout_path (lumv_fs_real (), wt ().c_str (), "a/b/c.txt", 9);
    ASSERT_NE (nullptr, full);
    EXPECT_EQ (wt () + "/a/b/c.txt", full);
    g_free (full);
    struct stat st;
    ASSERT_EQ (0, stat ((wt () + "/a/b").c_str (), &st));
    EXPECT_TRUE (S_ISDIR (st.st_mode));
    // Only the parent folders are created; the leaf file is left for the caller.
    EXPECT_FALSE (exists (wt () + "/a/b/c.txt"));

    // Only the given length counts.
    full = prepare_checkout_path (lumv_fs_real (), wt ().c_str (), "d/e.txt/ignored", 7);
    // Only the first 7 bytes, "d/e.txt", are used, so "/ignored" is absent from the returned path.
    ASSERT_NE (nullptr, full);
    EXPECT_EQ (wt () + "/d/e.txt", full);
    g_free (full);

    LogCapture log;
    // A zero length is refused with null and a log line, even though the string itself is not
    // empty.
    EXPECT_EQ (nullptr, prepare_checkout_path (lumv_fs_real (), wt ().c_str (), "x", 0));
    EXPECT_TRUE (log.contains ("entry name should not be empty.\n"));

    // A file, or a link to a folder outside, where a folder is needed.
    m_dir.write ("wt/f", "x");
    // "f" is a regular file, so the folder "f" cannot be made and the call returns null.
    EXPECT_EQ (nullptr, prepare_checkout_path (lumv_fs_real (), wt ().c_str (), "f/new.txt", 9));
    EXPECT_TRUE (log.contains ("Failed to create directory"));
    ASSERT_EQ (0, mkdir (m_dir.join ("outside").c_str (), 0755));
    ASSERT_EQ (0, symlink (m_dir.join ("outside").c_str (), (wt () + "/link").c_str ()));
    // 16 is strlen ("link/sub/new.txt"). The link leads out of the worktree, so the call refuses;
    // the next check shows nothing was created at the link's target.
    EXPECT_EQ (nullptr,
               prepare_checkout_path (lumv_fs_real (), wt ().c_str (), "link/sub/new.txt", 16));
    EXPECT_FALSE (exists (m_dir.join ("outside/sub")));
}

TEST_F (WtFileopsTest, RemoveFile)
{
    LogCapture log;
    m_dir.write ("wt/a.txt", "x");
    set_mtime (wt () + "/a.txt", 1000);
    // For a file mode, the last argument is the recorded mtime. 999 does not match the 1000 on
    // disk, so the file counts as changed, is kept, and -1 is returned.
    EXPECT_EQ (-1, remove_worktree_path (lumv_fs_real (), wt ().c_str (), "a.txt", 0100644, 999));
    EXPECT_TRUE (log.contains ("File " + wt () + "/a.txt is changed. Skip removing the file.\n"));
    EXPECT_TRUE (exists (wt () + "/a.txt"));
    EXPECT_EQ (0, remove_worktree_path (lumv_fs_real (), wt ().c_str (), "a.txt", 0100644, 1000));
    EXPECT_FALSE (exists (wt () + "/a.txt"));

    // Mail files are compared by size alone, so their time says nothing.
    m_dir.write ("wt/m/Mail.EML", "x");
    set_mtime (wt () + "/m/Mail.EML", 1000);
    // The upper-case extension still counts as a mail file. The 5 passed is not the file's mtime
    // of 1000, yet the file is removed.
    EXPECT_EQ (0, remove_worktree_path (lumv_fs_real (), wt ().c_str (), "m/Mail.EML", 0100644, 5));
    EXPECT_FALSE (exists (wt () + "/m/Mail.EML"));

    // A missing file, and a file whose parent folder is missing, both count as already removed and
    // return 0.
    EXPECT_EQ (0, remove_worktree_path (lumv_fs_real (), wt ().c_str (), "gone.txt", 0100644, 1));
    EXPECT_EQ (
        0, remove_worktree_path (lumv_fs_real (), wt ().c_str (), "gone/deeper.txt", 0100644, 1));
    // An empty name returns -1, so the worktree root itself is never the thing removed.
    EXPECT_EQ (-1, remove_worktree_path (lumv_fs_real (), wt ().c_str (), "", 0100644, 1));
}

// Links inside the worktree point at targets outside it. Every call below returns 0, yet neither
// the targets nor the links themselves are removed.
TEST_F (WtFileopsTest, RemoveNeverGoesThroughALink)
{
    m_dir.write ("outside/a.txt", "x");
    set_mtime (m_dir.join ("outside/a.txt"), 1000);
    m_dir.write ("outside/d/Thumbs.db", "x");
    ASSERT_EQ (0, mkdir (wt ().c_str (), 0755));
    ASSERT_EQ (0, symlink (m_dir.join ("outside").c_str (), (wt () + "/link").c_str ()));
    ASSERT_EQ (0, symlink (m_dir.join ("outside/a.txt").c_str (), (wt () + "/file-link").c_str ()));

    // The recorded mtime 1000 matches the target's, so only the link in the path stops the
    // removal.
    EXPECT_EQ (0,
               remove_worktree_path (lumv_fs_real (), wt ().c_str (), "link/a.txt", 0100644, 1000));
    // 040000 is the folder mode. outside/d holds only Thumbs.db, which would be removed along with
    // its folder if reached directly, as RemoveFolder shows.
    EXPECT_EQ (0, remove_worktree_path (lumv_fs_real (), wt ().c_str (), "link/d", 040000, 0));
    // The link itself, asked for as a folder, is left in place.
    EXPECT_EQ (0, remove_worktree_path (lumv_fs_real (), wt ().c_str (), "link", 040000, 0));
    // A link at the leaf is left alone even though its target's mtime matches.
    EXPECT_EQ (0,
               remove_worktree_path (lumv_fs_real (), wt ().c_str (), "file-link", 0100644, 1000));
    EXPECT_TRUE (exists (m_dir.join ("outside/a.txt")));
    EXPECT_TRUE (exists (m_dir.join ("outside/d/Thumbs.db")));
    EXPECT_TRUE (exists (wt () + "/link"));
    EXPECT_TRUE (exists (wt () + "/file-link"));
}

TEST_F (WtFileopsTest, RemoveFolder)
{
    LogCapture log;
    m_dir.write ("wt/only-thumbs/Thumbs.db", "x");
    // A folder whose only entry is Thumbs.db is removed together with that file.
    EXPECT_EQ (0, remove_worktree_path (lumv_fs_real (), wt ().c_str (), "only-thumbs", 040000, 0));
    EXPECT_FALSE (exists (wt () + "/only-thumbs"));

    m_dir.write ("wt/kept/Thumbs.db", "x");
    m_dir.write ("wt/kept/new.txt", "x");
    // Any other entry, here new.txt, keeps the folder; the call returns -1 and logs the failure.
    EXPECT_EQ (-1, remove_worktree_path (lumv_fs_real (), wt ().c_str (), "kept", 040000, 0));
    EXPECT_TRUE (exists (wt () + "/kept/new.txt"));
    EXPECT_TRUE (log.contains ("Failed to remove dir " + wt () + "/kept"));

    // An ignored name on a folder is not a file to delete.
    m_dir.write ("wt/sub-ignored/x.sbak/inner.txt", "x");
    // x.sbak is a folder, so its contents keep sub-ignored from being removed, and the call
    // returns -1.
    EXPECT_EQ (-1,
               remove_worktree_path (lumv_fs_real (), wt ().c_str (), "sub-ignored", 040000, 0));
    EXPECT_TRUE (exists (wt () + "/sub-ignored/x.sbak/inner.txt"));

    ASSERT_EQ (0, mkdir ((wt () + "/empty").c_str (), 0755));
    EXPECT_EQ (0, remove_worktree_path (lumv_fs_real (), wt ().c_str (), "empty", 040000, 0));
    EXPECT_FALSE (exists (wt () + "/empty"));
    // A folder that never existed counts as removed.
    EXPECT_EQ (0, remove_worktree_path (lumv_fs_real (), wt ().c_str (), "never-there", 040000, 0));
    // A file where the folder was is not the folder.
    m_dir.write ("wt/now-a-file", "x");
    // The call returns 0 but leaves the file, so removing a folder never deletes a file of the
    // same name.
    EXPECT_EQ (0, remove_worktree_path (lumv_fs_real (), wt ().c_str (), "now-a-file", 040000, 0));
    EXPECT_TRUE (exists (wt () + "/now-a-file"));
}

TEST_F (WtFileopsTest, HeldByAnotherProgram)
{
    m_dir.write ("wt/d/e/held.txt", "x");
    m_dir.write ("wt/d/free.txt", "x");
    // Nothing else has these files open.
    EXPECT_FALSE (worktree_file_locked_by_app (m_fs, "d/free.txt", wt ().c_str (), FALSE));
    EXPECT_FALSE (worktree_dir_locked_by_app (m_fs, "d", wt ().c_str ()));

    // The layer's answer for one file decides for the file and every
    // folder above it.
    LumvFsFault held = {LUMV_FS_OP_HELD, "*/d/e/held.txt", 1, -1, 0, 0};
    lumv_fs_fault_add (m_fs, &held);
    EXPECT_TRUE (worktree_file_locked_by_app (m_fs, "d/e/held.txt", wt ().c_str (), FALSE));
    EXPECT_TRUE (worktree_file_locked_by_app (m_fs, "d/e/held.txt", wt ().c_str (), TRUE));
    // The rule covers one path only. A sibling file stays free, and a missing file is not held.
    EXPECT_FALSE (worktree_file_locked_by_app (m_fs, "d/free.txt", wt ().c_str (), FALSE));
    EXPECT_FALSE (worktree_file_locked_by_app (m_fs, "d/missing.txt", wt ().c_str (), FALSE));
    EXPECT_TRUE (worktree_dir_locked_by_app (m_fs, "d", wt ().c_str ()));
    // An empty name stands for the worktree root, which contains d/e/held.txt.
    EXPECT_TRUE (worktree_dir_locked_by_app (m_fs, "", wt ().c_str ()));
    lumv_fs_fault_clear (m_fs);
    // Once the rule is cleared, the same folder is free again.
    EXPECT_FALSE (worktree_dir_locked_by_app (m_fs, "d", wt ().c_str ()));

    LogCapture log;
    // A missing folder counts as not held, but the failed attempt to open it is logged.
    EXPECT_FALSE (worktree_dir_locked_by_app (m_fs, "no-such-dir", wt ().c_str ()));
    EXPECT_TRUE (log.contains ("FindFirstFile failed"));
}

// The real layer's answer: another process that holds a file open, for
// writing or only for reading, holds it until it closes it.
TEST_F (WtFileopsTest, FileOpenInAnotherProcessIsHeld)
{
    m_dir.write ("wt/doc.txt", "x");
    m_dir.write ("wt/sub/read.txt", "x");
    LumvFs *real = lumv_fs_real ();
    EXPECT_FALSE (worktree_file_locked_by_app (real, "doc.txt", wt ().c_str (), FALSE));
    // The daemon's own descriptors are no other program's.
    for (const char *mode : {">>", "<"}) {
        // ">>" holds doc.txt open for appending; "<" holds sub/read.txt open only for reading, one
        // level down.
        const char *rel = mode[0] == '>' ? "doc.txt" : "sub/read.txt";
        // The holder keeps the file open in another process until stop () is called.
        tvtest::HoldingProcess holder (wt () + "/" + rel, mode);
        ASSERT_TRUE (holder.started ());
        EXPECT_TRUE (worktree_file_locked_by_app (real, rel, wt ().c_str (), FALSE)) << mode;
        // The root counts as held because of a file below it, in sub/ for the read case.
        EXPECT_TRUE (worktree_dir_locked_by_app (real, "", wt ().c_str ())) << mode;
        holder.stop ();
        // After stop () the file is closed, so it is free again.
        EXPECT_FALSE (worktree_file_locked_by_app (real, rel, wt ().c_str (), FALSE)) << mode;
    }
}

TEST (WtChunkSize, BySize)
{
    // GiB is 64-bit so that products such as 8 * GiB do not overflow int. MiB fits in int.
    const gint64 GiB = (gint64)1 << 30, MiB = 1 << 20;
    struct {
        gint64 size;
        guint32 chunk;
    } cases[] = {
        {0, MiB},           {2 * GiB - 1, MiB},     {2 * GiB, 2 * MiB}, {4 * GiB - 1, 2 * MiB},
        {4 * GiB, 4 * MiB}, {8 * GiB - 1, 4 * MiB}, {8 * GiB, 8 * MiB}, {100 * GiB, 8 * MiB},
    };
    // Each boundary is checked on both sides: under 2 GiB gives 1 MiB, [2, 4) GiB gives 2 MiB, [4,
    // 8) GiB gives 4 MiB, and 8 GiB and up stays at 8 MiB.
    for (auto &c : cases)
        EXPECT_EQ (c.chunk, calculate_chunk_size (c.size)) << c.size;
}

// An index of two entries, for the shadow write.
void fill_index (IndexState *is, const char *name)
{
    memset (is, 0, sizeof (*is));
    // A missing index file reads as 0 and leaves an empty index to add to. An existing file reads
    // as 1, as checked further down.
    ASSERT_EQ (0, index_read_from_file (is, "/nonexistent/index", 1));
    CacheEntry *ce = cache_entry_new (name);
    ce->ce_mode = 0100644;
    ce->ce_ctime_sec = 1;
    ce->ce_mtime_sec = 2;
    ce->modifier = g_strdup ("me@example.com");
    ASSERT_EQ (0, index_add_cache_entry (is, ce, INDEX_ADD_OK_TO_ADD));
}

TEST_F (WtFileopsTest, ShadowWriteSurvivesACrashBeforeTheRename)
{
    const std::string index_path = m_dir.join ("index-file");
    IndexState is;
    fill_index (&is, "old.txt");
    // After a successful save, the ".shadow" file is gone, renamed over the index.
    ASSERT_EQ (0, write_index_via_shadow (lumv_fs_real (), &is, index_path.c_str ()));
    discard_index (&is);
    const std::string before = m_dir.read ("index-file");
    ASSERT_FALSE (before.empty ());
    EXPECT_FALSE (exists (index_path + ".shadow"));

    // A power cut after the shadow is written and flushed, before its
    // rename: the rename and the clean-up that would follow never happen.
    fill_index (&is, "new-and-longer-name.txt");
    // Only paths ending in ".shadow" fail, and only on rename or unlink. Writing and flushing the
    // shadow still succeed, so the shadow stays on disk as it would after a crash.
    lumv_fs_fault_fail (m_fs, LUMV_FS_OP_RENAME | LUMV_FS_OP_UNLINK, "*.shadow", 1, -1, EIO);
    EXPECT_EQ (-1, write_index_via_shadow (m_fs, &is, index_path.c_str ()));
    lumv_fs_fault_clear (m_fs);

    // The failed save leaves the old index bytes exactly as they were.
    EXPECT_EQ (before, m_dir.read ("index-file"));
    EXPECT_TRUE (exists (index_path + ".shadow"));
    IndexState check;
    memset (&check, 0, sizeof (check));
    // 1 means the file was read, and its first entry is still the old name.
    ASSERT_EQ (1, index_read_from_file (&check, index_path.c_str (), 1));
    EXPECT_STREQ ("old.txt", check.entries[0]->name);
    discard_index (&check);

    // The next save truncates the stale shadow and replaces the index.
    ASSERT_EQ (0, write_index_via_shadow (lumv_fs_real (), &is, index_path.c_str ()));
    // The new name is longer than the old one, so reading it back whole shows the stale shadow was
    // fully replaced.
    EXPECT_FALSE (exists (index_path + ".shadow"));
    ASSERT_EQ (1, index_read_from_file (&check, index_path.c_str (), 1));
    EXPECT_STREQ ("new-and-longer-name.txt", check.entries[0]->name);
    discard_index (&check);
    discard_index (&is);
}

TEST_F (WtFileopsTest, ShadowWriteFailuresKeepTheIndex)
{
    LogCapture log;
    const std::string index_path = m_dir.join ("index-file");
    IndexState is;
    fill_index (&is, "a.txt");
    ASSERT_EQ (0, write_index_via_shadow (lumv_fs_real (), &is, index_path.c_str ()));
    const std::string before = m_dir.read ("index-file");

    // The shadow cannot be created: a folder holds its name.
    ASSERT_EQ (0, mkdir ((index_path + ".shadow").c_str (), 0755));
    // Opening the shadow fails because its name is a folder; -1 is returned, the failure is
    // logged, and the index is unchanged.
    EXPECT_EQ (-1, write_index_via_shadow (lumv_fs_real (), &is, index_path.c_str ()));
    EXPECT_TRUE (log.contains ("Failed to open shadow index"));
    EXPECT_EQ (before, m_dir.read ("index-file"));
    // The folder is removed so the shadow name is free for later saves.
    ASSERT_EQ (0, rmdir ((index_path + ".shadow").c_str ()));

    // The rename fails: the index path is a non-empty folder.
    const std::string dir_path = m_dir.join ("index-dir");
    m_dir.write ("index-dir/x", "x");
    // The shadow can be written, but renaming it onto a non-empty folder fails, and the errno is
    // logged.
    EXPECT_EQ (-1, write_index_via_shadow (lumv_fs_real (), &is, dir_path.c_str ()));
    EXPECT_TRUE (log.contains ("Failed to update index errno="));
    // After a failed rename, the shadow is deleted rather than left behind.
    EXPECT_FALSE (exists (dir_path + ".shadow"));
    discard_index (&is);
}

} // namespace

namespace {

// The version-1 file id of `path` cut with the given sizes.
std::string id_with_sizes (const std::string &path, guint32 avg, guint32 min, guint32 max)
{
    CDCFileDescriptor cdc;
    // Zeroing leaves every field not set below at zero or null.
    memset (&cdc, 0, sizeof (cdc));
    cdc.block_sz = avg;
    cdc.block_min_sz = min;
    cdc.block_max_sz = max;
    cdc.block_writer = write_chunk;
    cdc.version = 1;
    EXPECT_EQ (0, filename_chunk_cdc (path.c_str (), &cdc, NULL, FALSE));
    unsigned char id[20];
    // The 20-byte id is computed from the chunk hashes in cdc.blk_sha1s, which is freed right
    // after.
    calculate_file_id_from_cdc (1, &cdc, id);
    g_free (cdc.blk_sha1s);
    return std::string ((const char *)id, 20);
}

TEST_F (WtFileopsTest, CompareFileWithId)
{
    cdc_init ();
    const std::string path = m_dir.join ("big.bin");
    // 3 MiB + 17 bytes is larger than the 1 MiB average of the sizes below but smaller than the 6
    // MiB minimum of the 8 MiB sizes.
    std::string content (3 * 1024 * 1024 + 17, '\0');
    guint32 x = 12345;
    // A recurrence with a fixed seed fills the bytes, so every run produces the same content and
    // the same chunk cuts.
    for (char &c : content) {
        x = x * 1103515245 + 12345;
        c = (char)(x >> 16);
    }
    m_dir.write ("big.bin", content);
    LumvStat st;
    ASSERT_EQ (0, lumv_stat (path.c_str (), &st));

    // Cut by another client with 1 MiB chunks: the default sizes here give
    // another id, the second attempt finds it.
    std::string other = id_with_sizes (path, 1 << 20, 1 << 18, 1 << 22);
    // The two sets of sizes give different ids, so the compare below cannot match by chance.
    ASSERT_NE (other, id_with_sizes (path, 8 << 20, 6 << 20, 10 << 20));
    // 0 means the file matches the id, here the id made with 1 MiB chunks.
    EXPECT_EQ (0, compare_file_with_id (lumv_fs_real (), path.c_str (), &st,
                                        (const unsigned char *)other.data (), NULL, 1));
    std::string mine = id_with_sizes (path, 8 << 20, 6 << 20, 10 << 20);
    EXPECT_EQ (0, compare_file_with_id (lumv_fs_real (), path.c_str (), &st,
                                        (const unsigned char *)mine.data (), NULL, 1));

    // The size is unchanged, so only reading the content reveals the flipped bit.
    content[1000] ^= 1;
    m_dir.write ("big.bin", content);
    EXPECT_NE (0, compare_file_with_id (lumv_fs_real (), path.c_str (), &st,
                                        (const unsigned char *)other.data (), NULL, 1));

    // An empty file is the all-zero id, without reading anything.
    const unsigned char zero[20] = {0};
    // With the size set to 0, the answer comes from the size alone, so even a path that does not
    // exist compares equal to the all-zero id.
    LumvStat empty = st;
    empty.st_size = 0;
    EXPECT_EQ (0, compare_file_with_id (lumv_fs_real (), "/nonexistent", &empty, zero, NULL, 1));
    EXPECT_NE (0, compare_file_with_id (lumv_fs_real (), "/nonexistent", &empty,
                                        (const unsigned char *)other.data (), NULL, 1));

    LogCapture log;
    // With a nonzero size, the missing path must be chunked; that fails, returning -1 and logging
    // the failure.
    EXPECT_EQ (-1, compare_file_with_id (lumv_fs_real (), "/nonexistent", &st, zero, NULL, 1));
    EXPECT_TRUE (log.contains ("Failed to chunk file.\n"));
}

// One rule gives the chunk sizes of a configured block size, and indexing
// and comparing both follow it: a file indexed with a block size compares
// equal to its id under the same block size. A compare that picked other
// sizes would miss the id (1 KiB: many small chunks) or fail outright (a
// maximum chunk beyond the chunker's limit above 256 MiB).
TEST_F (WtFileopsTest, ChunkSizesFromBlockSizeForIndexingAndComparing)
{
    // Each row gives the block size set in the configuration and the chunk sizes
    // cdc_set_block_size must derive from it. Under 1 KiB, the defaults of 8/6/10 MiB apply.
    // Otherwise the sizes are the average, half of it and double it (8 MiB gives 4 and 16 MiB),
    // with the average capped at 256 MiB (1 GiB gives 256/128/512 MiB).
    struct Row {
        const char *name;
        int block_size;
        guint32 avg, min, max;
        bool several_blocks; // the 64 KiB file is cut at all
    } rows[] = {
        {"unset", 0, 8 << 20, 6 << 20, 10 << 20, false},
        {"below 1 KiB", 1023, 8 << 20, 6 << 20, 10 << 20, false},
        {"1 KiB", 1024, 1024, 512, 2048, true},
        {"8 MiB", 8 << 20, 8 << 20, 4 << 20, 16 << 20, false},
        {"above 256 MiB", 1 << 30, 1 << 28, 1 << 27, 1 << 29, false},
    };

    cdc_init ();
    std::string data = m_dir.join ("data");
    ASSERT_EQ (0, mkdir_with_parents ((data + "/tmpfiles").c_str ()));
    LumvBlockManager *blocks = lumv_block_manager_new (lumv_fs_real (), data.c_str (), nullptr);
    LumvFSManager *fs = lumv_fs_manager_new (lumv_fs_real (), data.c_str ());
    ASSERT_TRUE (blocks && fs);
    // The file-system manager writes blocks through this block manager.
    fs->block_mgr = blocks;
    LumivarSession *session = LUMIVAR_SESSION (g_object_new (LUMIVAR_TYPE_SESSION, nullptr));
    session->fs_mgr = fs;
    // The global session is swapped for one that points at this manager, so code that reads lumv
    // finds it. The original is restored at the end.
    LumivarSession *saved = lumv;
    lumv = session;

    // 64 KiB is below every minimum except the 512-byte one of the 1 KiB row, so only that row
    // cuts the file into more than one block.
    std::string content (64 * 1024, '\0');
    guint32 x = 777;
    for (char &c : content) {
        x = x * 1103515245 + 12345;
        c = (char)(x >> 16);
    }
    m_dir.write ("file.bin", content);
    const std::string path = m_dir.join ("file.bin");
    LumvStat st;
    ASSERT_EQ (0, lumv_stat (path.c_str (), &st));
    const char *repo = "0b6a9d3e-5f41-4c2a-9e77-1d2c3b4a5f60";

    for (const Row &r : rows) {
        SCOPED_TRACE (r.name);
        CDCFileDescriptor cdc = {};
        cdc_set_block_size (&cdc, r.block_size);
        EXPECT_EQ (r.avg, cdc.block_sz);
        EXPECT_EQ (r.min, cdc.block_min_sz);
        EXPECT_EQ (r.max, cdc.block_max_sz);

        // The manager is given the same block size, so indexing follows the same rule checked
        // above.
        fs->block_size = r.block_size;
        unsigned char id[20];
        gint64 size = 0;
        ASSERT_EQ (0, lumv_fs_manager_index_blocks (fs, repo, 1, path.c_str (), id, &size, nullptr,
                                                    TRUE, TRUE, nullptr));
        char hex[41];
        // 20 bytes become 40 hex characters plus a NUL, the form used to look up the file.
        rawdata_to_hex (id, hex, 20);
        LumvFile *file = lumv_fs_manager_get_file (fs, repo, 1, hex);
        ASSERT_NE (nullptr, file);
        EXPECT_EQ (r.several_blocks, file->n_blocks > 1);
        // The last block is skipped because it may be shorter than the minimum.
        for (guint32 i = 0; i + 1 < file->n_blocks; i++) {
            BlockMetadata *md = lumv_block_manager_stat_block (blocks, repo, 1, file->blk_sha1s[i]);
            ASSERT_NE (nullptr, md);
            EXPECT_GE ((guint32)md->size, r.min);
            EXPECT_LE ((guint32)md->size, r.max);
            g_free (md);
        }
        lumv_file_unref (file);

        // No block size is passed here, yet the id must still match the one just indexed with
        // r.block_size.
        EXPECT_EQ (0, compare_file_with_id (lumv_fs_real (), path.c_str (), &st, id, nullptr, 1));
    }

    // The global is restored before the session is released, so it never points at a freed object.
    lumv = saved;
    g_object_unref (session);
    lumv_fs_manager_free (fs);
    lumv_block_manager_free (blocks);
}

} // namespace
