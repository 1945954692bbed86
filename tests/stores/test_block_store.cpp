// The block store: the manager over the file-system backend, and a
// counting backend that shows which calls reach the backend at all.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "block-mgr.h"
#include "fs-layer.h"
#include "held_deletions.h"
#include "utils.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Both store ids are in UUID form because the manager refuses any store id that is not, as
// BadIdsNeverReachTheBackend and RemoveStore check.
const char *kStore = "5b0f6f4e-2d2a-4c1b-9a63-0c7e3f1d2b8a";
const char *kOtherStore = "e4a1c2d3-b5f6-4789-8abc-def012345678";

// Hex SHA-1 of data, the id a block with this content must have; the checksum string glib returns
// is copied and then freed.
std::string sha1_hex (const std::string &data)
{
    char *hex =
        g_compute_checksum_for_data (G_CHECKSUM_SHA1, (const guchar *)data.data (), data.size ());
    std::string s = hex;
    g_free (hex);
    return s;
}

// Forwards to the file-system backend and counts every call that reaches it.
struct CountingBackend {
    // parent must stay the first member: counting() casts a BlockBackend pointer to it back to the
    // whole CountingBackend.
    BlockBackend parent;
    BlockBackend *inner;
    // Raised by each forwarded slot; destroy does not count, so the tally covers only the store
    // operations.
    int calls;
};

// Valid only for backends made by counting_backend_new, where parent sits at offset zero.
CountingBackend *counting (BlockBackend *b)
{
    return reinterpret_cast<CountingBackend *> (b);
}

BlockBackend *counting_backend_new (BlockBackend *inner)
{
    // g_new0 zeroes the struct, so calls starts at 0.
    CountingBackend *cb = g_new0 (CountingBackend, 1);
    cb->inner = inner;
    BlockBackend *b = &cb->parent;
// Each slot becomes a captureless generic lambda; having no captures, it converts to the slot's
// function pointer type, its parameter pack deduced from that type, and it counts the call before
// passing the same arguments to the same slot of inner.
#define FORWARD(slot)                                                                              \
    b->slot = [] (BlockBackend *self, auto... args) {                                              \
        counting (self)->calls++;                                                                  \
        BlockBackend *in = counting (self)->inner;                                                 \
        return in->slot (in, args...);                                                             \
    }
    FORWARD (open_block);
    FORWARD (read_block);
    FORWARD (write_block);
    FORWARD (commit_block);
    FORWARD (close_block);
    FORWARD (exists);
    FORWARD (remove_block);
    FORWARD (stat_block);
    FORWARD (stat_block_by_handle);
    FORWARD (block_handle_free);
    FORWARD (foreach_block);
    FORWARD (copy);
    FORWARD (remove_store);
    FORWARD (retire_store);
    FORWARD (wait_retired);
    FORWARD (rewind_block);
#undef FORWARD
    // Destroys the inner backend first and then frees the wrapper that held the pointer to it.
    b->destroy = [] (BlockBackend *self) {
        BlockBackend *in = counting (self)->inner;
        in->destroy (in);
        g_free (counting (self));
    };
    return b;
}

class BlockStore : public ::testing::Test {
protected:
    void SetUp () override
    {
        // layer is read here, not when the object is built, so a subclass that swaps layer in its
        // constructor, as BlockStoreRetire does, gets its backend over that layer.
        BlockBackend *fs_bend =
            block_backend_fs_new (layer, dir.path ().c_str (), dir.join ("tmpfiles").c_str ());
        ASSERT_NE (fs_bend, nullptr);
        bend = counting_backend_new (fs_bend);
        mgr = lumv_block_manager_new_with_backend (bend);
    }
    void TearDown () override { lumv_block_manager_free (mgr); }

    int backend_calls () { return counting (bend)->calls; }

    // Blocks sit at storage/blocks/<store>/<first two digits>/<other 38>; an id starting "abcd"
    // lands in ".../ab/cd...".
    std::string block_file (const char *store, const std::string &id)
    {
        return dir.join (std::string ("storage/blocks/") + store + "/" + id.substr (0, 2) + "/" +
                         id.substr (2));
    }

