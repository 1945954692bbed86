// The object store over the file-system backend, wrapped in a backend that
// counts the calls reaching it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "obj-store.h"
#include "fs-layer.h"
#include "utils.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Store ids have the UUID shape that the store accepts; "library" and "../x" are refused in
// BadIdsNeverReachTheBackend.
const char *kObjStore = "5b0f6f4e-2d2a-4c1b-9a63-0c7e3f1d2b8a";
const char *kOtherObjStore = "e4a1c2d3-b5f6-4789-8abc-def012345678";
// Object ids are 40 lowercase hex characters; ids of 39 characters, in upper case or with a path
// are refused.
const char *kObjId = "89e6c98d92887913cadf06b2adb97f26cde4849b";
const char *kId2 = "2e65efe2a145dda7ee51d1741299f848e5bf752e";

// Forwards to another backend, counting calls.
struct RecordingBackend {
    // Must stay the first member: the store is handed &parent, and recording() casts that pointer
    // back to the whole struct, which works only at offset zero.
    ObjBackend parent;
    ObjBackend *inner;
    // Raised by every forwarded slot except destroy; BadIdsNeverReachTheBackend expects it to stay
    // zero.
    int calls;
};

RecordingBackend *recording (ObjBackend *b)
{
    return reinterpret_cast<RecordingBackend *> (b);
}

// g_new0 zeroes the struct, so `calls` starts at 0. The returned pointer owns `inner`: its destroy
// frees `inner` first and then the wrapper.
ObjBackend *recording_backend_new (ObjBackend *inner)
{
    RecordingBackend *rb = g_new0 (RecordingBackend, 1);
    rb->inner = inner;
    ObjBackend *b = &rb->parent;
// The lambda captures nothing, so it converts to the slot's function pointer; its generic `auto...
// args` takes its parameter types from that pointer type.
#define FORWARD_OBJ(slot)                                                                          \
    b->slot = [] (ObjBackend *self, auto... args) {                                                \
        recording (self)->calls++;                                                                 \
        ObjBackend *in = recording (self)->inner;                                                  \
        return in->slot (in, args...);                                                             \
    }
    FORWARD_OBJ (read);
    FORWARD_OBJ (write);
    FORWARD_OBJ (exists);
    FORWARD_OBJ (delete_obj);
    FORWARD_OBJ (foreach_obj);
    FORWARD_OBJ (copy);
    FORWARD_OBJ (remove_store);
#undef FORWARD_OBJ
    // Not counted. `inner` is freed while the wrapper is still valid, and only then the wrapper
    // itself.
    b->destroy = [] (ObjBackend *self) {
        ObjBackend *in = recording (self)->inner;
        in->destroy (in);
        g_free (recording (self));
    };
    return b;
}

class ObjStore : public ::testing::Test {
protected:
    void SetUp () override
    {
        // Rooted at the temp folder under the name "fs"; WriteReadExistsDelete expects "fs" and
        // "storage/fs" to exist before any write.
        ObjBackend *fs_bend = obj_backend_fs_new (lumv_fs_real (), dir.path ().c_str (), "fs");
        ASSERT_NE (fs_bend, nullptr);
        bend = recording_backend_new (fs_bend);
        // `bend` is kept so that tests can read the call counter through recording().
        store = lumv_obj_store_new_with_backend (bend);
    }
    void TearDown () override { lumv_obj_store_free (store); }

    int write (const char *store_id, int version, const char *id, const std::string &data,
               gboolean need_sync = FALSE)
    {
        return lumv_obj_store_write_obj (store, store_id, version, id, data.data (),
                                         (int)data.size (), need_sync);
    }

    std::string read (const char *store_id, int version, const char *id)
    {
        // Returns the text "(missing)" on failure, so a failed read compares unequal to any
        // content a test writes. The buffer is freed after len bytes are copied.
        void *data = NULL;
        int len = -1;
        if (lumv_obj_store_read_obj (store, store_id, version, id, &data, &len) < 0)
            return "(missing)";
        std::string s (static_cast<char *> (data), len);
        g_free (data);
        return s;
    }

    static std::string rel (const char *store_id, const char *id)
    {
        // Version 1 layout: storage/fs/<store>/<first two id characters>/<remaining 38>. For
        // kObjId the folder is "89" and the file name starts "e6c98d".
        return std::string ("storage/fs/") + store_id + "/" + std::string (id, 2) + "/" + (id + 2);
    }

