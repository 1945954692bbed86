// The fs manager over a real store: loading, saving, path lookups, walks, checks.
#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "fs_env.h"
#include "lumivar-error.h"
#include "utils.h"

namespace {

// Ids of file objects that are never stored. Folder entries can still point at them, since saving
// a folder does not load its files, and they also serve as ids that are absent from the store.
const char *FILE_A = "8ab7c0e6f1d2a3b4c5d6e7f8091a2b3c4d5e6f70";
const char *FILE_B = "0123456789abcdef0123456789abcdef01234567";

// root: "sub" (folder: "b.txt", "deep" (folder: "c")), "a.txt", "empty" (empty file)
class FsTree : public ::testing::Test {
protected:
    // Folders are saved bottom-up because a folder entry needs its child's id: "deep" first, then
    // "sub", then the root. The file sizes 30, 20, 0 and 10 add up to 60, the total checked later.
    void SetUp () override
    {
        deep = save_dir (env.fs, g_list_append (nullptr, lumv_dirent_new (1, FILE_B, 0100644, "c",
                                                                          4, "carol", 30)));
        GList *sub_entries = nullptr;
        sub_entries = g_list_append (
            sub_entries, lumv_dirent_new (1, deep.c_str (), 040000, "deep", 3, nullptr, 0));
        sub_entries = g_list_append (sub_entries,
                                     lumv_dirent_new (1, FILE_B, 0100644, "b.txt", 2, "bob", 20));
        sub = save_dir (env.fs, sub_entries);
        GList *root_entries = nullptr;
        root_entries = g_list_append (
            root_entries, lumv_dirent_new (1, sub.c_str (), 040000, "sub", 1, nullptr, 0));
        root_entries = g_list_append (
            root_entries, lumv_dirent_new (1, EMPTY_SHA1, 0100644, "empty", 1, "eve", 0));
        root_entries = g_list_append (
            root_entries, lumv_dirent_new (1, FILE_A, 0100644, "a.txt", 1, "alice", 10));
        root = save_dir (env.fs, root_entries);
    }