    // Writes `data` as a block and returns its id.
    std::string put (const std::string &data, const char *store = kStore)
    {
        std::string id = sha1_hex (data);
        // put runs the write sequence open, write, close, commit, free; version 1 is passed in
        // every call of this file.
        BlockHandle *h = lumv_block_manager_open_block (mgr, store, 1, id.c_str (), BLOCK_WRITE);
        EXPECT_NE (h, nullptr);
        // A failed open is already recorded by EXPECT_NE; returning the id keeps the caller going.
        if (!h)
            return id;
        EXPECT_EQ (lumv_block_manager_write_block (mgr, h, data.data (), (int)data.size ()),
                   (int)data.size ());
        EXPECT_EQ (lumv_block_manager_close_block (mgr, h), 0);
        EXPECT_EQ (lumv_block_manager_commit_block (mgr, h), 0);
        lumv_block_manager_block_handle_free (mgr, h);
        return id;
    }

    // The 7-byte buffer makes most blocks take several reads, so reads that end mid-block are
    // exercised; a block that cannot be opened reads as "(missing)".
    std::string get (const std::string &id)
    {
        BlockHandle *h = lumv_block_manager_open_block (mgr, kStore, 1, id.c_str (), BLOCK_READ);
        if (!h)
            return "(missing)";
        std::string out;
        char buf[7];
        int n;
        while ((n = lumv_block_manager_read_block (mgr, h, buf, sizeof (buf))) > 0)
            out.append (buf, n);
        lumv_block_manager_close_block (mgr, h);
        lumv_block_manager_block_handle_free (mgr, h);
        return out;
    }

    // Writes are staged in tmpfiles; an empty folder means no temporary file is left over.
    bool tmp_empty () { return fs::is_empty (dir.join ("tmpfiles")); }

    tvtest::TempDir dir;
    LumvFs *layer = lumv_fs_real ();
    BlockBackend *bend = nullptr;
    LumvBlockManager *mgr = nullptr;
};

TEST_F (BlockStore, WriteReadStatRemove)
{
    const std::string data = "the quick brown fox jumps over the lazy dog";
    std::string id = put (data);
    // After a committed put nothing remains in tmpfiles.
    EXPECT_TRUE (tmp_empty ());
    // The stored file is read directly: substr strips dir.path() and the following slash to give a
    // path relative to dir, and its content must be exactly the data.
    EXPECT_EQ (dir.read (block_file (kStore, id).substr (dir.path ().size () + 1)), data);
    EXPECT_TRUE (lumv_block_manager_block_exists (mgr, kStore, 1, id.c_str ()));
    EXPECT_EQ (get (id), data);

    BlockMetadata *md = lumv_block_manager_stat_block (mgr, kStore, 1, id.c_str ());
    ASSERT_NE (md, nullptr);
    EXPECT_EQ (md->size, (int)data.size ());
    EXPECT_STREQ (md->id, id.c_str ());
    g_free (md);

    // Reading past the end gives what remains, then 0; rewinding starts over.
    BlockHandle *h = lumv_block_manager_open_block (mgr, kStore, 1, id.c_str (), BLOCK_READ);
    ASSERT_NE (h, nullptr);
    md = lumv_block_manager_stat_block_by_handle (mgr, h);
    ASSERT_NE (md, nullptr);
    EXPECT_EQ (md->size, (int)data.size ());
    g_free (md);
    char buf[100];
    // The data is 43 bytes, so the reads give 40, then 3, then 0.
    EXPECT_EQ (lumv_block_manager_read_block (mgr, h, buf, 40), 40);
    EXPECT_EQ (lumv_block_manager_read_block (mgr, h, buf, 40), (int)data.size () - 40);
    EXPECT_EQ (lumv_block_manager_read_block (mgr, h, buf, 40), 0);
    EXPECT_EQ (lumv_block_manager_rewind_block (mgr, h), 0);
    EXPECT_EQ (lumv_block_manager_read_block (mgr, h, buf, 3), 3);
    EXPECT_EQ (std::string (buf, 3), "the");
    // Only a write handle can be committed.
    EXPECT_EQ (lumv_block_manager_commit_block (mgr, h), -1);
    lumv_block_manager_close_block (mgr, h);
    lumv_block_manager_block_handle_free (mgr, h);

    EXPECT_EQ (lumv_block_manager_remove_block (mgr, kStore, 1, id.c_str ()), 0);
    EXPECT_FALSE (lumv_block_manager_block_exists (mgr, kStore, 1, id.c_str ()));
    // A second remove of the same block fails with -1, and the block can no longer be opened.
    EXPECT_EQ (lumv_block_manager_remove_block (mgr, kStore, 1, id.c_str ()), -1);
    EXPECT_EQ (lumv_block_manager_open_block (mgr, kStore, 1, id.c_str (), BLOCK_READ), nullptr);
}