    // Names in the folder of an object: the object and nothing temporary.
    std::vector<std::string> folder_of (const std::string &rel_path)
    {
        std::vector<std::string> names;
        // Lists the object's parent folder; a temporary file left behind by a write would show up
        // as an extra name.
        for (auto &e : fs::directory_iterator (fs::path (dir.join (rel_path)).parent_path ()))
            names.push_back (e.path ().filename ().string ());
        return names;
    }

    tvtest::TempDir dir;
    ObjBackend *bend = nullptr;
    LumvObjStore *store = nullptr;
};

TEST_F (ObjStore, WriteReadExistsDelete)
{
    EXPECT_TRUE (fs::is_directory (dir.join ("fs")));
    EXPECT_TRUE (fs::is_directory (dir.join ("storage/fs")));

    EXPECT_EQ (write (kObjStore, 1, kObjId, "first"), 0);
    EXPECT_EQ (dir.read (rel (kObjStore, kObjId)), "first");
    EXPECT_TRUE (lumv_obj_store_obj_exists (store, kObjStore, 1, kObjId));
    EXPECT_EQ (read (kObjStore, 1, kObjId), "first");

    // Writing again replaces the object whole and leaves no temporary file.
    EXPECT_EQ (write (kObjStore, 1, kObjId, "second, longer", TRUE), 0);
    EXPECT_EQ (read (kObjStore, 1, kObjId), "second, longer");
    // kObjId + 2 is the 38-character file name, the only entry expected.
    EXPECT_EQ (folder_of (rel (kObjStore, kObjId)), (std::vector<std::string>{kObjId + 2}));

    lumv_obj_store_delete_obj (store, kObjStore, 1, kObjId);
    EXPECT_FALSE (lumv_obj_store_obj_exists (store, kObjStore, 1, kObjId));

    // A missing object leaves the outputs untouched.
    void *data = (void *)0x1;
    int len = 7;
    EXPECT_EQ (lumv_obj_store_read_obj (store, kObjStore, 1, kObjId, &data, &len), -1);
    EXPECT_EQ (data, (void *)0x1);
    EXPECT_EQ (len, 7);
}

TEST_F (ObjStore, LayoutsByVersion)
{
    // Version 0: one shared tree whatever the library.
    EXPECT_EQ (write (kObjStore, 0, kObjId, "old"), 0);
    // Version 0 path fs/<2>/<38> has no store id, so reading under another store finds the same
    // object.
    EXPECT_EQ (dir.read (std::string ("fs/") + std::string (kObjId, 2) + "/" + (kObjId + 2)),
               "old");
    EXPECT_EQ (read (kOtherObjStore, 0, kObjId), "old");
    // Version 1: one tree per library.
    EXPECT_EQ (read (kObjStore, 1, kObjId), "(missing)");
    EXPECT_EQ (write (kObjStore, 1, kObjId, "mine"), 0);
    EXPECT_EQ (write (kOtherObjStore, 1, kObjId, "theirs"), 0);
    EXPECT_EQ (read (kObjStore, 1, kObjId), "mine");
    EXPECT_EQ (read (kOtherObjStore, 1, kObjId), "theirs");
}

TEST_F (ObjStore, FailedWriteLeavesNoTemporaryFile)
{
    // A folder in the object's place: the rename fails, nothing is left over.
    fs::create_directories (dir.join (rel (kObjStore, kId2)) + "/inside");
    EXPECT_EQ (write (kObjStore, 1, kId2, "blocked"), -1);
    EXPECT_EQ (folder_of (rel (kObjStore, kId2)), (std::vector<std::string>{kId2 + 2}));
}

TEST_F (ObjStore, BadIdsNeverReachTheBackend)
{
    struct Case {
        const char *name;
        const char *store;
        const char *id;
    } cases[] = {
        {"store not a UUID", "library", kObjId},
        {"store climbing out", "../x", kObjId},
        {"no store", nullptr, kObjId},
        {"id of 39", kObjStore, "89e6c98d92887913cadf06b2adb97f26cde4849"},
        {"id with a path", kObjStore, "../../../../../../../../../../../../../x"},
        {"id upper case", kObjStore, "89E6C98D92887913CADF06B2ADB97F26CDE4849B"},
        {"no id", kObjStore, nullptr},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE (tc.name);
        void *data = NULL;
        int len = 0;
        EXPECT_EQ (lumv_obj_store_read_obj (store, tc.store, 1, tc.id, &data, &len), -1);
        EXPECT_EQ (lumv_obj_store_write_obj (store, tc.store, 1, tc.id, "x", 1, FALSE), -1);
        // Version 0 leaves the store out of the path, yet a bad store still fails the write.
        EXPECT_EQ (lumv_obj_store_write_obj (store, tc.store, 0, tc.id, "x", 1, FALSE), -1);
        EXPECT_FALSE (lumv_obj_store_obj_exists (store, tc.store, 1, tc.id));
        // delete_obj returns nothing, so only the counter and the empty folders show that it was
        // refused.
        lumv_obj_store_delete_obj (store, tc.store, 1, tc.id);
        EXPECT_EQ (lumv_obj_store_copy_obj (store, tc.store, 1, kOtherObjStore, 1, tc.id), -1);
    }
    // Zero calls shows the ids are checked in the store before anything is forwarded.
    EXPECT_EQ (recording (bend)->calls, 0);
    EXPECT_TRUE (fs::is_empty (dir.join ("storage/fs")));
    EXPECT_TRUE (fs::is_empty (dir.join ("fs")));
}

