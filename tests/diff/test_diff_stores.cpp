// The diff over the daemon's real fs and commit stores: objects written to
// disk, read back through the managers.
#include "commit-mgr.h"
#include "fs-layer.h"
#include "commit.h"
#include "diff.h"
#include "fs-mgr.h"
#include "temp_dir.h"
#include "utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// The only library version_of answers with version 1; any other id gets -1.
const char *const STORES_LIB = "6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";

// Ids here are the SHA-1 hex of a string, so equal strings give equal ids, which rename pairing
// matches on.
std::string fid (const std::string &content)
{
    gchar *h = g_compute_checksum_for_string (G_CHECKSUM_SHA1, content.c_str (), -1);
    std::string s (h);
    g_free (h);
    return s;
}

class DiffStores : public ::testing::Test {
protected:
    // Both object stores live in the temp dir, as "fs" and "commits"; diff_use_managers routes
    // this fixture's diff calls to them and to version_of.
    DiffStores ()
    {
        fs = lumv_fs_manager_new_with_store (
            lumv_obj_store_new (lumv_fs_real (), dir.path ().c_str (), "fs"));
        commits = lumv_commit_manager_new_with_store (
            lumv_obj_store_new (lumv_fs_real (), dir.path ().c_str (), "commits"));
        diff_use_managers (fs, commits, &DiffStores::version_of, this);
    }
    ~DiffStores () override
    {
        // Detaches the diff from the managers before they are freed, so no later diff call reaches
        // them.
        diff_set_store (NULL);
        lumv_fs_manager_free (fs);
        lumv_commit_manager_free (commits);
    }

    static int version_of (void *data, const char *repo_id)
    {
        return strcmp (repo_id, STORES_LIB) == 0 ? 1 : -1;
    }

    // Saves a folder of (name, id, is-folder) entries; returns its id.
    std::string save_dir (std::vector<std::tuple<std::string, std::string, bool>> entries)
    {
        GList *list = NULL;
        // The flag picks S_IFDIR or S_IFREG as the mode; the list keeps the order given, which the
        // tests make descending.
        for (auto &[name, id, folder] : entries)
            list = g_list_append (list, lumv_dirent_new (1, id.c_str (), folder ? S_IFDIR : S_IFREG,
                                                         name.c_str (), 1000, "m@example.com", 3));
        LumvDir *d = lumv_dir_new (NULL, list, 1);
        EXPECT_EQ (lumv_dir_save (fs, STORES_LIB, 1, d), 0);
        // The id is copied out of the folder before the folder is freed.
        std::string id = d->dir_id;
        lumv_dir_free (d);
        return id;
    }

    LumvCommit *save_commit (const std::string &root, LumvCommit *p1 = NULL, LumvCommit *p2 = NULL)
    {
        LumvCommit *c =
            lumv_commit_new (NULL, STORES_LIB, root.c_str (), "me", EMPTY_SHA1, root.c_str (), 0);
        c->version = 1;
        // Parent ids are copied, so the commit owns its strings; the caller unrefs the commit.
        c->parent_id = p1 ? g_strdup (p1->commit_id) : NULL;
        c->second_parent_id = p2 ? g_strdup (p2->commit_id) : NULL;
        EXPECT_EQ (lumv_commit_manager_add_commit (commits, c), 0);
        return c;
    }

    tvtest::TempDir dir;
    LumvFSManager *fs;
    LumvCommitManager *commits;
};

TEST_F (DiffStores, CommitsAndMergesAreReadFromDisk)
{
    // Entries given in descending name order, as the change set stores them.
    std::string sub1 = save_dir ({{"x.txt", fid ("x"), false}});
    std::string root1 = save_dir ({{"b", sub1, true}, {"a.txt", fid ("a"), false}});
    std::string sub2 = save_dir ({{"y.txt", fid ("y"), false}, {"x.txt", fid ("x"), false}});
    std::string root2 = save_dir ({{"c", sub2, true}, {"a.txt", fid ("a2"), false}});
    LumvCommit *c1 = save_commit (root1);
    LumvCommit *c2 = save_commit (root2, c1);

    GList *results = NULL;
    // From root1 to root2, a.txt changed, y.txt is new, x.txt moved from b to c, and b is gone; c
    // itself appears only through the rename.
    ASSERT_EQ (diff_commits (c1, c2, &results, FALSE), 0);
    char *desc = diff_results_to_description (results);
    EXPECT_STREQ (desc, "Added or modified \"a.txt\" and 1 more files.\nRenamed \"x.txt\".\n"
                        "Removed directory \"b\".\n");
    g_free (desc);
    g_list_free_full (results, (GDestroyNotify)diff_entry_free);
    results = NULL;

    std::string root_m = save_dir ({{"c", sub2, true}, {"a.txt", fid ("merged"), false}});
    // c and its x.txt come from c2, and a.txt differs from both parents, so one M entry is the
    // whole result.
    LumvCommit *m = save_commit (root_m, c1, c2);
    ASSERT_EQ (diff_merge (m, &results, FALSE), 0);
    ASSERT_EQ (g_list_length (results), 1u);
    DiffEntry *de = (DiffEntry *)results->data;
    EXPECT_EQ (de->status, 'M');
    EXPECT_STREQ (de->name, "a.txt");
    g_list_free_full (results, (GDestroyNotify)diff_entry_free);

    for (LumvCommit *c : {c1, c2, m})
        lumv_commit_unref (c);
}

} // namespace