TEST_F (BlockStore, AbandonedWriteLeavesNothing)
{
    std::string id = sha1_hex ("never committed");
    BlockHandle *h = lumv_block_manager_open_block (mgr, kStore, 1, id.c_str (), BLOCK_WRITE);
    ASSERT_NE (h, nullptr);
    // Opening for write already creates a temporary file; closing and freeing it without a commit
    // removes that file and never creates the store's folder.
    EXPECT_FALSE (tmp_empty ());
    EXPECT_EQ (lumv_block_manager_write_block (mgr, h, "never committed", 15), 15);
    lumv_block_manager_close_block (mgr, h);
    lumv_block_manager_block_handle_free (mgr, h);
    EXPECT_TRUE (tmp_empty ());
    EXPECT_FALSE (lumv_block_manager_block_exists (mgr, kStore, 1, id.c_str ()));
    EXPECT_FALSE (fs::exists (dir.join (std::string ("storage/blocks/") + kStore)));
}

TEST_F (BlockStore, CommitReplacesAnExistingBlock)
{
    std::string id = put ("content");
    fs::path file = block_file (kStore, id);
    // The stored file is cut to 2 bytes; putting the same content again must overwrite it rather
    // than keep it because a file of that name exists.
    fs::resize_file (file, 2); // damaged
    std::string again = put ("content");
    EXPECT_EQ (again, id);
    EXPECT_EQ (get (id), "content");
}

TEST_F (BlockStore, VerifyFindsDamagedAndMissingBlocks)
{
    std::string id = put ("payload of a block");
    gboolean io_error = FALSE;
    EXPECT_TRUE (lumv_block_manager_verify_block (mgr, kStore, 1, id.c_str (), &io_error));
    EXPECT_FALSE (io_error);

    // One character changed at the same length: the file reads fine but its hash no longer matches
    // the id, so verify fails with no I/O error.
    dir.write (block_file (kStore, id).substr (dir.path ().size () + 1), "payload of a blocK");
    EXPECT_FALSE (lumv_block_manager_verify_block (mgr, kStore, 1, id.c_str (), &io_error));
    EXPECT_FALSE (io_error); // readable, but not what the id says

    std::string missing = sha1_hex ("not stored");
    EXPECT_FALSE (lumv_block_manager_verify_block (mgr, kStore, 1, missing.c_str (), &io_error));
    // A block that is missing counts as an I/O error.
    EXPECT_TRUE (io_error);
}

