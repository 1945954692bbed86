// Real block, commit and fs stores in a private folder, wired as the daemon
// wires them, for the tests of the fs manager, indexing, checkout and
// history lookups.
#ifndef TV_FS_ENV_H
#define TV_FS_ENV_H

#include <string>
#include <vector>

#include "block-mgr.h"
#include "cdc.h"
#include "commit-mgr.h"
#include "fileops.h"
#include "fs-mgr.h"
#include "temp_dir.h"

// Every helper below reads and writes this one repo id, so counts and lookups see only objects
// stored under it.
#define TEST_REPO_ID "0b6a9d3e-5f41-4c2a-9e77-1d2c3b4a5f60"
#define TEST_CREATOR_ID "1111111111111111111111111111111111111111"

class FsEnv {
public:
    // cdc_init runs before any manager is made, and tmpfiles and wt are created up front so that
    // indexing and worktree writes find their folders. All three managers use the real file layer
    // over the same data folder.
    FsEnv ()
    {
        cdc_init ();
        std::string data = dir.join ("data");
        mkdir_with_parents ((data + "/tmpfiles").c_str ());
        mkdir_with_parents (dir.join ("wt").c_str ());
        blocks = lumv_block_manager_new (lumv_fs_real (), data.c_str (), nullptr);
        commits = lumv_commit_manager_new (lumv_fs_real (), data.c_str ());
        fs = lumv_fs_manager_new (lumv_fs_real (), data.c_str ());
        // The fs manager reaches blocks and commits only through these two pointers, so indexing
        // and history lookups in tests go through the stores this object owns.
        fs->block_mgr = blocks;
        fs->commit_mgr = commits;
    }
    ~FsEnv ()
    {
        // The fs manager goes first, since it holds pointers to the commit and block managers
        // freed after it.
        lumv_fs_manager_free (fs);
        lumv_commit_manager_free (commits);
        lumv_block_manager_free (blocks);
    }
    // Copies would free the same three managers twice, so copying is not allowed.
    FsEnv (const FsEnv &) = delete;
    FsEnv &operator= (const FsEnv &) = delete;

    /* Path of `rel` in the worktree folder. */
    std::string wt (const std::string &rel) const { return dir.join ("wt/" + rel); }

    /* The stored bytes of block `id`, or "<missing>". */
    std::string block (const std::string &id, int version = 1) const
    {
        BlockHandle *h =
            lumv_block_manager_open_block (blocks, TEST_REPO_ID, version, id.c_str (), BLOCK_READ);
        if (!h)
            return "<missing>";
        std::string out;
        char buf[65536];
        int n;
        // Reading stops at the first return of zero or below, so the result is whatever was read
        // before that.
        while ((n = lumv_block_manager_read_block (blocks, h, buf, sizeof (buf))) > 0)
            out.append (buf, (size_t)n);
        lumv_block_manager_close_block (blocks, h);
        lumv_block_manager_block_handle_free (blocks, h);
        return out;
    }

    int block_count () const
    {
        return lumv_block_manager_get_block_number (blocks, TEST_REPO_ID, 1);
    }

    int object_count (int version = 1) const
    {
        int n = 0;
        // The callback adds one per object and returns TRUE to go on to the next one.
        lumv_obj_store_foreach_obj (
            fs->obj_store, TEST_REPO_ID, version,
            [] (const char *, int, const char *, void *data) -> gboolean {
                ++*(int *)data;
                return TRUE;
            },
            &n);
        return n;
    }

    /* Stores a commit of `root_id` and returns its id. */
    std::string commit (const std::string &root_id, const char *parent, const char *creator,
                        gint64 ctime, int version = 1, const char *second_parent = nullptr)
    {
        LumvCommit *c = lumv_commit_new (nullptr, TEST_REPO_ID, root_id.c_str (), creator,
                                         TEST_CREATOR_ID, "change", ctime);
        // g_strdup passes a null parent through as null, which gives a root commit or a commit
        // with a single parent.
        c->parent_id = g_strdup (parent);
        c->second_parent_id = g_strdup (second_parent);
        c->version = version;
        lumv_commit_manager_add_commit (commits, c);
        // The id is copied before the unref, since the unref may free the commit.
        std::string id = c->commit_id;
        lumv_commit_unref (c);
        return id;
    }

    tvtest::TempDir dir;
    LumvFSManager *fs;
    LumvBlockManager *blocks;
    LumvCommitManager *commits;
};

/* Stores a directory of `entries` (taken over) and returns its id. */
inline std::string save_dir (LumvFSManager *fs, GList *entries, int version = 1)
{
    LumvDir *d = lumv_dir_new (nullptr, entries, version);
    lumv_dir_save (fs, TEST_REPO_ID, version, d);
    // The id is copied before lumv_dir_free releases the directory, along with the entries it took
    // over.
    std::string id = d->dir_id;
    lumv_dir_free (d);
    return id;
}

#endif
