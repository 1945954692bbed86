// Diffs named by commits: the library's storage version comes from its
// record, the roots from the commits.
#include "diff.h"

#include "commit.h"
#include "diff-private.h"
#include "log.h"

namespace {

// The storage version of the commit's library, or -1 (logged).
int repo_version (const DiffStore &store, const char *repo_id)
{
    // A store without a repo-version callback also counts as a failure, so that case and a
    // negative version from the callback both give -1 and one warning.
    int version = store.get_repo_version ? store.get_repo_version (store.ctx, repo_id) : -1;
    if (version < 0)
        g_warning ("Failed to get repo %s.\n", repo_id);
    return version;
}

} // namespace

// Only commit1's library is looked up: its id and version serve both root trees, and commit2's
// repo_id is not read. Renames are paired inside diff_commit_roots.
int diff_commits (LumvCommit *commit1, LumvCommit *commit2, GList **results, gboolean fold_dir_diff)
{
    g_return_val_if_fail (commit1 != NULL && commit2 != NULL && results != NULL, -1);
    DiffStore store;
    if (!diff_get_store (&store)) {
        g_critical ("diff_commits: no store to read from\n");
        return -1;
    }
    int version = repo_version (store, commit1->repo_id);
    if (version < 0)
        return -1;
    return diff_commit_roots (commit1->repo_id, version, commit1->root_id, commit2->root_id,
                              results, fold_dir_diff);
}

int diff_merge (LumvCommit *merge, GList **results, gboolean fold_dir_diff)
{
    g_return_val_if_fail (merge != NULL && results != NULL, -1);
    // Unlike diff_commits, this refuses a result list that already holds entries.
    g_return_val_if_fail (*results == NULL, -1);
    g_return_val_if_fail (merge->parent_id != NULL && merge->second_parent_id != NULL, -1);
    DiffStore store;
    // get_commit is checked here because the parents are loaded below; a missing get_repo_version
    // is handled by repo_version.
    if (!diff_get_store (&store) || !store.get_commit) {
        g_critical ("diff_merge: no store to read from\n");
        return -1;
    }
    int version = repo_version (store, merge->repo_id);
    if (version < 0)
        return -1;

    // Both parents are loaded under the merge's library and version. Every loaded parent is
    // released with lumv_commit_unref on each later path, including when the second load fails.
    LumvCommit *parent1 = store.get_commit (store.ctx, merge->repo_id, version, merge->parent_id);
    if (!parent1) {
        g_warning ("failed to find commit %s:%s.\n", merge->repo_id, merge->parent_id);
        return -1;
    }
    LumvCommit *parent2 =
        store.get_commit (store.ctx, merge->repo_id, version, merge->second_parent_id);
    if (!parent2) {
        g_warning ("failed to find commit %s:%s.\n", merge->repo_id, merge->second_parent_id);
        lumv_commit_unref (parent1);
        return -1;
    }
    int ret = diff_merge_roots (merge->repo_id, version, merge->root_id, parent1->root_id,
                                parent2->root_id, results, fold_dir_diff);
    lumv_commit_unref (parent1);
    lumv_commit_unref (parent2);
    return ret;
}