TEST_F (BlockStore, BadIdsNeverReachTheBackend)
{
    const std::string good = sha1_hex ("x");
    struct Case {
        const char *name;
        const char *store;
        std::string block;
    } cases[] = {
        {"39 digits", kStore, good.substr (0, 39)},
        {"41 digits", kStore, good + "0"},
        {"upper case", kStore, std::string (40, 'A')},
        {"path in the id", kStore, "../../../../../../../../../../../../../x"},
        {"store not a UUID", "not-a-uuid", good},
        {"store climbing out", "../x", good},
        {"no store", nullptr, good},
    };
    // Every call must refuse the bad id or store before the backend is reached; after all cases
    // the counter is still zero and no file or folder was made.
    for (const Case &tc : cases) {
        SCOPED_TRACE (tc.name);
        const char *bid = tc.block.c_str ();
        EXPECT_FALSE (lumv_block_manager_block_exists (mgr, tc.store, 1, bid));
        EXPECT_EQ (lumv_block_manager_open_block (mgr, tc.store, 1, bid, BLOCK_READ), nullptr);
        EXPECT_EQ (lumv_block_manager_open_block (mgr, tc.store, 1, bid, BLOCK_WRITE), nullptr);
        EXPECT_EQ (lumv_block_manager_stat_block (mgr, tc.store, 1, bid), nullptr);
        EXPECT_EQ (lumv_block_manager_remove_block (mgr, tc.store, 1, bid), -1);
        EXPECT_EQ (lumv_block_manager_copy_block (mgr, tc.store, 1, kStore, 1, bid), -1);
        gboolean io_error = FALSE;
        EXPECT_FALSE (lumv_block_manager_verify_block (mgr, tc.store, 1, bid, &io_error));
    }
    EXPECT_EQ (backend_calls (), 0);
    EXPECT_TRUE (fs::is_empty (dir.join ("storage/blocks")));
    EXPECT_TRUE (tmp_empty ());

    // The backend itself refuses an id of the wrong length.
    EXPECT_EQ (bend->open_block (bend, kStore, 1, good.substr (0, 39).c_str (), BLOCK_READ),
               nullptr);
}

TEST_F (BlockStore, RemoveStore)
{
    std::string a = put ("a"), b = put ("b");
    std::string other = put ("a", kOtherStore);

    // A store id that is not a UUID deletes nothing, even where it names a
    // real folder next to the stores.
    dir.write ("storage/x/ab/cdef", "keep me");
    dir.write ("storage/blocks/x/ab/cdef", "keep me too");
    for (const char *bad : {"../x", "x", "..", "", "/"}) {
        SCOPED_TRACE (bad);
        EXPECT_EQ (lumv_block_manager_remove_store (mgr, bad), -1);
        EXPECT_EQ (lumv_block_manager_retire_store (mgr, bad), -1);
    }
    EXPECT_EQ (lumv_block_manager_remove_store (mgr, nullptr), -1);
    EXPECT_EQ (lumv_block_manager_retire_store (mgr, nullptr), -1);
    EXPECT_EQ (dir.read ("storage/x/ab/cdef"), "keep me");
    EXPECT_EQ (dir.read ("storage/blocks/x/ab/cdef"), "keep me too");
    EXPECT_TRUE (lumv_block_manager_block_exists (mgr, kStore, 1, a.c_str ()));

    EXPECT_EQ (lumv_block_manager_remove_store (mgr, kStore), 0);
    EXPECT_FALSE (fs::exists (dir.join (std::string ("storage/blocks/") + kStore)));
    // Removing one store leaves a block with the same content in the other store.
    EXPECT_TRUE (lumv_block_manager_block_exists (mgr, kOtherStore, 1, other.c_str ()));
    // Removing a store that has no folder still returns 0.
    EXPECT_EQ (lumv_block_manager_remove_store (mgr, kStore), 0); // missing store
}

gboolean count_and_maybe_stop (const char *store_id, int version, const char *block_id, void *data)
{
    auto *seen = static_cast<std::vector<std::string> *> (data);
    seen->push_back (block_id);
    // After the first block the list holds one id and 1 < 1 is false, so FALSE is returned and the
    // walk stops; foreach still returns 0.
    return seen->size () < 1 ? TRUE : FALSE;
}

gboolean collect (const char *store_id, int version, const char *block_id, void *data)
{
    // Returns TRUE so the walk goes on over every block.
    static_cast<std::vector<std::string> *> (data)->push_back (block_id);
    return TRUE;
}

