/*
 * Stores commits as JSON objects in an object store and loads them back by their 40-character id.
 * It also walks a commit history from a head. The walk keeps a frontier ordered newest ctime
 * first, and a set of ids already queued so each commit is visited once. Every commit the walk
 * loads holds a reference that the queue or the current-commit guard drops, whether the walk
 * completes, hits its limit or returns early. Loaded commits get a back-pointer to the manager.
 */
#include "commit-mgr.h"

#include <string.h>

#include <list>
#include <memory>
#include <string>
#include <unordered_set>

#include "fs-layer.h"
#include "log.h"
#include "utils.h"

namespace {

// The walk's frontier: newest ctime first; a commit goes before queued
// commits of equal or older ctime, so among equals the later one comes first.
class CommitQueue {
public:
    // Drops the references of commits still queued when a walk stops early, on limit or on error.
    ~CommitQueue ()
    {
        for (LumvCommit *c : m_items)
            lumv_commit_unref (c);
    }
    // Linear insert before the first queued commit whose ctime is not newer. With ctimes [30, 20,
    // 20], pushing a 20 lands at index 1, ahead of both older 20s.
    void push (LumvCommit *commit)
    {
        auto it = m_items.begin ();
        while (it != m_items.end () && (*it)->ctime > commit->ctime)
            ++it;
        m_items.insert (it, commit);
    }
    // Callers check empty() first; front() on an empty list is undefined.
    LumvCommit *pop ()
    {
        LumvCommit *c = m_items.front ();
        m_items.pop_front ();
        return c;
    }
    bool empty () const { return m_items.empty (); }

private:
    std::list<LumvCommit *> m_items;
};

gboolean traverse_commit_tree_common (LumvCommitManager *mgr, const char *repo_id, int version,
                                      const char *head, CommitTraverseFunc func, void *data,
                                      int limit, gboolean skip_errors, gboolean ignore_missing)
{
    g_return_val_if_fail (mgr != NULL && head != NULL && func != NULL, FALSE);

    LumvCommit *commit = lumv_commit_manager_get_commit (mgr, repo_id, version, head);
    if (!commit) {
        lumivar_warning ("Failed to find commit %s.\n", head);
        return FALSE;
    }

    CommitQueue queue;
    // Ids are marked when queued, not when visited, so a merge parent reached by two paths is
    // loaded and queued only once.
    std::unordered_set<std::string> seen;
    queue.push (commit);
    seen.insert (commit->commit_id);

    int visited = 0;
    while (!queue.empty ()) {
        // The limit counts callback calls, so limit 3 calls func for exactly three commits when
        // the history has that many.
        if (limit > 0 && visited >= limit)
            break;
        // Owns the popped reference, so it is released on every path out of this iteration,
        // including the early FALSE returns.
        std::unique_ptr<LumvCommit, decltype (&lumv_commit_unref)> current (queue.pop (),
                                                                            lumv_commit_unref);
        visited++;
        gboolean stop = FALSE;
        if (!func (current.get (), data, &stop)) {
            lumivar_warning ("[comit-mgr] CommitTraverseFunc failed\n");
            if (!skip_errors)
                return FALSE;
        }
        // Stopping skips only this commit's parents; they can still be queued through another
        // child that did not stop.
        if (stop)
            continue;

        // First parent is tried before the second, so with equal ctimes the second parent ends up
        // ahead in the queue.
        const char *parents[2] = {current->parent_id, current->second_parent_id};
        for (int i = 0; i < 2; i++) {
            const char *pid = parents[i];
            if (!pid || seen.count (pid))
                continue;
            LumvCommit *parent = lumv_commit_manager_get_commit (mgr, repo_id, version, pid);
            // With ignore_missing, a parent that cannot be loaded is passed over silently and also
            // not marked seen, so another child may try it again.
            if (!parent) {
                if (ignore_missing)
                    continue;
                lumivar_warning ("Failed to find commit %s\n", pid);
                if (i == 0)
                    lumivar_warning ("[comit-mgr] insert parent commit failed\n");
                else
                    lumivar_warning ("[comit-mgr]insert second parent commit failed\n");
                if (!skip_errors)
                    return FALSE;
                continue;
            }
            queue.push (parent);
            seen.insert (parent->commit_id);
        }
    }
    return TRUE;
}

} // namespace

LumvCommitManager *lumv_commit_manager_new (LumvFs *fs, const char *lumv_dir)
{
    g_return_val_if_fail (lumv_dir != NULL, NULL);
    LumvObjStore *store = lumv_obj_store_new (fs, lumv_dir, "commits");
    if (!store)
        return NULL;
    return lumv_commit_manager_new_with_store (store);
}

LumvCommitManager *lumv_commit_manager_new_with_store (LumvObjStore *store)
{
    g_return_val_if_fail (store != NULL, NULL);
    LumvCommitManager *mgr = g_new0 (LumvCommitManager, 1);
    mgr->obj_store = store;
    return mgr;
}

