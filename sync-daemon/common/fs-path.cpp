// Path lookups below a root directory, and walks over a tree.
#include "fs-mgr.h"

#include <string.h>

#include <string>

#include "log.h"
#include "lumivar-error.h"
#include "utils.h"

namespace {

// Scans the directory's entry list in list order and returns the first entry whose name matches
// byte for byte. With need_valid_id set, a same-named entry whose id fails is_object_id_valid is
// passed over and the scan goes on, so a later entry of that name can still match. The returned
// pointer belongs to dir and is gone once dir is freed.
LumvFsDirent *find_entry (LumvDir *dir, const char *name, gboolean need_valid_id)
{
    for (GList *p = dir->entries; p; p = p->next) {
        LumvFsDirent *d = (LumvFsDirent *)p->data;
        if (strcmp (d->name, name) == 0 && (!need_valid_id || is_object_id_valid (d->id)))
            return d;
    }
    return NULL;
}

// The loader used at every level of a walk, so one walk serves both lumv_fs_manager_get_dir and
// lumv_fs_manager_get_dir_sorted.
typedef LumvDir *(*DirLoader) (LumvFSManager *, const char *, int, const char *);

// Starts at the directory root_id and loads each child named by a component of path, freeing the
// parent each time. It returns the last directory loaded, which the caller frees, or NULL with
// error set. An empty path or "/" returns the root itself.
LumvDir *dir_by_path (LumvFSManager *mgr, const char *repo_id, int version, const char *root_id,
                      const char *path, GError **error, DirLoader load)
{
    LumvDir *dir = load (mgr, repo_id, version, root_id);
    if (!dir) {
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_DIR_MISSING, "directory is missing");
        return NULL;
    }

    // g_strsplit keeps empty pieces for leading, doubled and trailing slashes: "/a//b/" gives "",
    // "a", "", "b", "". The loop skips them, so that path reaches a/b.
    char **parts = g_strsplit (path, "/", 0);
    for (char **part = parts; *part; part++) {
        if (**part == '\0')
            continue;
        LumvFsDirent *d = find_entry (dir, *part, FALSE);
        // A component that exists but is not a directory fails with the same error as one that is
        // missing.
        if (!d || !S_ISDIR (d->mode)) {
            g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_PATH_NO_EXIST,
                         "Path does not exists %s", path);
            lumv_dir_free (dir);
            dir = NULL;
            break;
        }
        // The id is copied before the parent is freed because d points into the parent's entry
        // list.
        std::string id = d->id;
        lumv_dir_free (dir);
        dir = load (mgr, repo_id, version, id.c_str ());
        if (!dir) {
            g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_DIR_MISSING, "directory is missing");
            break;
        }
    }
    g_strfreev (parts);
    return dir;
}

/* Splits `path` at its last '/' into the folder part ("." without one) and
 * the last name. */
void split_path (const char *path, std::string &folder, std::string &name)
{
    const char *slash = strrchr (path, '/');
    if (!slash) {
        folder = ".";
        name = path;
    } else {
        // For example "a/b/c.txt" gives "a/b" and "c.txt", "/x" gives an empty folder and "x", and
        // "a/" gives "a" and an empty name.
        folder.assign (path, (size_t)(slash - path));
        name = slash + 1;
    }
}

} // namespace

LumvDir *lumv_fs_manager_get_dir_by_path (LumvFSManager *mgr, const char *repo_id, int version,
                                          const char *root_id, const char *path, GError **error)
{
    return dir_by_path (mgr, repo_id, version, root_id, path, error, lumv_fs_manager_get_dir);
}

LumvDir *lumv_fs_manager_get_dir_sorted_by_path (LumvFSManager *mgr, const char *repo_id,
                                                 int version, const char *root_id, const char *path,
                                                 GError **error)
{
    return dir_by_path (mgr, repo_id, version, root_id, path, error,
                        lumv_fs_manager_get_dir_sorted);
}

