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

const char *kStore = "5b0f6f4e-2d2a-4c1b-9a63-0c7e3f1d2b8a";
const char *kOtherStore = "e4a1c2d3-b5f6-4789-8abc-def012345678";
const char *kId = "89e6c98d92887913cadf06b2adb97f26cde4849b";
const char *kId2 = "2e65efe2a145dda7ee51d1741299f848e5bf752e";

// Forwards to another backend, counting calls.
struct RecordingBackend {
    ObjBackend parent;
    ObjBackend *inner;
    int calls;
};

RecordingBackend *recording (ObjBackend *b)
{
    return reinterpret_cast<RecordingBackend *> (b);
}

ObjBackend *recording_backend_new (ObjBackend *inner)
{
    RecordingBackend *rb = g_new0 (RecordingBackend, 1);
    rb->inner = inner;
    ObjBackend *b = &rb->parent;
#define FORWARD(slot)                                                                              \
    b->slot = [] (ObjBackend *self, auto... args) {                                                \
        recording (self)->calls++;                                                                 \
        ObjBackend *in = recording (self)->inner;                                                  \
        return in->slot (in, args...);                                                             \
    }
    FORWARD (read);
    FORWARD (write);
    FORWARD (exists);
    FORWARD (delete_obj);
    FORWARD (foreach_obj);
    FORWARD (copy);
    FORWARD (remove_store);
#undef FORWARD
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
        ObjBackend *fs_bend = obj_backend_fs_new (lumv_fs_real (), dir.path ().c_str (), "fs");
        ASSERT_NE (fs_bend, nullptr);
        bend = recording_backend_new (fs_bend);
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
        return std::string ("storage/fs/") + store_id + "/" + std::string (id, 2) + "/" + (id + 2);
    }

    // Names in the folder of an object: the object and nothing temporary.
    std::vector<std::string> folder_of (const std::string &rel_path)
    {
        std::vector<std::string> names;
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

    EXPECT_EQ (write (kStore, 1, kId, "first"), 0);
    EXPECT_EQ (dir.read (rel (kStore, kId)), "first");
    EXPECT_TRUE (lumv_obj_store_obj_exists (store, kStore, 1, kId));
    EXPECT_EQ (read (kStore, 1, kId), "first");

    // Writing again replaces the object whole and leaves no temporary file.
    EXPECT_EQ (write (kStore, 1, kId, "second, longer", TRUE), 0);
    EXPECT_EQ (read (kStore, 1, kId), "second, longer");
    EXPECT_EQ (folder_of (rel (kStore, kId)), (std::vector<std::string>{kId + 2}));

    lumv_obj_store_delete_obj (store, kStore, 1, kId);
    EXPECT_FALSE (lumv_obj_store_obj_exists (store, kStore, 1, kId));

    // A missing object leaves the outputs untouched.
    void *data = (void *)0x1;
    int len = 7;
    EXPECT_EQ (lumv_obj_store_read_obj (store, kStore, 1, kId, &data, &len), -1);
    EXPECT_EQ (data, (void *)0x1);
    EXPECT_EQ (len, 7);
}

TEST_F (ObjStore, LayoutsByVersion)
{
    // Version 0: one shared tree whatever the library.
    EXPECT_EQ (write (kStore, 0, kId, "old"), 0);
    EXPECT_EQ (dir.read (std::string ("fs/") + std::string (kId, 2) + "/" + (kId + 2)), "old");
    EXPECT_EQ (read (kOtherStore, 0, kId), "old");
    // Version 1: one tree per library.
    EXPECT_EQ (read (kStore, 1, kId), "(missing)");
    EXPECT_EQ (write (kStore, 1, kId, "mine"), 0);
    EXPECT_EQ (write (kOtherStore, 1, kId, "theirs"), 0);
    EXPECT_EQ (read (kStore, 1, kId), "mine");
    EXPECT_EQ (read (kOtherStore, 1, kId), "theirs");
}

TEST_F (ObjStore, FailedWriteLeavesNoTemporaryFile)
{
    // A folder in the object's place: the rename fails, nothing is left over.
    fs::create_directories (dir.join (rel (kStore, kId2)) + "/inside");
    EXPECT_EQ (write (kStore, 1, kId2, "blocked"), -1);
    EXPECT_EQ (folder_of (rel (kStore, kId2)), (std::vector<std::string>{kId2 + 2}));
}

