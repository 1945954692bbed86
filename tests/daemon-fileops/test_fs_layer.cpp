// The file-system layer's test layers: which calls the fault layer fails,
// and what the recording layer notes.
#include "fileops.h"
#include "fs-layer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

class FsLayer : public ::testing::Test {
protected:
    void TearDown () override { lumv_fs_free (fs); }
    std::string p (const std::string &rel) const { return dir.join (rel); }
    tvtest::TempDir dir;
    // Set in the member initialiser, so each test starts with a new fault layer over the real file
    // system.
    LumvFs *fs = lumv_fs_fault_new (lumv_fs_real ());
};

// One write of a byte to each file in turn; the errno of each (0 when it
// passed).
std::vector<int> write_each (LumvFs *fs, const std::vector<std::string> &paths)
{
    std::vector<int> out;
    for (const std::string &path : paths) {
        int fd = lumv_fs_open_file (fs, path.c_str (), O_WRONLY);
        if (fd < 0) {
            // -1 marks a file that could not be opened, a value no errno can take.
            out.push_back (-1);
            continue;
        }
        // errno is cleared so that a passing write records 0 and a failing one records its own
        // errno.
        errno = 0;
        out.push_back (fs->write (fs, fd, "x", 1) == 1 ? 0 : errno);
        lumv_fs_close (fs, fd);
    }
    return out;
}

