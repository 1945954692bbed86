// The folder a clone goes into: choosing it and checking that it collides
// with nothing the daemon or another library uses.
#include "clone-internal.h"
#include "fileops.h"

#include "lumivar-error.h"
#include "lumivar-session.h"
#include "path-utils.h"
#include "repo-mgr.h"

#include <string.h>
#include <sys/stat.h>

#include <string>

namespace {

/* '/' and '\' as one separator, runs as one, no trailing one (the root
 * stays "/"). */
std::string normalize_separators (const char *path)
{
    std::string out;
    for (const char *p = path; *p; p++) {
        char c = (*p == '\\') ? '/' : *p;
        // A separator that follows another is dropped, so "a\\//b" becomes "a/b" and backslashes
        // come out as '/'.
        if (c == '/' && !out.empty () && out.back () == '/')
            continue;
        out.push_back (c);
    }
    while (out.size () > 1 && out.back () == '/')
        out.pop_back ();
    return out;
}

/* TRUE when `inner` lies strictly inside `outer` (both normalised). */
bool lies_inside (const std::string &inner, const std::string &outer)
{
    // inner must be longer than outer and begin with it; the next character must then be a
    // separator, so "/a/bc" is not inside "/a/b" while "/a/b/c" is.
    if (inner.size () <= outer.size () || inner.compare (0, outer.size (), outer) != 0)
        return false;
    // outer ends with '/' only when it is the root "/", and then every longer absolute path lies
    // inside it.
    return outer.back () == '/' || inner[outer.size ()] == '/';
}

// Returns 0 so that a check can hand back its "not allowed" answer and set the general error in
// one statement.
int conflict (GError **error, const char *message)
{
    g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_GENERAL, "%s", message);
    return 0;
}

} // namespace

int path_relation (const char *a, const char *b)
{
    if (!a || !b)
        return 0;
    std::string na = normalize_separators (a), nb = normalize_separators (b);
    if (na == nb || lies_inside (nb, na))
        return -1;
    if (lies_inside (na, nb))
        return 1;
    return 0;
}

char *fileserver_url (const char *url)
{
    size_t len = strlen (url);
    if (len <= 7)
        return g_strdup (url);
    const char *colon = strrchr (url + 7, ':');
    if (!colon)
        return g_strdup_printf ("%s:8082", url);
    return g_strdup_printf ("%.*s:8082", (int)(colon - url), url);
}

char *unique_worktree_name (const char *path)
{
    // There is no upper bound: the loop runs until a name is missing on disk, starting at "-1".
    // The caller owns the returned string.
    for (int i = 1;; i++) {
        char *candidate = g_strdup_printf ("%s-%d", path, i);
        if (!lumv_file_exists (candidate))
            return candidate;
        g_free (candidate);
    }
}

// Init, error and the running states all count as active, so a failed task still holds its
// worktree until it is replaced.
gboolean clone_task_active (const LumvCloneTask *task)
{
    return task->state != CLONE_STATE_DONE && task->state != CLONE_STATE_CANCELED;
}

gboolean check_library_name (const char *name, GError **error)
{
    // Preset so that a null, empty or slashed name, which skips the platform check, still gets the
    // "invalid characters" message.
    int kind = LUMV_INVALID_PATH_NAME;
    gboolean bad = !name || !*name || strchr (name, '/') || strchr (name, '\\') ||
                   check_windows_invalid_path (name, &kind);
    if (!bad)
        return TRUE;
    g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_BAD_ARGS, "%s",
                 kind == LUMV_INVALID_PATH_TRAILING
                     ? "Library name ends with space or period character"
                     : "Library name contains invalid characters such as ':', '*', '|', '?'");
    return FALSE;
}