TEST_F (ObjStore, RemoveStore)
{
    EXPECT_EQ (write (kObjStore, 1, kObjId, "a"), 0);
    EXPECT_EQ (write (kObjStore, 1, kId2, "b"), 0);
    EXPECT_EQ (write (kOtherObjStore, 1, kObjId, "c"), 0);
    // A sibling of storage/fs; "../x" and ".." would point at it or above it if they were
    // accepted.
    dir.write ("storage/x/ab/cdef", "keep me");

    for (const char *bad : {"../x", "x", "..", "", "/"}) {
        SCOPED_TRACE (bad);
        EXPECT_EQ (lumv_obj_store_remove_store (store, bad), -1);
    }
    EXPECT_EQ (lumv_obj_store_remove_store (store, nullptr), -1);
    EXPECT_EQ (dir.read ("storage/x/ab/cdef"), "keep me");

    EXPECT_EQ (lumv_obj_store_remove_store (store, kObjStore), 0);
    EXPECT_FALSE (fs::exists (dir.join (std::string ("storage/fs/") + kObjStore)));
    EXPECT_EQ (read (kOtherObjStore, 1, kObjId), "c");
    // Removing a store that is already gone still returns 0.
    EXPECT_EQ (lumv_obj_store_remove_store (store, kObjStore), 0);
}

// Returning FALSE stops the walk after the first object; collect_objects returns TRUE to continue.
gboolean stop_at_first (const char *store_id, int version, const char *obj_id, void *data)
{
    static_cast<std::vector<std::string> *> (data)->push_back (obj_id);
    return FALSE;
}

gboolean collect_objects (const char *store_id, int version, const char *obj_id, void *data)
{
    static_cast<std::vector<std::string> *> (data)->push_back (obj_id);
    return TRUE;
}

TEST_F (ObjStore, ForeachAndCopy)
{
    std::vector<std::string> seen;
    EXPECT_EQ (lumv_obj_store_foreach_obj (store, kObjStore, 1, collect_objects, &seen), 0);
    EXPECT_TRUE (seen.empty ());

    EXPECT_EQ (write (kObjStore, 1, kObjId, "a"), 0);
    EXPECT_EQ (write (kObjStore, 1, kId2, "b"), 0);
    EXPECT_EQ (lumv_obj_store_foreach_obj (store, kObjStore, 1, collect_objects, &seen), 0);
    // The walk order is not fixed, so the names are sorted; kId2 ("2e…") sorts before kObjId
    // ("89…").
    std::sort (seen.begin (), seen.end ());
    EXPECT_EQ (seen, (std::vector<std::string>{kId2, kObjId}));

    std::vector<std::string> stopped;
    EXPECT_EQ (lumv_obj_store_foreach_obj (store, kObjStore, 1, stop_at_first, &stopped), 0);
    EXPECT_EQ (stopped.size (), 1u);

    // Copying EMPTY_SHA1 returns 0 even though no such object was written.
    EXPECT_EQ (lumv_obj_store_copy_obj (store, kObjStore, 1, kOtherObjStore, 1, EMPTY_SHA1), 0);
    EXPECT_EQ (lumv_obj_store_copy_obj (store, kObjStore, 1, kOtherObjStore, 1, kObjId), 0);
    EXPECT_EQ (read (kOtherObjStore, 1, kObjId), "a");
    // fs::equivalent is true only for the same file, so the copy is a hard link, not a copy of the
    // bytes.
    EXPECT_TRUE (fs::equivalent (dir.join (rel (kObjStore, kObjId)),
                                 dir.join (rel (kOtherObjStore, kObjId))));
}

} // namespace
