// Last modifier of a file from history, and the common ancestor of two commits.
#include "merge.h"

#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "commit-mgr.h"
#include "fs-mgr.h"
#include "log.h"
#include "utils.h"

#undef DEBUG_FLAG
// Tags this module's lumivar_debug output with the Merge category.
#define DEBUG_FLAG LUMIVAR_DEBUG_MERGE

namespace {

LumvCommitManager *commit_mgr_of (LumvFSManager *mgr)
{
    // A NULL manager yields a NULL commit manager, which get_last_modifier_and_mtime rejects.
    return mgr ? mgr->commit_mgr : NULL;
}

/* The id of `path` in the tree of `commit` (NULL when absent); false on a
 * lookup error. */
bool path_id_in_commit (LumvFSManager *mgr, const char *store_id, int version, LumvCommit *commit,
                        const char *path, char **id)
{
    // Only a reported error means failure; a NULL id without an error means the path is absent
    // from that tree.
    GError *error = NULL;
    *id = lumv_fs_manager_path_to_obj_id (mgr, store_id, version, commit->root_id, path, NULL,
                                          &error);
    if (error) {
        g_clear_error (&error);
        return false;
    }
    return true;
}

/* Whether `commit` changed `path` against its parents: 1 changed, 0 not
 * changed (`*next` names the parent to follow), -1 on error. `file_id` is
 * the path's id in `commit`. */
int file_changed_in_commit (LumvFSManager *mgr, const char *repo_id, const char *store_id,
                            int version, LumvCommit *commit, const char *path, const char *file_id,
                            std::string *next)
{
    LumvCommitManager *cm = commit_mgr_of (mgr);
    LumvCommit *p1 = lumv_commit_manager_get_commit (cm, repo_id, version, commit->parent_id);
    if (!p1) {
        g_warning ("Failed to find commit %s.\n", commit->parent_id);
        return -1;
    }
    // When the first parent's root is EMPTY_SHA1, the file counts as changed without any tree
    // lookup.
    if (strcmp (p1->root_id, EMPTY_SHA1) == 0) {
        lumv_commit_unref (p1);
        return 1;
    }
    LumvCommit *p2 = NULL;
    if (commit->second_parent_id) {
        p2 = lumv_commit_manager_get_commit (cm, repo_id, version, commit->second_parent_id);
        if (!p2) {
            g_warning ("Failed to find commit %s.\n", commit->second_parent_id);
            lumv_commit_unref (p1);
            return -1;
        }
    }

    char *id1 = NULL, *id2 = NULL;
    int ret = -1;
    // If either lookup fails, ret stays -1.
    if (path_id_in_commit (mgr, store_id, version, p1, path, &id1) &&
        (!p2 || path_id_in_commit (mgr, store_id, version, p2, path, &id2))) {
        bool same1 = id1 && strcmp (id1, file_id) == 0;
        bool same2 = id2 && strcmp (id2, file_id) == 0;
        if (!p2) {
            // With one parent the file is unchanged only when its id matches. `*next` is set to
            // that parent either way, but the caller follows it only when unchanged.
            ret = same1 ? 0 : 1;
            *next = p1->commit_id;
        } else if (id1 && id2) {
            // Both parents have the path: a match in either means unchanged, and the first parent
            // is preferred. Example: id1 differs and id2 matches gives 0 with next = p2.
            ret = (same1 || same2) ? 0 : 1;
            *next = same1 ? p1->commit_id : p2->commit_id;
        } else if (id1 || id2) {
            // Only one parent has the path, and the walk follows that one. Example: id1 NULL and
            // id2 equal to file_id gives 0 with next = p2.
            ret = (same1 || same2) ? 0 : 1;
            *next = id1 ? p1->commit_id : p2->commit_id;
        } else {
            // Neither parent has the path, so this commit created it.
            ret = 1;
        }
    }
    g_free (id1);
    g_free (id2);
    lumv_commit_unref (p1);
    lumv_commit_unref (p2);
    return ret;
}

// Follows one parent per step from the head until a commit changed `path`, then reports that
// commit's creator and ctime. Reaching a commit without a parent returns 0 and leaves the outputs
// as the caller set them.
int last_modifier_v0 (LumvFSManager *mgr, const char *repo_id, const char *store_id, int version,
                      const char *head_id, const char *path, char **modifier, gint64 *mtime)
{
    LumvCommitManager *cm = commit_mgr_of (mgr);
    std::string cur = head_id;
    /* Commits come from the server: one that names itself or a descendant
     * as parent would send the walk round for ever. Such a history ends
     * where it loops, as at a commit without parent. */
    std::set<std::string> visited;
    for (;;) {
        if (!visited.insert (cur).second) {
            g_warning ("History of repo %.8s loops at commit %s.\n", repo_id, cur.c_str ());
            return 0;
        }
        LumvCommit *commit = lumv_commit_manager_get_commit (cm, repo_id, version, cur.c_str ());
        if (!commit)
            return -1;
        if (!commit->parent_id) {
            lumv_commit_unref (commit);
            return 0;
        }
        char *file_id = NULL;
        // A path missing from the commit being examined, including the head, is an error, not "no
        // modifier".
        if (!path_id_in_commit (mgr, store_id, version, commit, path, &file_id) || !file_id) {
            lumv_commit_unref (commit);
            return -1;
        }
        std::string next;
        int changed =
            file_changed_in_commit (mgr, repo_id, store_id, version, commit, path, file_id, &next);
        g_free (file_id);
        if (changed < 0) {
            lumv_commit_unref (commit);
            return -1;
        }
        if (changed) {
            *modifier = g_strdup (commit->creator_name);
            *mtime = commit->ctime;
            lumv_commit_unref (commit);
            return 0;
        }
        lumv_commit_unref (commit);
        // The parent chosen by file_changed_in_commit is the one whose tree still holds the same
        // file id.
        cur = next;
    }
}

} // namespace