// The caller must hold mgr->lock while the task table is walked. Any overlap with the data or
// config folder is refused, but for the worktree parent only the parent itself or a folder
// containing it is refused; a path inside it is allowed.
int clone_check_worktree_locked (LumvCloneManager *mgr, const char *path, GError **error)
{
    LumivarSession *session = lumv;
    if (path_relation (path, session->lumv_dir) != 0 ||
        path_relation (path, session->worktree_dir) == -1 ||
        path_relation (path, session->config_dir) != 0) {
        g_warning ("Worktree path conflicts with lumivar system path.\n");
        return conflict (error, "Worktree conflicts system path");
    }

    GList *repos = lumv_repo_manager_list_repos (session->repo_mgr, -1, -1);
    for (GList *l = repos; l; l = l->next) {
        LumvRepo *repo = static_cast<LumvRepo *> (l->data);
        const char *wt = lumv_repo_get_text (&repo->worktree);
        if (wt && path_relation (path, wt) != 0) {
            g_warning ("Worktree path conflict with repo %s.\n", lumv_repo_get_text (&repo->name));
            lumv_repo_list_free (repos);
            return conflict (error, "Worktree conflicts existing repo");
        }
    }
    lumv_repo_list_free (repos);

    GHashTableIter iter;
    gpointer value;
    g_hash_table_iter_init (&iter, mgr->tasks);
    while (g_hash_table_iter_next (&iter, nullptr, &value)) {
        LumvCloneTask *task = static_cast<LumvCloneTask *> (value);
        // Only active tasks count, so the folder of a done or cancelled clone can be reused.
        if (clone_task_active (task) && task->worktree &&
            path_relation (path, task->worktree) != 0) {
            g_warning ("Worktree path conflict with clone %.8s.\n", task->repo_id);
            return conflict (error, "Worktree conflicts existing repo");
        }
    }
    return 1;
}

int lumv_clone_manager_check_worktree (LumvCloneManager *mgr, const char *path, GError **error)
{
    g_return_val_if_fail (mgr != nullptr, 0);
    if (!path) {
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_BAD_ARGS, "Argument should not be null");
        return 0;
    }
    g_mutex_lock (&mgr->lock);
    int ret = clone_check_worktree_locked (mgr, path, error);
    g_mutex_unlock (&mgr->lock);
    return ret;
}

// The caller must hold mgr->lock. Unlike the worktree check, a path counts as taken only when it
// equals a library's or an active task's worktree exactly. With unique set, a taken path or a
// non-folder becomes the first "-N" name, which is checked only for existence on disk.
char *normalize_clone_worktree (LumvCloneManager *mgr, const char *path, gboolean unique,
                                GError **error)
{
    std::string stripped = path;
    while (!stripped.empty () && (stripped.back () == '/' || stripped.back () == '\\'))
        stripped.pop_back ();
    // A path made only of separators, such as "/", is kept as given.
    if (stripped.empty ())
        stripped = path;

    gboolean taken = FALSE;
    GList *repos = lumv_repo_manager_list_repos (lumv->repo_mgr, -1, -1);
    for (GList *l = repos; l && !taken; l = l->next) {
        LumvRepo *repo = static_cast<LumvRepo *> (l->data);
        taken = g_strcmp0 (lumv_repo_get_text (&repo->worktree), stripped.c_str ()) == 0;
    }
    lumv_repo_list_free (repos);
    GHashTableIter iter;
    gpointer value;
    g_hash_table_iter_init (&iter, mgr->tasks);
    while (!taken && g_hash_table_iter_next (&iter, nullptr, &value)) {
        LumvCloneTask *task = static_cast<LumvCloneTask *> (value);
        taken = clone_task_active (task) && g_strcmp0 (task->worktree, stripped.c_str ()) == 0;
    }
    if (taken) {
        if (unique)
            return unique_worktree_name (stripped.c_str ());
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_GENERAL, "Already in sync");
        return nullptr;
    }

    /* A link is never followed: it counts as something other than a
     * folder. */
    LumvStat st;
    if (lumv_stat (stripped.c_str (), &st) == 0 && !S_ISDIR (st.st_mode)) {
        if (unique)
            return unique_worktree_name (stripped.c_str ());
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_GENERAL, "Invalid local directory");
        return nullptr;
    }
    // A missing path or an existing folder is accepted as is, without its trailing separators.
    return g_strdup (stripped.c_str ());
}

char *lumv_clone_manager_gen_default_worktree (LumvCloneManager *mgr, const char *wt_parent,
                                               const char *repo_name, GError **error)
{
    g_return_val_if_fail (mgr != nullptr && wt_parent != nullptr && repo_name != nullptr, nullptr);
    if (!check_library_name (repo_name, error))
        return nullptr;
    char *joined = g_build_filename (wt_parent, repo_name, nullptr);
    g_mutex_lock (&mgr->lock);
    // With unique set, "Already in sync" never occurs. For example, "Docs" under "/home/u/L"
    // becomes "/home/u/L/Docs", or "/home/u/L/Docs-1" when a library already syncs there.
    char *path = normalize_clone_worktree (mgr, joined, TRUE, error);
    g_mutex_unlock (&mgr->lock);
    g_free (joined);
    return path;
}