// Returns a copy of the entry for the last component of path, made with lumv_dirent_dup, which the
// caller frees. The parent directory is loaded only for this lookup. A name with no slash is
// looked up in the root. "/x" yields an empty folder, which the path walk resolves to the root. A
// missing folder sets error, but a missing final name returns NULL with error untouched.
LumvFsDirent *lumv_fs_manager_get_dirent_by_path (LumvFSManager *mgr, const char *repo_id,
                                                  int version, const char *root_id,
                                                  const char *path, GError **error)
{
    std::string folder, name;
    split_path (path, folder, name);

    LumvDir *dir;
    if (folder == ".") {
        dir = lumv_fs_manager_get_dir (mgr, repo_id, version, root_id);
        if (!dir)
            g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_DIR_MISSING, "directory is missing");
    } else {
        dir = lumv_fs_manager_get_dir_by_path (mgr, repo_id, version, root_id, folder.c_str (),
                                               error);
    }
    if (!dir) {
        g_warning ("dir %s doesn't exist in repo %.8s.\n", folder.c_str (), repo_id);
        return NULL;
    }
    LumvFsDirent *d = find_entry (dir, name.c_str (), FALSE);
    LumvFsDirent *copy = d ? lumv_dirent_dup (d) : NULL;
    lumv_dir_free (dir);
    return copy;
}

// Trailing slashes are trimmed first, so "", "/" and "///" all return a copy of root_id with a
// directory mode, and nothing is loaded. Otherwise only entries with a valid id count. The result
// is a new string for the caller to free, and *mode is written only when mode is non-NULL and the
// entry is found. A missing final name returns NULL and leaves error unset.
char *lumv_fs_manager_path_to_obj_id (LumvFSManager *mgr, const char *repo_id, int version,
                                      const char *root_id, const char *path, guint32 *mode,
                                      GError **error)
{
    std::string p = path;
    while (!p.empty () && p.back () == '/')
        p.pop_back ();
    if (p.empty ()) {
        if (mode)
            *mode = LUMV_FS_MODE_DIR;
        return g_strdup (root_id);
    }

    std::string folder, name;
    split_path (p.c_str (), folder, name);
    LumvDir *dir;
    if (folder == ".") {
        dir = lumv_fs_manager_get_dir (mgr, repo_id, version, root_id);
        if (!dir) {
            g_warning ("Failed to find root dir %s.\n", root_id);
            g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_GENERAL, " ");
            return NULL;
        }
    } else {
        // The walk's error goes to a local first. A plain missing path (LUMIVAR_ERR_PATH_NO_EXIST)
        // then reaches the caller without a warning, while other failures are logged. The error is
        // handed on in both cases.
        GError *tmp = NULL;
        dir =
            lumv_fs_manager_get_dir_by_path (mgr, repo_id, version, root_id, folder.c_str (), &tmp);
        if (!dir) {
            if (tmp && tmp->code != LUMIVAR_ERR_PATH_NO_EXIST)
                g_warning ("Failed to get dir for %s.\n", p.c_str ());
            g_propagate_error (error, tmp);
            return NULL;
        }
    }

    char *id = NULL;
    LumvFsDirent *d = find_entry (dir, name.c_str (), TRUE);
    if (d) {
        id = g_strdup (d->id);
        if (mode)
            *mode = d->mode;
    }
    lumv_dir_free (dir);
    return id;
}

// A directory result is freed and turned into NULL without setting error. NULL with no error
// therefore means the path is either absent or a folder.
char *lumv_fs_manager_path_to_file_id (LumvFSManager *mgr, const char *repo_id, int version,
                                       const char *root_id, const char *path, GError **error)
{
    guint32 mode = 0;
    char *id = lumv_fs_manager_path_to_obj_id (mgr, repo_id, version, root_id, path, &mode, error);
    if (id && S_ISDIR (mode)) {
        g_free (id);
        return NULL;
    }
    return id;
}

// The mirror of the file lookup: a non-directory result becomes NULL, with no error set.
char *lumv_fs_manager_path_to_dir_id (LumvFSManager *mgr, const char *repo_id, int version,
                                      const char *root_id, const char *path, GError **error)
{
    guint32 mode = 0;
    char *id = lumv_fs_manager_path_to_obj_id (mgr, repo_id, version, root_id, path, &mode, error);
    if (id && !S_ISDIR (mode)) {
        g_free (id);
        return NULL;
    }
    return id;
}