TEST_F (ObjStore, BadIdsNeverReachTheBackend)
{
    struct Case {
        const char *name;
        const char *store;
        const char *id;
    } cases[] = {
        {"store not a UUID", "library", kId},
        {"store climbing out", "../x", kId},
        {"no store", nullptr, kId},
        {"id of 39", kStore, "89e6c98d92887913cadf06b2adb97f26cde4849"},
        {"id with a path", kStore, "../../../../../../../../../../../../../x"},
        {"id upper case", kStore, "89E6C98D92887913CADF06B2ADB97F26CDE4849B"},
        {"no id", kStore, nullptr},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE (tc.name);
        void *data = NULL;
        int len = 0;
        EXPECT_EQ (lumv_obj_store_read_obj (store, tc.store, 1, tc.id, &data, &len), -1);
        EXPECT_EQ (lumv_obj_store_write_obj (store, tc.store, 1, tc.id, "x", 1, FALSE), -1);
        EXPECT_EQ (lumv_obj_store_write_obj (store, tc.store, 0, tc.id, "x", 1, FALSE), -1);
        EXPECT_FALSE (lumv_obj_store_obj_exists (store, tc.store, 1, tc.id));
        lumv_obj_store_delete_obj (store, tc.store, 1, tc.id);
        EXPECT_EQ (lumv_obj_store_copy_obj (store, tc.store, 1, kOtherStore, 1, tc.id), -1);
    }
    EXPECT_EQ (recording (bend)->calls, 0);
    EXPECT_TRUE (fs::is_empty (dir.join ("storage/fs")));
    EXPECT_TRUE (fs::is_empty (dir.join ("fs")));
}

TEST_F (ObjStore, RemoveStore)
{
    EXPECT_EQ (write (kStore, 1, kId, "a"), 0);
    EXPECT_EQ (write (kStore, 1, kId2, "b"), 0);
    EXPECT_EQ (write (kOtherStore, 1, kId, "c"), 0);
    dir.write ("storage/x/ab/cdef", "keep me");

    for (const char *bad : {"../x", "x", "..", "", "/"}) {
        SCOPED_TRACE (bad);
        EXPECT_EQ (lumv_obj_store_remove_store (store, bad), -1);
    }
    EXPECT_EQ (lumv_obj_store_remove_store (store, nullptr), -1);
    EXPECT_EQ (dir.read ("storage/x/ab/cdef"), "keep me");

    EXPECT_EQ (lumv_obj_store_remove_store (store, kStore), 0);
    EXPECT_FALSE (fs::exists (dir.join (std::string ("storage/fs/") + kStore)));
    EXPECT_EQ (read (kOtherStore, 1, kId), "c");
    EXPECT_EQ (lumv_obj_store_remove_store (store, kStore), 0);
}

gboolean stop_at_first (const char *store_id, int version, const char *obj_id, void *data)
{
    static_cast<std::vector<std::string> *> (data)->push_back (obj_id);
    return FALSE;
}

gboolean collect (const char *store_id, int version, const char *obj_id, void *data)
{
    static_cast<std::vector<std::string> *> (data)->push_back (obj_id);
    return TRUE;
}

TEST_F (ObjStore, ForeachAndCopy)
{
    std::vector<std::string> seen;
    EXPECT_EQ (lumv_obj_store_foreach_obj (store, kStore, 1, collect, &seen), 0);
    EXPECT_TRUE (seen.empty ());

    EXPECT_EQ (write (kStore, 1, kId, "a"), 0);
    EXPECT_EQ (write (kStore, 1, kId2, "b"), 0);
    EXPECT_EQ (lumv_obj_store_foreach_obj (store, kStore, 1, collect, &seen), 0);
    std::sort (seen.begin (), seen.end ());
    EXPECT_EQ (seen, (std::vector<std::string>{kId2, kId}));

    std::vector<std::string> stopped;
    EXPECT_EQ (lumv_obj_store_foreach_obj (store, kStore, 1, stop_at_first, &stopped), 0);
    EXPECT_EQ (stopped.size (), 1u);

    EXPECT_EQ (lumv_obj_store_copy_obj (store, kStore, 1, kOtherStore, 1, EMPTY_SHA1), 0);
    EXPECT_EQ (lumv_obj_store_copy_obj (store, kStore, 1, kOtherStore, 1, kId), 0);
    EXPECT_EQ (read (kOtherStore, 1, kId), "a");
    EXPECT_TRUE (fs::equivalent (dir.join (rel (kStore, kId)), dir.join (rel (kOtherStore, kId))));
}

} // namespace
