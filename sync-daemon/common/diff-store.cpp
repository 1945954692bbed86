// The diff store of the running daemon: directories from the fs manager,
// commits from the commit manager, storage versions from the caller.
#include "diff.h"

#include "commit-mgr.h"
#include "fs-mgr.h"

namespace {

struct Managers {
    LumvFSManager *fs_mgr;
    LumvCommitManager *commit_mgr;
    int (*repo_version) (void *data, const char *repo_id);
    void *data;
};

// Set once at start, read by every diff after.
Managers managers;

LumvDir *get_dir (void *ctx, const char *store_id, int version, const char *dir_id)
{
    return lumv_fs_manager_get_dir (((Managers *)ctx)->fs_mgr, store_id, version, dir_id);
}

LumvCommit *get_commit (void *ctx, const char *repo_id, int version, const char *commit_id)
{
    return lumv_commit_manager_get_commit (((Managers *)ctx)->commit_mgr, repo_id, version,
                                           commit_id);
}

int get_repo_version (void *ctx, const char *repo_id)
{
    Managers *m = (Managers *)ctx;
    return m->repo_version ? m->repo_version (m->data, repo_id) : -1;
}

} // namespace

void diff_use_managers (LumvFSManager *fs_mgr, LumvCommitManager *commit_mgr,
                        int (*repo_version) (void *data, const char *repo_id), void *data)
{
    g_return_if_fail (fs_mgr != NULL && commit_mgr != NULL && repo_version != NULL);
    managers = {fs_mgr, commit_mgr, repo_version, data};
    DiffStore store = {get_dir, get_commit, get_repo_version, &managers};
    diff_set_store (&store);
}