int get_last_modifier_and_mtime (LumvFSManager *mgr, const char *repo_id, const char *store_id,
                                 int version, const char *head_id, const char *path,
                                 char **modifier, gint64 *mtime)
{
    *modifier = NULL;
    *mtime = 0;
    LumvCommitManager *cm = commit_mgr_of (mgr);
    // The outputs were cleared first, so they stay NULL and 0 on every early return.
    if (!cm || !head_id || !path)
        return -1;
    // Version 0 trees carry no per-entry modifier, so the history is walked instead.
    if (version < 1)
        return last_modifier_v0 (mgr, repo_id, store_id, version, head_id, path, modifier, mtime);

    LumvCommit *head = lumv_commit_manager_get_commit (cm, repo_id, version, head_id);
    if (!head) {
        g_warning ("Failed to get commit %s.\n", head_id);
        return -1;
    }
    const char *slash = strrchr (path, '/');
    // The path is split at its last '/'. "a/b/c.txt" gives parent "a/b" and name "c.txt"; "c.txt"
    // gives an empty parent.
    std::string parent = slash ? std::string (path, (size_t)(slash - path)) : std::string ();
    const char *name = slash ? slash + 1 : path;

    GError *error = NULL;
    LumvDir *dir = lumv_fs_manager_get_dir_by_path (mgr, store_id, version, head->root_id,
                                                    parent.c_str (), &error);
    // Only root_id was needed, so the head is released before the folder result is checked.
    lumv_commit_unref (head);
    if (!dir) {
        g_warning ("dir %s doesn't exist in repo %s.\n", parent.c_str (), repo_id);
        g_clear_error (&error);
        return -1;
    }
    // No matching entry leaves modifier NULL and mtime 0, yet still returns 0.
    for (GList *p = dir->entries; p; p = p->next) {
        LumvFsDirent *d = (LumvFsDirent *)p->data;
        if (strcmp (d->name, name) == 0) {
            *modifier = g_strdup (d->modifier);
            *mtime = d->mtime;
            break;
        }
    }
    lumv_dir_free (dir);
    return 0;
}

char *conflict_copy_name_from_history (LumvFSManager *mgr, const char *repo_id, int version,
                                       const char *head_id, const char *in_repo_path,
                                       const char *file_path)
{
    char *modifier = NULL;
    gint64 mtime = 0;
    // The repo id doubles as the store id. A NULL modifier yields the conflict name form without a
    // modifier.
    if (get_last_modifier_and_mtime (mgr, repo_id, repo_id, version, head_id, in_repo_path,
                                     &modifier, &mtime) < 0)
        return NULL;
    char *name = make_unique_conflict_copy_name (file_path, modifier, mtime);
    g_free (modifier);
    return name;
}

/* ---- Common ancestors ---- */