namespace {

// Walks depth first. The callback first sees the folder itself at path. If it returns FALSE the
// whole walk stops with -1; if it sets stop, the folder's contents are skipped and the result is
// 0. Then each regular file is reported under path + "/" + name, and its stop flag is ignored.
// Each subfolder recurses, and entries of any other mode are not reported. The loop ends at the
// first nonzero result and passes it up.
int traverse_dir_path (LumvFSManager *mgr, const char *repo_id, int version,
                       const std::string &path, LumvFsDirent *dent, TraverseFSPathCallback callback,
                       void *user_data)
{
    gboolean stop = FALSE;
    if (!callback (mgr, path.c_str (), dent, user_data, &stop))
        return -1;
    if (stop)
        return 0;

    LumvDir *dir = lumv_fs_manager_get_dir (mgr, repo_id, version, dent->id);
    if (!dir) {
        g_warning ("get lumvdir %s:%s failed\n", repo_id, dent->id);
        return -1;
    }
    int ret = 0;
    for (GList *p = dir->entries; p && ret == 0; p = p->next) {
        LumvFsDirent *d = (LumvFsDirent *)p->data;
        std::string sub = path + "/" + d->name;
        if (S_ISREG (d->mode)) {
            gboolean ignored = FALSE;
            if (!callback (mgr, sub.c_str (), d, user_data, &ignored))
                ret = -1;
        } else if (S_ISDIR (d->mode)) {
            ret = traverse_dir_path (mgr, repo_id, version, sub, d, callback, user_data);
        }
    }
    lumv_dir_free (dir);
    return ret;
}

// Reports each directory id before its contents, and each file id, in list order. With
// skip_errors, a FALSE from the callback does not stop the walk: a folder whose callback failed is
// still entered. A directory that cannot be loaded also counts as 0. Files whose id is EMPTY_SHA1
// never reach the callback.
int traverse_tree (LumvFSManager *mgr, const char *repo_id, int version, const char *dir_id,
                   TraverseFSTreeCallback callback, void *user_data, gboolean skip_errors)
{
    gboolean stop = FALSE;
    if (!callback (mgr, repo_id, version, dir_id, LUMV_FS_TYPE_DIR, user_data, &stop) &&
        !skip_errors)
        return -1;
    if (stop)
        return 0;

    LumvDir *dir = lumv_fs_manager_get_dir (mgr, repo_id, version, dir_id);
    if (!dir) {
        g_warning ("[fs-mgr]get lumvdir %s failed\n", dir_id);
        return skip_errors ? 0 : -1;
    }
    int ret = 0;
    for (GList *p = dir->entries; p && ret == 0; p = p->next) {
        LumvFsDirent *d = (LumvFsDirent *)p->data;
        if (S_ISREG (d->mode)) {
            if (strcmp (d->id, EMPTY_SHA1) == 0)
                continue;
            gboolean ignored = FALSE;
            if (!callback (mgr, repo_id, version, d->id, LUMV_FS_TYPE_FILE, user_data, &ignored) &&
                !skip_errors)
                ret = -1;
        } else if (S_ISDIR (d->mode)) {
            ret = traverse_tree (mgr, repo_id, version, d->id, callback, user_data, skip_errors);
        }
    }
    lumv_dir_free (dir);
    return ret;
}

} // namespace

// The entry for dir_path is looked up first so the callback for the top folder gets a dirent.
// Sub-paths are then built on dir_path exactly as given, so "docs/" yields "docs//x". If the entry
// cannot be found, the result is -1 before any callback runs.
int lumv_fs_manager_traverse_path (LumvFSManager *mgr, const char *repo_id, int version,
                                   const char *root_id, const char *dir_path,
                                   TraverseFSPathCallback callback, void *user_data)
{
    LumvFsDirent *dent =
        lumv_fs_manager_get_dirent_by_path (mgr, repo_id, version, root_id, dir_path, NULL);
    if (!dent) {
        g_warning ("Failed to get dirent for %.8s:%s.\n", repo_id, dir_path);
        return -1;
    }
    int ret = traverse_dir_path (mgr, repo_id, version, dir_path, dent, callback, user_data);
    lumv_dirent_free (dent);
    return ret;
}

// An EMPTY_SHA1 root is a tree with nothing in it: the result is 0 and the callback is never
// called.
int lumv_fs_manager_traverse_tree (LumvFSManager *mgr, const char *repo_id, int version,
                                   const char *root_id, TraverseFSTreeCallback callback,
                                   void *user_data, gboolean skip_errors)
{
    if (strcmp (root_id, EMPTY_SHA1) == 0)
        return 0;
    return traverse_tree (mgr, repo_id, version, root_id, callback, user_data, skip_errors);
}