TEST_F (FsLayer, FaultRulesFailTheCallsTheyName)
{
    for (const char *name : {"a", "b", "c"})
        dir.write (name, "");
    const std::vector<std::string> abcb = {p ("a"), p ("b"), p ("c"), p ("b"), p ("b")};
    struct Case {
        const char *what;
        LumvFsFault rule;
        std::vector<int> errs;
    } cases[] = {
        {"the first call", {LUMV_FS_OP_WRITE, nullptr, 1, 1, ENOSPC, 0}, {ENOSPC, 0, 0, 0, 0}},
        {"from the third on", {LUMV_FS_OP_WRITE, nullptr, 3, -1, EIO, 0}, {0, 0, EIO, EIO, EIO}},
        {"two from the second",
         {LUMV_FS_OP_WRITE, nullptr, 2, 2, EROFS, 0},
         {0, EROFS, EROFS, 0, 0}},
        {"the second call on b", {LUMV_FS_OP_WRITE, "*/b", 2, 1, EACCES, 0}, {0, 0, 0, EACCES, 0}},
        {"every call on b", {0, "*/b", 1, -1, EIO, 0}, {0, -1, 0, -1, -1}},
        {"another operation", {LUMV_FS_OP_READ, nullptr, 1, -1, EIO, 0}, {0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        // Rules are cleared before each case, so only that case's rule counts calls.
        lumv_fs_fault_clear (fs);
        lumv_fs_fault_add (fs, &c.rule);
        EXPECT_EQ (write_each (fs, abcb), c.errs) << c.what;
    }
    lumv_fs_fault_clear (fs);
    EXPECT_EQ (write_each (fs, abcb), std::vector<int> (5, 0)) << "lifted";
}

// The write rule fails the creation of new1 and leaves no file behind. Its count of one is then
// spent, so new2 is created, and hits reports one failed call.
TEST_F (FsLayer, CreatingAFileCountsAsAWrite)
{
    lumv_fs_fault_fail (fs, LUMV_FS_OP_WRITE, "*/new*", 1, 1, ENOSPC);
    EXPECT_EQ (lumv_fs_create_file (fs, p ("new1").c_str (), O_WRONLY), -1);
    EXPECT_EQ (errno, ENOSPC);
    EXPECT_FALSE (lumv_file_exists (p ("new1").c_str ()));
    int fd = lumv_fs_create_file (fs, p ("new2").c_str (), O_WRONLY);
    EXPECT_GE (fd, 0);
    lumv_fs_close (fs, fd);
    EXPECT_EQ (lumv_fs_fault_hits (fs), 1);
}

TEST_F (FsLayer, ListingsAndHeldFiles)
{
    for (const char *name : {"d/1", "d/2", "d/3"})
        dir.write (name, "");
    std::vector<std::string> seen;
    auto collect = [] (const char *name, int, void *data) -> gboolean {
        static_cast<std::vector<std::string> *> (data)->push_back (name);
        return TRUE;
    };
    // Opened through the layer's own open with O_DIRECTORY, so that list reads from this
    // descriptor.
    int fd = fs->open (fs, AT_FDCWD, p ("d").c_str (), O_RDONLY | O_DIRECTORY, 0);
    ASSERT_GE (fd, 0);
    // A listing that breaks off after one entry.
    LumvFsFault cut = {LUMV_FS_OP_LIST, "*/d", 1, 1, EIO, 1};
    lumv_fs_fault_add (fs, &cut);
    EXPECT_EQ (fs->list (fs, fd, collect, &seen), -1);
    EXPECT_EQ (errno, EIO);
    EXPECT_EQ (seen.size (), 1u);
    seen.clear ();
    // The rule's single failure is spent, so listing the same descriptor again gives all three
    // entries.
    EXPECT_EQ (fs->list (fs, fd, collect, &seen), 0);
    EXPECT_EQ (seen.size (), 3u);
    lumv_fs_close (fs, fd);

    // "Held by another program" for the files a rule names; no call fails.
    LumvFsFault held = {LUMV_FS_OP_HELD, "*/d/2", 1, -1, 0, 0};
    lumv_fs_fault_add (fs, &held);
    EXPECT_TRUE (lumv_fs_held_by_other (fs, p ("d/2").c_str ()));
    EXPECT_FALSE (lumv_fs_held_by_other (fs, p ("d/1").c_str ()));
    EXPECT_FALSE (lumv_fs_held_by_other (lumv_fs_real (), p ("d/2").c_str ()));
}

TEST_F (FsLayer, RecordingNotesCallsWithTheirPaths)
{
    LumvFs *rec = lumv_fs_recording_new (lumv_fs_real (), TRUE);
    int fd = lumv_fs_create_file (rec, p ("f").c_str (), O_WRONLY);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (lumv_fs_writen (rec, fd, "abc", 3), 3);
    ASSERT_EQ (lumv_fs_writen (rec, fd, "de", 2), 2);
    lumv_fs_close (rec, fd);
    ASSERT_EQ (lumv_fs_rename (rec, p ("f").c_str (), p ("g").c_str ()), 0);
    EXPECT_EQ (lumv_fs_unlink (rec, p ("missing").c_str ()), -1);

    GPtrArray *calls = lumv_fs_recording_calls (rec);
    std::vector<std::string> seen;
    for (guint i = 0; i < calls->len; i++) {
        LumvFsCall *c = (LumvFsCall *)calls->pdata[i];
        if (c->op == LUMV_FS_OP_WRITE) {
            std::string data ((const char *)g_bytes_get_data (c->data, nullptr),
                              g_bytes_get_size (c->data));
            // Writes are shown with their file offset, so de starts at 3 after abc.
            seen.push_back ("write " + std::to_string (c->offset) + " " + data);
        } else if (c->op == LUMV_FS_OP_RENAME) {
            seen.push_back (std::string ("rename ") + c->path + " " + c->path2);
        } else if (c->op == LUMV_FS_OP_UNLINK) {
            // The failed unlink is kept with its errno.
            seen.push_back (std::string ("unlink ") + strerror (c->err));
        }
    }
    std::vector<std::string> want = {"write 0 abc", "write 3 de",
                                     "rename " + p ("f") + " " + p ("g"),
                                     std::string ("unlink ") + strerror (ENOENT)};
    EXPECT_EQ (seen, want);
    // Each entry in the returned array is freed with lumv_fs_call_free when the array is freed.
    g_ptr_array_set_free_func (calls, (GDestroyNotify)lumv_fs_call_free);
    g_ptr_array_free (calls, TRUE);
    lumv_fs_free (rec);
}

// One million bytes written in a single writen call reach the layer as several writes of at most
// 128 KiB. Each write starts at the offset where the last one ended, and together they join into
// the original data. The file on disk matches as well.
TEST_F (FsLayer, LargeWritesReachTheLayerInPiecesThatJoinUpWhole)
{
    std::string big (1000 * 1000, '\0');
    // The pattern shifts within and across 4096-byte blocks, so a piece that is out of place or
    // repeated would not match.
    for (size_t i = 0; i < big.size (); i++)
        big[i] = (char)(i * 7 + i / 4096);
    LumvFs *rec = lumv_fs_recording_new (lumv_fs_real (), TRUE);
    int fd = lumv_fs_create_file (rec, p ("big").c_str (), O_WRONLY);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (lumv_fs_writen (rec, fd, big.data (), big.size ()), (gssize)big.size ());
    lumv_fs_close (rec, fd);

    GPtrArray *calls = lumv_fs_recording_calls (rec);
    std::string joined;
    for (guint i = 0; i < calls->len; i++) {
        LumvFsCall *c = (LumvFsCall *)calls->pdata[i];
        if (c->op != LUMV_FS_OP_WRITE)
            continue;
        EXPECT_EQ (c->offset, (gint64)joined.size ());
        EXPECT_LE (g_bytes_get_size (c->data), (gsize)128 * 1024);
        joined.append ((const char *)g_bytes_get_data (c->data, nullptr),
                       g_bytes_get_size (c->data));
    }
    EXPECT_TRUE (joined == big);
    gsize len = 0;
    // Read back through the real layer with the expected size as the limit.
    char *on_disk = lumv_fs_read_file (lumv_fs_real (), p ("big").c_str (), big.size (), &len);
    ASSERT_NE (on_disk, nullptr);
    EXPECT_TRUE (std::string (on_disk, len) == big);
    g_free (on_disk);
    g_ptr_array_set_free_func (calls, (GDestroyNotify)lumv_fs_call_free);
    g_ptr_array_free (calls, TRUE);
    lumv_fs_free (rec);
}

} // namespace