    FsEnv env;
    std::string deep, sub, root;
};

TEST_F (FsTree, SavedDirectoriesLoadBack)
{
    LumvDir *d = lumv_fs_manager_get_dir (env.fs, TEST_REPO_ID, 1, root.c_str ());
    ASSERT_NE (nullptr, d);
    EXPECT_STREQ (root.c_str (), d->dir_id);
    ASSERT_EQ (3u, g_list_length (d->entries));
    // Loading keeps the stored entry order, so the first entry is "sub".
    EXPECT_STREQ ("sub", ((LumvFsDirent *)d->entries->data)->name);
    lumv_dir_free (d);
    EXPECT_TRUE (lumv_fs_manager_object_exists (env.fs, TEST_REPO_ID, 1, sub.c_str ()));
    EXPECT_TRUE (
        lumv_fs_manager_verify_object (env.fs, TEST_REPO_ID, 1, root.c_str (), TRUE, nullptr));
    // Only the three folders are objects; the file ids are never stored.
    EXPECT_EQ (3, env.object_count ());
}

TEST_F (FsTree, EmptyIdIsNeverStoredButAlwaysThere)
{
    // A folder with no entries saves as EMPTY_SHA1 without writing anything, so the count stays at
    // 3.
    LumvDir *empty = lumv_dir_new (nullptr, nullptr, 1);
    EXPECT_EQ (0, lumv_dir_save (env.fs, TEST_REPO_ID, 1, empty));
    lumv_dir_free (empty);
    EXPECT_EQ (3, env.object_count ());

    // Every lookup of EMPTY_SHA1 succeeds without a stored object: it gives an empty version-1
    // folder, and a file of size zero with no blocks and one reference.
    EXPECT_TRUE (lumv_fs_manager_object_exists (env.fs, TEST_REPO_ID, 1, EMPTY_SHA1));
    EXPECT_TRUE (
        lumv_fs_manager_verify_object (env.fs, TEST_REPO_ID, 1, EMPTY_SHA1, TRUE, nullptr));
    LumvDir *d = lumv_fs_manager_get_dir (env.fs, TEST_REPO_ID, 1, EMPTY_SHA1);
    ASSERT_NE (nullptr, d);
    EXPECT_EQ (nullptr, d->entries);
    EXPECT_EQ (1, d->version);
    lumv_dir_free (d);
    LumvFile *f = lumv_fs_manager_get_file (env.fs, TEST_REPO_ID, 1, EMPTY_SHA1);
    ASSERT_NE (nullptr, f);
    EXPECT_EQ (0, f->file_size);
    EXPECT_EQ (0u, f->n_blocks);
    EXPECT_EQ (1, f->ref_count);
    lumv_file_unref (f);
}

TEST_F (FsTree, DirByPath)
{
    // The empty path is the root, and repeated, leading and trailing slashes are ignored. A name
    // that is missing, or that names a file, gives LUMIVAR_ERR_PATH_NO_EXIST in LUMIVAR_DOMAIN.
    struct {
        const char *path;
        const char *expected; // id, or nullptr for an error
        int code;
    } rows[] = {
        {"", root.c_str (), 0},
        {"sub", sub.c_str (), 0},
        {"sub/", sub.c_str (), 0},
        {"//sub//deep/", deep.c_str (), 0},
        {"nope", nullptr, LUMIVAR_ERR_PATH_NO_EXIST},
        {"a.txt", nullptr, LUMIVAR_ERR_PATH_NO_EXIST},
        {"sub/nope/deeper", nullptr, LUMIVAR_ERR_PATH_NO_EXIST},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE (r.path);
        GError *error = nullptr;
        LumvDir *d = lumv_fs_manager_get_dir_by_path (env.fs, TEST_REPO_ID, 1, root.c_str (),
                                                      r.path, &error);
        if (r.expected) {
            ASSERT_NE (nullptr, d);
            EXPECT_STREQ (r.expected, d->dir_id);
            EXPECT_EQ (nullptr, error);
        } else {
            EXPECT_EQ (nullptr, d);
            ASSERT_NE (nullptr, error);
            EXPECT_EQ (r.code, error->code);
            EXPECT_EQ (LUMIVAR_DOMAIN, error->domain);
        }
        // Called with null on the error rows as well.
        lumv_dir_free (d);
        g_clear_error (&error);
    }

    // A folder that cannot be loaded, the root included.
    GError *error = nullptr;
    // A root id that is not a stored folder gives LUMIVAR_ERR_DIR_MISSING, not PATH_NO_EXIST.
    EXPECT_EQ (nullptr,
               lumv_fs_manager_get_dir_by_path (env.fs, TEST_REPO_ID, 1, FILE_A, "", &error));
    ASSERT_NE (nullptr, error);
    EXPECT_EQ (LUMIVAR_ERR_DIR_MISSING, error->code);
    g_clear_error (&error);
    // After "deep" is deleted, its entry in "sub" is still there. The lookup finds the name but
    // cannot load the folder, and reports DIR_MISSING.
    lumv_fs_manager_delete_object (env.fs, TEST_REPO_ID, 1, deep.c_str ());
    EXPECT_EQ (nullptr, lumv_fs_manager_get_dir_by_path (env.fs, TEST_REPO_ID, 1, root.c_str (),
                                                         "sub/deep", &error));
    ASSERT_NE (nullptr, error);
    EXPECT_EQ (LUMIVAR_ERR_DIR_MISSING, error->code);
    g_clear_error (&error);
}

TEST_F (FsTree, PathToIds)
{
    // A missing last name gives a null id with no error, while a missing folder on the way gives
    // LUMIVAR_ERR_PATH_NO_EXIST. The mode is checked only when an id comes back: 040000 for
    // folders and 0100644 for files.
    struct {
        const char *path;
        const char *id;
        guint32 mode;
        int code; // 0: no error
    } rows[] = {
        {"", root.c_str (), 040000, 0},
        {"/", root.c_str (), 040000, 0},
        {"a.txt", FILE_A, 0100644, 0},
        {"sub", sub.c_str (), 040000, 0},
        {"sub/b.txt", FILE_B, 0100644, 0},
        {"sub/deep/c", FILE_B, 0100644, 0},
        {"missing", nullptr, 0, 0},
        {"sub/missing", nullptr, 0, 0},
        {"nope/x", nullptr, 0, LUMIVAR_ERR_PATH_NO_EXIST},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE (r.path);
        GError *error = nullptr;
        guint32 mode = 0;
        char *id = lumv_fs_manager_path_to_obj_id (env.fs, TEST_REPO_ID, 1, root.c_str (), r.path,
                                                   &mode, &error);
        EXPECT_STREQ (r.id, id);
        if (r.id) {
            EXPECT_EQ (r.mode, mode);
        }
        // An unset error counts as code 0, so rows without an error expect 0.
        EXPECT_EQ (r.code, error ? error->code : 0);
        g_free (id);
        g_clear_error (&error);
    }

    // The typed lookups return null when the path names the other kind of entry, and they accept a
    // null error pointer.
    char *id =
        lumv_fs_manager_path_to_file_id (env.fs, TEST_REPO_ID, 1, root.c_str (), "sub", nullptr);
    EXPECT_EQ (nullptr, id);
    id = lumv_fs_manager_path_to_file_id (env.fs, TEST_REPO_ID, 1, root.c_str (), "a.txt", nullptr);
    EXPECT_STREQ (FILE_A, id);
    g_free (id);
    id = lumv_fs_manager_path_to_dir_id (env.fs, TEST_REPO_ID, 1, root.c_str (), "a.txt", nullptr);
    EXPECT_EQ (nullptr, id);
    id = lumv_fs_manager_path_to_dir_id (env.fs, TEST_REPO_ID, 1, root.c_str (), "sub/deep",
                                         nullptr);
    EXPECT_STREQ (deep.c_str (), id);
    g_free (id);

    // A root that cannot be loaded.
    GError *error = nullptr;
    // Unlike the folder lookup, an unloadable root here gives LUMIVAR_ERR_GENERAL with a
    // single-space message.
    EXPECT_EQ (nullptr, lumv_fs_manager_path_to_obj_id (env.fs, TEST_REPO_ID, 1, FILE_A, "a",
                                                        nullptr, &error));
    ASSERT_NE (nullptr, error);
    EXPECT_EQ (LUMIVAR_ERR_GENERAL, error->code);
    EXPECT_STREQ (" ", error->message);
    g_clear_error (&error);
}

TEST_F (FsTree, DirentByPath)
{
    // A missing leaf returns null without setting an error; a missing folder on the way sets one.
    GError *error = nullptr;
    LumvFsDirent *d = lumv_fs_manager_get_dirent_by_path (env.fs, TEST_REPO_ID, 1, root.c_str (),
                                                          "sub/b.txt", &error);
    ASSERT_NE (nullptr, d);
    EXPECT_STREQ ("bob", d->modifier);
    EXPECT_EQ (20, d->size);
    lumv_dirent_free (d);
    EXPECT_EQ (nullptr, lumv_fs_manager_get_dirent_by_path (env.fs, TEST_REPO_ID, 1, root.c_str (),
                                                            "sub/none", &error));
    EXPECT_EQ (nullptr, error);
    EXPECT_EQ (nullptr, lumv_fs_manager_get_dirent_by_path (env.fs, TEST_REPO_ID, 1, root.c_str (),
                                                            "none/x", &error));
    ASSERT_NE (nullptr, error);
    g_clear_error (&error);
}

// Callback state: paths collects each visited path in order, and stop_at and fail_at name the one
// path where walk_cb sets *stop or returns FALSE.
struct Walk {
    std::vector<std::string> paths;
    std::string stop_at;
    std::string fail_at;
};

gboolean walk_cb (LumvFSManager *, const char *path, LumvFsDirent *dent, void *data, gboolean *stop)
{
    Walk *w = (Walk *)data;
    w->paths.push_back (path);
    if (w->stop_at == path)
        *stop = TRUE;
    return w->fail_at != path;
}

TEST_F (FsTree, TraversePath)
{
    // The start folder comes first, then its entries depth first in stored order, so "deep" and
    // its child come before "b.txt".
    Walk all;
    EXPECT_EQ (0, lumv_fs_manager_traverse_path (env.fs, TEST_REPO_ID, 1, root.c_str (), "sub",
                                                 walk_cb, &all));
    EXPECT_EQ (std::vector<std::string> ({"sub", "sub/deep", "sub/deep/c", "sub/b.txt"}),
               all.paths);

    Walk stopped;
    // Stopping at "sub/deep" skips only its children: the walk goes on with "b.txt" and still
    // returns 0.
    stopped.stop_at = "sub/deep";
    EXPECT_EQ (0, lumv_fs_manager_traverse_path (env.fs, TEST_REPO_ID, 1, root.c_str (), "sub",
                                                 walk_cb, &stopped));
    EXPECT_EQ (std::vector<std::string> ({"sub", "sub/deep", "sub/b.txt"}), stopped.paths);

    Walk failing;
    failing.fail_at = "sub/deep/c";
    // A FALSE from the callback makes the walk return -1, and so does a start path that does not
    // exist.
    EXPECT_EQ (-1, lumv_fs_manager_traverse_path (env.fs, TEST_REPO_ID, 1, root.c_str (), "sub",
                                                  walk_cb, &failing));
    EXPECT_EQ (-1, lumv_fs_manager_traverse_path (env.fs, TEST_REPO_ID, 1, root.c_str (), "none",
                                                  walk_cb, &failing));
}

TEST_F (FsTree, TraverseTreeAndSizes)
{
    std::vector<std::pair<std::string, int>> seen;
    // The lambda has no captures, so it converts to the plain function pointer the traversal
    // takes; it appends each id with its type.
    auto cb = [] (LumvFSManager *, const char *, int, const char *id, int type, void *data,
                  gboolean *) -> gboolean {
        ((std::vector<std::pair<std::string, int>> *)data)->push_back ({id, type});
        return TRUE;
    };
    EXPECT_EQ (0, lumv_fs_manager_traverse_tree (env.fs, TEST_REPO_ID, 1, root.c_str (), cb, &seen,
                                                 FALSE));
    // The order is pre-order, with folders as type 3 and files as type 1. FILE_B appears twice,
    // once for each entry, and the "empty" file with EMPTY_SHA1 is not reported.
    std::vector<std::pair<std::string, int>> expected = {{root, 3},   {sub, 3},    {deep, 3},
                                                         {FILE_B, 1}, {FILE_B, 1}, {FILE_A, 1}};
    EXPECT_EQ (expected, seen);
    EXPECT_EQ (
        0, lumv_fs_manager_traverse_tree (env.fs, TEST_REPO_ID, 1, EMPTY_SHA1, cb, &seen, FALSE));

    // Sizes come from the entries: 30 + 20 + 10 + 0 = 60. The file count of 4 includes the empty
    // file that the walk above leaves out.
    EXPECT_EQ (60, lumv_fs_manager_get_fs_size (env.fs, TEST_REPO_ID, 1, root.c_str ()));
    EXPECT_EQ (4, lumv_fs_manager_count_fs_files (env.fs, TEST_REPO_ID, 1, root.c_str ()));
    EXPECT_EQ (0, lumv_fs_manager_get_fs_size (env.fs, TEST_REPO_ID, 1, EMPTY_SHA1));
    EXPECT_EQ (0, lumv_fs_manager_count_fs_files (env.fs, TEST_REPO_ID, 1, EMPTY_SHA1));

    lumv_fs_manager_delete_object (env.fs, TEST_REPO_ID, 1, deep.c_str ());
    // With "deep" deleted the walk returns -1. When the last argument is TRUE, the missing folder
    // no longer fails it.
    EXPECT_EQ (-1, lumv_fs_manager_traverse_tree (env.fs, TEST_REPO_ID, 1, root.c_str (), cb, &seen,
                                                  FALSE));
    EXPECT_EQ (
        0, lumv_fs_manager_traverse_tree (env.fs, TEST_REPO_ID, 1, root.c_str (), cb, &seen, TRUE));
}

TEST_F (FsTree, VerifyFindsDamageAndMissingObjects)
{
    void *data = nullptr;
    int len = 0;
    ASSERT_EQ (
        0, lumv_obj_store_read_obj (env.fs->obj_store, TEST_REPO_ID, 1, sub.c_str (), &data, &len));
    std::string bad ((const char *)data, (size_t)len);
    g_free (data);
    // Flipping one bit in the middle of the stored "sub" object makes verification fail with
    // io_error left FALSE. FILE_A, which was never stored, fails with io_error set.
    bad[len / 2] ^= 0x10;
    ASSERT_EQ (0, lumv_obj_store_write_obj (env.fs->obj_store, TEST_REPO_ID, 1, sub.c_str (),
                                            bad.data (), len, FALSE));
    gboolean io_error = FALSE;
    EXPECT_FALSE (
        lumv_fs_manager_verify_object (env.fs, TEST_REPO_ID, 1, sub.c_str (), FALSE, &io_error));
    EXPECT_FALSE (io_error);
    EXPECT_FALSE (
        lumv_fs_manager_verify_object (env.fs, TEST_REPO_ID, 1, FILE_A, FALSE, &io_error));
    EXPECT_TRUE (io_error);
}

// get_dir returns version-0 entries in stored order, with "b" first; get_dir_sorted returns them
// in descending name order: c, b, a.
TEST (FsManager, Version0DirectoriesAreSortedOnRequest)
{
    FsEnv env;
    GList *entries = nullptr;
    for (const char *name : {"b", "c", "a"})
        entries =
            g_list_append (entries, lumv_dirent_new (0, FILE_A, 0100644, name, 0, nullptr, 0));
    std::string id = save_dir (env.fs, entries, 0);

    LumvDir *plain = lumv_fs_manager_get_dir (env.fs, TEST_REPO_ID, 0, id.c_str ());
    ASSERT_NE (nullptr, plain);
    EXPECT_STREQ ("b", ((LumvFsDirent *)plain->entries->data)->name);
    lumv_dir_free (plain);

    LumvDir *sorted = lumv_fs_manager_get_dir_sorted (env.fs, TEST_REPO_ID, 0, id.c_str ());
    ASSERT_NE (nullptr, sorted);
    std::vector<std::string> names;
    for (GList *p = sorted->entries; p; p = p->next)
        names.push_back (((LumvFsDirent *)p->data)->name);
    EXPECT_EQ (std::vector<std::string> ({"c", "b", "a"}), names);
    lumv_dir_free (sorted);
    EXPECT_TRUE (
        lumv_fs_manager_verify_object (env.fs, TEST_REPO_ID, 0, id.c_str (), TRUE, nullptr));
}

TEST (FsManager, Version0SizesLoadTheFileObjects)
{
    FsEnv env;
    std::vector<std::string> ids;
    // A version-0 file id covers the block list only: two lists, two files.
    for (gint64 size : {5, 7}) {
        // Two slots zeroed by g_new0: the first holds the single block id and the second stays
        // null.
        char **blocks = g_new0 (char *, 2);
        blocks[0] = g_strdup (size == 5 ? FILE_A : FILE_B);
        LumvFile *f = lumv_file_new (nullptr, 0, size, 1, blocks);
        ASSERT_EQ (0, lumv_file_save (env.fs, TEST_REPO_ID, 0, f));
        ids.push_back (f->file_id);
        lumv_file_unref (f);
    }
    GList *entries = nullptr;
    entries =
        g_list_append (entries, lumv_dirent_new (0, ids[0].c_str (), 0100644, "x", 0, nullptr, 0));
    entries =
        g_list_append (entries, lumv_dirent_new (0, ids[1].c_str (), 0100644, "w", 0, nullptr, 0));
    std::string root = save_dir (env.fs, entries, 0);
    // The entries were made with size 0, so the total 12 = 5 + 7 has to come from loading each
    // file object.
    EXPECT_EQ (12, lumv_fs_manager_get_fs_size (env.fs, TEST_REPO_ID, 0, root.c_str ()));
    EXPECT_EQ (7, lumv_fs_manager_get_file_size (env.fs, TEST_REPO_ID, 0, ids[1].c_str ()));
    // An id with no stored file object gives -1.
    EXPECT_EQ (-1, lumv_fs_manager_get_file_size (env.fs, TEST_REPO_ID, 0,
                                                  "ffffffffffffffffffffffffffffffffffffffff"));
}

} // namespace