namespace {

// A commit id with its ctime; candidate lists are kept ordered by ctime, newest first.
struct Candidate {
    std::string id;
    gint64 ctime;
};

/* Ids of the commits reachable from `head` (itself included). */
bool reachable_ids (LumvCommitManager *mgr, const char *repo_id, int version, const char *head,
                    std::set<std::string> &ids)
{
    auto collect = [] (LumvCommit *commit, void *data, gboolean *stop) -> gboolean {
        ((std::set<std::string> *)data)->insert (commit->commit_id);
        // Returning TRUE keeps the traversal going, and stop is never set, so every reachable
        // commit is collected.
        return TRUE;
    };
    return lumv_commit_manager_traverse_commit_tree (mgr, repo_id, version, head, collect, &ids,
                                                     FALSE);
}

/* Newest first; a later insertion goes before earlier ones of equal time. */
void insert_sorted (std::vector<Candidate> &list, const Candidate &c)
{
    // Inserts before the first entry whose time is not newer. Example: times [30,20,10] with a new
    // 20 give [30, new 20, old 20, 10].
    auto pos = std::find_if (list.begin (), list.end (),
                             [&] (const Candidate &o) { return o.ctime <= c.ctime; });
    list.insert (pos, c);
}

/* The commits reachable from both `a` and `b` that no walk from `b` passes
 * on the way to another such commit. */
bool common_frontier (LumvCommitManager *mgr, const char *repo_id, int version, const char *a,
                      const char *b, std::vector<Candidate> &out)
{
    std::set<std::string> from_a;
    if (!reachable_ids (mgr, repo_id, version, a, from_a))
        return false;
    struct Walk {
        std::set<std::string> *from_a;
        std::vector<Candidate> *out;
    } walk = {&from_a, &out};
    auto visit = [] (LumvCommit *commit, void *data, gboolean *stop) -> gboolean {
        Walk *w = (Walk *)data;
        // A commit from `b`'s walk counts only when `a` also reaches it; it is recorded and stop
        // is raised for it.
        if (w->from_a->count (commit->commit_id)) {
            insert_sorted (*w->out, {commit->commit_id, commit->ctime});
            *stop = TRUE;
        }
        return TRUE;
    };
    return lumv_commit_manager_traverse_commit_tree (mgr, repo_id, version, b, visit, &walk, FALSE);
}

/* Drops the candidates that are ancestors of another candidate. */
bool keep_independent (LumvCommitManager *mgr, const char *repo_id, int version,
                       std::vector<Candidate> &list)
{
    lumivar_debug ("Get independent commits.\n");
    // Marks are collected first and removed afterwards, so every candidate's ancestors are checked
    // against the full list. Example: if Y is reachable from X, Y is dropped.
    std::vector<bool> drop (list.size (), false);
    for (size_t i = 0; i < list.size (); i++) {
        std::set<std::string> ancestors;
        if (!reachable_ids (mgr, repo_id, version, list[i].id.c_str (), ancestors))
            return false;
        for (size_t j = 0; j < list.size (); j++)
            if (j != i && ancestors.count (list[j].id))
                drop[j] = true;
    }
    std::vector<Candidate> kept;
    for (size_t i = 0; i < list.size (); i++)
        if (!drop[i])
            kept.push_back (list[i]);
    list.swap (kept);
    return true;
}

bool merge_base_id (LumvCommitManager *mgr, const char *repo_id, int version, const char *head,
                    const char *remote, std::string &base)
{
    std::vector<Candidate> list;
    if (!common_frontier (mgr, repo_id, version, head, remote, list))
        return false;
    // Each round drops candidates that are ancestors of others. If several remain, the newest two
    // are replaced by their own common frontier and the others are merged back in by time.
    while (list.size () > 1) {
        if (!keep_independent (mgr, repo_id, version, list))
            return false;
        if (list.size () <= 1)
            break;
        /* Still several: their own common ancestors replace the newest two. */
        std::vector<Candidate> next;
        if (!common_frontier (mgr, repo_id, version, list[0].id.c_str (), list[1].id.c_str (),
                              next))
            return false;
        for (size_t i = 2; i < list.size (); i++)
            insert_sorted (next, list[i]);
        list.swap (next);
    }
    // No common commit still counts as success, with an empty id.
    base = list.empty () ? std::string () : list[0].id;
    return true;
}

} // namespace

LumvCommit *find_merge_base (LumvCommitManager *mgr, LumvCommit *head, LumvCommit *remote)
{
    std::string base;
    if (!merge_base_id (mgr, head->repo_id, head->version, head->commit_id, remote->commit_id,
                        base)) {
        g_warning ("Failed to load commit hash.\n");
        return NULL;
    }
    if (base.empty ())
        return NULL;
    // Both commits are assumed to share the head's repo id and version.
    return lumv_commit_manager_get_commit (mgr, head->repo_id, head->version, base.c_str ());
}

int compare_commit_positions (LumvCommitManager *mgr, const char *repo_id, int version,
                              const char *commit1, const char *commit2)
{
    // Equal ids are answered without loading any history.
    if (strcmp (commit1, commit2) == 0)
        return COMMIT_POS_UP_TO_DATE;
    std::string base;
    if (!merge_base_id (mgr, repo_id, version, commit1, commit2, base))
        return COMMIT_POS_INDEPENDENT;
    if (base == commit1)
        return COMMIT_POS_UP_TO_DATE;
    // A base equal to neither commit, including an empty one, falls through to INDEPENDENT.
    if (base == commit2)
        return COMMIT_POS_FAST_FORWARD;
    return COMMIT_POS_INDEPENDENT;
}

gboolean commit_is_fast_forward (LumvCommitManager *mgr, const char *repo_id, int version,
                                 const char *commit1, const char *commit2)
{
    return compare_commit_positions (mgr, repo_id, version, commit1, commit2) ==
           COMMIT_POS_FAST_FORWARD;
}
