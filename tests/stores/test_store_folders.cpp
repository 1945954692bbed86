// The folders of the block and object stores: made when the first file
// that needs them is moved into place, never looked up before each file.
#include <gtest/gtest.h>

#include <errno.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "block-mgr.h"
#include "fs-layer.h"
#include "obj-store.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

const char *kStore = "5b0f6f4e-2d2a-4c1b-9a63-0c7e3f1d2b8a";

// Two ids in the same two-digit folder; the stores do not check that an
// id is the hash of the bytes.
const std::string kFirst = "ab" + std::string (38, '1');
const std::string kSecond = "ab" + std::string (38, '2');

struct Stores {
    LumvBlockManager *blocks;
    LumvObjStore *objects;
};

struct Kind {
    const char *name;
    const char *folder; // below the data folder
    std::function<int (Stores &, const std::string &id)> write;
};

int write_block (Stores &s, const std::string &id)
{
    BlockHandle *h = lumv_block_manager_open_block (s.blocks, kStore, 1, id.c_str (), BLOCK_WRITE);
    if (!h)
        return -1;
    int rc = lumv_block_manager_write_block (s.blocks, h, "bytes", 5) == 5 &&
                     lumv_block_manager_close_block (s.blocks, h) == 0 &&
                     lumv_block_manager_commit_block (s.blocks, h) == 0
                 ? 0
                 : -1;
    int err = errno;
    lumv_block_manager_block_handle_free (s.blocks, h);
    errno = err;
    return rc;
}

int write_object (Stores &s, const std::string &id)
{
    return lumv_obj_store_write_obj (s.objects, kStore, 1, id.c_str (), "bytes", 5, FALSE);
}

const Kind kKinds[] = {
    {"block", "storage/blocks", write_block},
    {"object", "storage/fs", write_object},
};

class StoreFolders : public ::testing::Test {
protected:
    /* Stores over `fs`, which the fixture frees after them. */
    void open_stores (LumvFs *fs)
    {
        layer = fs;
        s.blocks = lumv_block_manager_new (fs, dir.path ().c_str (), nullptr);
        s.objects = lumv_obj_store_new (fs, dir.path ().c_str (), "fs");
        ASSERT_NE (s.blocks, nullptr);
        ASSERT_NE (s.objects, nullptr);
    }
    void TearDown () override
    {
        lumv_block_manager_free (s.blocks);
        lumv_obj_store_free (s.objects);
        lumv_fs_free (layer);
    }

    std::string file (const Kind &k, const std::string &id)
    {
        return dir.join (std::string (k.folder) + "/" + kStore + "/" + id.substr (0, 2) + "/" +
                         id.substr (2));
    }

    tvtest::TempDir dir;
    LumvFs *layer = nullptr;
    Stores s = {nullptr, nullptr};
};

/* The operations of the recorded calls, in order. */
std::vector<unsigned> ops_of (LumvFs *rec)
{
    std::vector<unsigned> out;
    GPtrArray *calls = lumv_fs_recording_calls (rec);
    for (guint i = 0; i < calls->len; i++)
        out.push_back (((LumvFsCall *)calls->pdata[i])->op);
    g_ptr_array_set_free_func (calls, (GDestroyNotify)lumv_fs_call_free);
    g_ptr_array_free (calls, TRUE);
    return out;
}

TEST_F (StoreFolders, MadeWithTheFirstFileAndNotLookedUpAgain)
{
    LumvFs *rec = lumv_fs_recording_new (lumv_fs_real (), FALSE);
    open_stores (rec);
    for (const Kind &k : kKinds) {
        SCOPED_TRACE (k.name);
        lumv_fs_recording_clear (rec);
        ASSERT_EQ (k.write (s, kFirst), 0);
        EXPECT_TRUE (fs::exists (file (k, kFirst)));
        std::vector<unsigned> first = ops_of (rec);
        EXPECT_NE (std::count (first.begin (), first.end (), LUMV_FS_OP_MKDIR), 0);

        // The folder is there: nothing but the temporary file and its move.
        lumv_fs_recording_clear (rec);
        ASSERT_EQ (k.write (s, kSecond), 0);
        EXPECT_TRUE (fs::exists (file (k, kSecond)));
        for (unsigned op : ops_of (rec)) {
            EXPECT_NE (op, LUMV_FS_OP_STAT);
            EXPECT_NE (op, LUMV_FS_OP_MKDIR);
        }

        // A store whose folder went meanwhile gets it again.
        fs::remove_all (dir.join (std::string (k.folder) + "/" + kStore));
        ASSERT_EQ (k.write (s, kSecond), 0);
        EXPECT_TRUE (fs::exists (file (k, kSecond)));
    }
    EXPECT_TRUE (fs::is_empty (dir.join ("tmpfiles")));
}

/* A folder that cannot be made, or a move that fails for another reason
 * than a missing folder, fails the write with that error and leaves no
 * file behind. */
TEST_F (StoreFolders, FailuresOtherThanAMissingFolderFailTheWrite)
{
    struct Case {
        const char *name;
        unsigned ops;
        int err;
    } cases[] = {
        {"folder cannot be made", LUMV_FS_OP_MKDIR, EACCES},
        {"disk fails at the move", LUMV_FS_OP_RENAME, EIO},
        {"disk full at the move", LUMV_FS_OP_RENAME, ENOSPC},
    };
    LumvFs *faults = lumv_fs_fault_new (lumv_fs_real ());
    open_stores (faults);
    for (const Case &c : cases) {
        for (const Kind &k : kKinds) {
            SCOPED_TRACE (std::string (c.name) + ", " + k.name);
            lumv_fs_fault_fail (faults, c.ops, nullptr, 1, -1, c.err);
            errno = 0;
            EXPECT_EQ (k.write (s, kFirst), -1);
            EXPECT_EQ (errno, c.err);
            lumv_fs_fault_clear (faults);
            EXPECT_FALSE (fs::exists (file (k, kFirst)));
            EXPECT_TRUE (fs::is_empty (dir.join ("tmpfiles")));
        }
    }
    // Once the disk is well again the same writes succeed.
    for (const Kind &k : kKinds)
        EXPECT_EQ (k.write (s, kFirst), 0) << k.name;
}

} // namespace