TEST_F (BlockStore, ForeachAndCount)
{
    std::vector<std::string> seen;
    // Before any block is written, the walk calls nothing and the count is 0.
    EXPECT_EQ (lumv_block_manager_foreach_block (mgr, kStore, 1, collect, &seen), 0);
    EXPECT_TRUE (seen.empty ());
    EXPECT_EQ (lumv_block_manager_get_block_number (mgr, kStore, 1), 0);

    std::vector<std::string> ids = {put ("one"), put ("two"), put ("three")};
    // The walk's order is not fixed, so both lists are sorted before comparing.
    std::sort (ids.begin (), ids.end ());
    EXPECT_EQ (lumv_block_manager_foreach_block (mgr, kStore, 1, collect, &seen), 0);
    std::sort (seen.begin (), seen.end ());
    EXPECT_EQ (seen, ids);
    EXPECT_EQ (lumv_block_manager_get_block_number (mgr, kStore, 1), 3);

    std::vector<std::string> stopped;
    EXPECT_EQ (lumv_block_manager_foreach_block (mgr, kStore, 1, count_and_maybe_stop, &stopped),
               0);
    EXPECT_EQ (stopped.size (), 1u);
}

TEST_F (BlockStore, CopyLinksIntoAnotherStore)
{
    std::string id = put ("shared");
    // Copying EMPTY_SHA1 returns 0 although no such block was ever written.
    EXPECT_EQ (lumv_block_manager_copy_block (mgr, kStore, 1, kOtherStore, 1, EMPTY_SHA1), 0);
    EXPECT_EQ (lumv_block_manager_copy_block (mgr, kStore, 1, kOtherStore, 1, id.c_str ()), 0);
    EXPECT_TRUE (lumv_block_manager_block_exists (mgr, kOtherStore, 1, id.c_str ()));
    // fs::equivalent is true only for the same file, so the copy is a hard link and not a second
    // file.
    EXPECT_TRUE (fs::equivalent (block_file (kStore, id), block_file (kOtherStore, id)));
    // Copying a block the target store already holds still returns 0.
    EXPECT_EQ (lumv_block_manager_copy_block (mgr, kStore, 1, kOtherStore, 1, id.c_str ()), 0);
}

/* A store whose deletions of block files wait until the test lets them go. */
class BlockStoreRetire : public BlockStore {
protected:
    // Held deletions apply below "/storage/blocks/"; layer is replaced here, before SetUp, so the
    // backend is built over the held layer.
    BlockStoreRetire () : held (tvtest::HeldDeletions::make ("/storage/blocks/"))
    {
        layer = held->fs ();
    }
    void TearDown () override
    {
        // Held deletions are let go before the manager is freed.
        held->release ();
        BlockStore::TearDown ();
    }

    /* The retired folders in the block folder. */
    std::vector<std::string> retired ()
    {
        std::vector<std::string> names;
        // Retired folders are told apart by ".removing." in their name.
        for (auto &e : fs::directory_iterator (dir.join ("storage/blocks")))
            if (e.path ().filename ().string ().find (".removing.") != std::string::npos)
                names.push_back (e.path ().filename ().string ());
        return names;
    }

    tvtest::HeldDeletions *held;
};