void lumv_commit_manager_free (LumvCommitManager *mgr)
{
    if (!mgr)
        return;
    lumv_obj_store_free (mgr->obj_store);
    g_free (mgr);
}

int lumv_commit_manager_init (LumvCommitManager *mgr)
{
    g_return_val_if_fail (mgr != NULL, -1);
    if (lumv_obj_store_init (mgr->obj_store) < 0) {
        lumivar_warning ("[commit mgr] Failed to init commit object store.\n");
        return -1;
    }
    return 0;
}

int lumv_commit_manager_add_commit (LumvCommitManager *mgr, LumvCommit *commit)
{
    g_return_val_if_fail (mgr != NULL && commit != NULL, -1);
    gsize len = 0;
    char *data = lumv_commit_to_data (commit, &len);
    if (!data)
        return -1;
    int ret = -1;
    // The store takes an int length, so a text longer than G_MAXINT is refused with -1 instead of
    // being truncated.
    if (len <= (gsize)G_MAXINT)
        ret = lumv_obj_store_write_obj (mgr->obj_store, commit->repo_id, commit->version,
                                        commit->commit_id, data, (int)len, FALSE);
    g_free (data);
    return ret;
}

void lumv_commit_manager_del_commit (LumvCommitManager *mgr, const char *repo_id, int version,
                                     const char *id)
{
    g_return_if_fail (mgr != NULL);
    g_return_if_fail (id != NULL);
    lumv_obj_store_delete_obj (mgr->obj_store, repo_id, version, id);
}

LumvCommit *lumv_commit_manager_get_commit (LumvCommitManager *mgr, const char *repo_id,
                                            int version, const char *id)
{
    g_return_val_if_fail (mgr != NULL, NULL);
    // Only a 40-character id is tried, which also keeps a NULL or malformed id out of the store
    // lookup.
    if (!id || strlen (id) != 40)
        return NULL;

    void *data = NULL;
    int len = 0;
    if (lumv_obj_store_read_obj (mgr->obj_store, repo_id, version, id, &data, &len) < 0)
        return NULL;

    json_error_t error;
    json_t *object = lumv_commit_parse_json (static_cast<char *> (data), (gsize)len, &error);
    g_free (data);
    if (!object) {
        lumivar_warning ("Failed to load commit json object: %s.\n", error.text);
        return NULL;
    }
    LumvCommit *commit = lumv_commit_from_json_object (id, object);
    json_decref (object);
    // The back-pointer is set on each commit loaded here, so later code can reach the manager from
    // the commit.
    if (commit)
        commit->manager = mgr;
    return commit;
}

LumvCommit *lumv_commit_manager_get_commit_compatible (LumvCommitManager *mgr, const char *repo_id,
                                                       const char *id)
{
    // Storage version 1 is tried first, so a commit present under both versions loads from version
    // 1.
    LumvCommit *commit = lumv_commit_manager_get_commit (mgr, repo_id, 1, id);
    if (!commit)
        commit = lumv_commit_manager_get_commit (mgr, repo_id, 0, id);
    return commit;
}

gboolean lumv_commit_manager_commit_exists (LumvCommitManager *mgr, const char *repo_id,
                                            int version, const char *id)
{
    g_return_val_if_fail (mgr != NULL, FALSE);
    return lumv_obj_store_obj_exists (mgr->obj_store, repo_id, version, id);
}

int lumv_commit_manager_remove_store (LumvCommitManager *mgr, const char *store_id)
{
    g_return_val_if_fail (mgr != NULL, -1);
    return lumv_obj_store_remove_store (mgr->obj_store, store_id);
}

gboolean lumv_commit_manager_traverse_commit_tree (LumvCommitManager *mgr, const char *repo_id,
                                                   int version, const char *head,
                                                   CommitTraverseFunc func, void *data,
                                                   gboolean skip_errors)
{
    return traverse_commit_tree_common (mgr, repo_id, version, head, func, data, 0, skip_errors,
                                        FALSE);
}

gboolean lumv_commit_manager_traverse_commit_tree_ignore_missing (LumvCommitManager *mgr,
                                                                  const char *repo_id, int version,
                                                                  const char *head,
                                                                  CommitTraverseFunc func,
                                                                  void *data, gboolean skip_errors)
{
    return traverse_commit_tree_common (mgr, repo_id, version, head, func, data, 0, skip_errors,
                                        TRUE);
}

gboolean lumv_commit_manager_traverse_commit_tree_truncated (LumvCommitManager *mgr,
                                                             const char *repo_id, int version,
                                                             const char *head,
                                                             CommitTraverseFunc func, void *data,
                                                             int limit, gboolean skip_errors)
{
    return traverse_commit_tree_common (mgr, repo_id, version, head, func, data, limit, skip_errors,
                                        FALSE);
}