TEST_F (BlockStoreRetire, EmptiesTheStoreAtOnceAndDeletesItInTheBackground)
{
    std::string a = put ("a"), b = put ("b");
    std::string other = put ("a", kOtherStore);
    held->hold ();

    // Retiring returns at once: the store's folder is gone and its blocks read as missing while
    // the actual deletion still waits.
    ASSERT_EQ (lumv_block_manager_retire_store (mgr, kStore), 0);
    EXPECT_FALSE (lumv_block_manager_block_exists (mgr, kStore, 1, a.c_str ()));
    EXPECT_FALSE (fs::exists (dir.join (std::string ("storage/blocks/") + kStore)));
    // The deletion has begun and waits.
    for (int i = 0; i < 1000 && held->waiting () == 0; i++)
        g_usleep (10 * 1000);
    ASSERT_GT (held->waiting (), 0);
    ASSERT_EQ (retired ().size (), 1u);
    EXPECT_TRUE (g_str_has_prefix (retired ()[0].c_str (), kStore));

    // Meanwhile the store is written again, into a new folder, and
    // retired again under another name.
    std::string c = put ("c");
    EXPECT_EQ (get (c), "c");
    EXPECT_EQ (lumv_block_manager_retire_store (mgr, kStore), 0);
    EXPECT_EQ (retired ().size (), 2u);
    std::string d = put ("d");
    EXPECT_TRUE (lumv_block_manager_block_exists (mgr, kOtherStore, 1, other.c_str ()));

    held->release ();
    // After release, wait_retired returns once the background deletions are done; the retired
    // folders are gone, while block d and the other store remain.
    lumv_block_manager_wait_retired (mgr);
    EXPECT_TRUE (retired ().empty ());
    EXPECT_EQ (get (d), "d");
    EXPECT_TRUE (lumv_block_manager_block_exists (mgr, kOtherStore, 1, other.c_str ()));
    // A store without a folder has nothing to retire.
    EXPECT_EQ (lumv_block_manager_retire_store (mgr, "0d4e0f2a-3b1c-4d5e-8f60-718293a4b5c6"), 0);
}

/* A process that ended while a retired store was being deleted left its
 * folder: the next backend over the same folder deletes it, and nothing
 * else. */
TEST (BlockBackendFs, RetiredFoldersLeftByAnEarlierProcessAreDeleted)
{
    tvtest::TempDir dir;
    const std::string blocks = "storage/blocks/";
    // A leftover is named "<store>.removing.<suffix>".
    const std::string leftover = blocks + kStore + ".removing.x1y2z3";
    dir.write (leftover + "/ab/" + std::string (38, 'c'), "left");
    dir.write (leftover + "/stray", "left too");
    // Only exact leftovers may go: the live store, a non-UUID prefix with the same suffix, and a
    // name without the dot after "removing" must all stay.
    const std::vector<std::string> kept = {
        blocks + kStore + "/ab/" + std::string (38, 'c'), // the live store
        blocks + "not-a-uuid.removing.x1y2z3/ab/cd",      // names that only look alike
        blocks + kOtherStore + ".removingx1y2z3/ab/cd",
    };
    for (const std::string &path : kept)
        dir.write (path, "keep");

    LumvBlockManager *mgr = lumv_block_manager_new (lumv_fs_real (), dir.path ().c_str (), nullptr);
    ASSERT_NE (mgr, nullptr);
    // Waits for the cleanup started by the new manager before checking what is left.
    lumv_block_manager_wait_retired (mgr);
    EXPECT_FALSE (fs::exists (dir.join (leftover)));
    for (const std::string &path : kept)
        EXPECT_EQ (dir.read (path), "keep") << path;
    lumv_block_manager_free (mgr);
}

TEST (BlockBackendFs, FoldersThatCannotBeCreated)
{
    tvtest::TempDir dir;
    // A plain file stands where the block folder should go, so folders cannot be made below it and
    // both constructors return null.
    dir.write ("file", "");
    EXPECT_EQ (block_backend_fs_new (lumv_fs_real (), dir.join ("file").c_str (),
                                     dir.join ("tmp").c_str ()),
               nullptr);
    EXPECT_EQ (lumv_block_manager_new (lumv_fs_real (), dir.join ("file").c_str (), nullptr),
               nullptr);
    // Over a usable folder the manager makes storage/blocks and, with nullptr as the third
    // argument, a tmpfiles folder beside it.
    LumvBlockManager *mgr = lumv_block_manager_new (lumv_fs_real (), dir.path ().c_str (), nullptr);
    ASSERT_NE (mgr, nullptr);
    EXPECT_TRUE (fs::is_directory (dir.join ("storage/blocks")));
    EXPECT_TRUE (fs::is_directory (dir.join ("tmpfiles")));
    lumv_block_manager_free (mgr);
}

} // namespace
