// Change set: the new directory tree of a commit, rebuilt along changed
// paths only.
#include "changeset.h"

#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "branch-mgr.h"
#include "commit-mgr.h"
#include "commit.h"
#include "fs-mgr.h"
#include "fs-obj.h"
#include "lumivar-session.h"
#include "name-case.h"
#include "repo-mgr.h"
#include "utils.h"

namespace {

void entry_free (gpointer data);

// A new folder with no id gets EMPTY_SHA1. `entries` owns its keys and its entries. `case_entries`
// frees only its own keys and shares the entry pointers, so each entry is freed once, through
// `entries`.
ChangeSetFolder *folder_new (int version, const char *id)
{
    ChangeSetFolder *folder = g_new0 (ChangeSetFolder, 1);
    folder->version = version;
    g_strlcpy (folder->id, id ? id : EMPTY_SHA1, sizeof (folder->id));
    folder->entries = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, entry_free);
    folder->case_entries = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, NULL);
    return folder;
}

// NULL is accepted. `case_entries` has no value destructor, so destroying it releases only its key
// strings. Destroying `entries` then frees every entry and, through entry_free, every loaded
// subfolder below it.
void folder_free (ChangeSetFolder *folder)
{
    if (!folder)
        return;
    g_hash_table_destroy (folder->case_entries);
    g_hash_table_destroy (folder->entries);
    g_free (folder);
}

// NULL is accepted, so callers can pass the result of detach_path straight in. Freeing a folder
// entry frees its whole loaded subtree as well.
void entry_free (gpointer data)
{
    ChangeSetEntry *e = (ChangeSetEntry *)data;
    if (!e)
        return;
    g_free (e->name);
    g_free (e->modifier);
    folder_free (e->subdir);
    g_free (e);
}

// The name and modifier are copied. A NULL id becomes EMPTY_SHA1, and `subdir` starts NULL until
// load_subdir or add_path fills it.
ChangeSetEntry *entry_new (guint32 mode, const char *id, const char *name, gint64 mtime,
                           const char *modifier, gint64 size)
{
    ChangeSetEntry *e = g_new0 (ChangeSetEntry, 1);
    e->mode = mode;
    g_strlcpy (e->id, id ? id : EMPTY_SHA1, sizeof (e->id));
    e->name = g_strdup (name);
    e->mtime = mtime;
    e->modifier = g_strdup (modifier);
    e->size = size;
    return e;
}

// g_hash_table_replace frees an older entry stored under the same name through entry_free. To
// reinsert an entry that is already in the folder, steal it first, or the replace would free it.
void folder_insert (ChangeSetFolder *folder, ChangeSetEntry *e)
{
    g_hash_table_replace (folder->entries, g_strdup (e->name), e);
    g_hash_table_replace (folder->case_entries, lumv_name_case_key_dup (e->name), e);
}

// Takes `e` out of both tables without freeing it.
void folder_steal (ChangeSetFolder *folder, ChangeSetEntry *e)
{
    // Two names of one folder may differ only in case in a tree another
    // system made; the case table then points at one of them.
    std::string case_key = lumv_name_case_key (e->name);
    // The case table may point at a different entry whose name differs only in case; that mapping
    // is left alone.
    if (g_hash_table_lookup (folder->case_entries, case_key.c_str ()) == e)
        g_hash_table_remove (folder->case_entries, case_key.c_str ());
    gpointer key = NULL;
    // Stealing hands back the table's own key copy, which is freed here; the entry itself is kept.
    if (g_hash_table_steal_extended (folder->entries, e->name, &key, NULL))
        g_free (key);
}

ChangeSetEntry *folder_lookup (ChangeSetFolder *folder, const char *name)
{
    return (ChangeSetEntry *)g_hash_table_lookup (folder->entries, name);
}

ChangeSetEntry *folder_lookup_any_case (ChangeSetFolder *folder, const char *name)
{
    return (ChangeSetEntry *)g_hash_table_lookup (folder->case_entries,
                                                  lumv_name_case_key (name).c_str ());
}

// Entries are copied one by one without their subfolders, which load_subdir fetches on demand. The
// folder keeps the store's version and id, so an unchanged folder rebuilds to the same object.
ChangeSetFolder *folder_from_dir (LumvDir *dir)
{
    ChangeSetFolder *folder = folder_new (dir->version, dir->dir_id);
    for (GList *p = dir->entries; p; p = p->next) {
        LumvFsDirent *d = (LumvFsDirent *)p->data;
        folder_insert (folder, entry_new (d->mode, d->id, d->name, d->mtime, d->modifier, d->size));
    }
    return folder;
}

// Loads the folder object of the folder entry `e` when it is not loaded.
gboolean load_subdir (ChangeSet *cs, ChangeSetEntry *e, int parent_version)
{
    // Once a folder is loaded, later changes keep working on that same in-memory copy.
    if (e->subdir)
        return TRUE;
    // The empty id has no object to read, so an empty folder is made in memory, carrying its
    // parent's version.
    if (strcmp (e->id, EMPTY_SHA1) == 0) {
        e->subdir = folder_new (parent_version, EMPTY_SHA1);
        return TRUE;
    }
    LumvDir *dir =
        lumv_fs_manager_get_dir_sorted (lumv->fs_mgr, cs->repo_id, cs->repo_version, e->id);
    if (!dir) {
        g_warning ("Failed to load lumvdir %s:%s\n", cs->repo_id, e->id);
        return FALSE;
    }
    e->subdir = folder_from_dir (dir);
    lumv_dir_free (dir);
    return TRUE;
}

// Empty components are skipped. For example, "/a//b/" gives ["a", "b"], while "" and "/" give an
// empty list.
std::vector<std::string> split_path (const char *path)
{
    std::vector<std::string> parts;
    const char *p = path;
    while (*p) {
        const char *slash = strchr (p, '/');
        size_t len = slash ? (size_t)(slash - p) : strlen (p);
        if (len > 0)
            parts.emplace_back (p, len);
        p += len;
        if (*p == '/')
            p++;
    }
    return parts;
}

// Every folder entry walked through on the way to a change takes the current wall-clock time as
// its mtime.
void touch (const std::vector<ChangeSetEntry *> &passed)
{
    gint64 now = (gint64)time (NULL);
    for (ChangeSetEntry *e : passed)
        e->mtime = now;
}

// Only the owner's execute bit selects the exec mode. Anything that is not a link or a folder is
// treated as a file.
guint32 file_mode_from_stat (const LumvStat *st)
{
    if (S_ISLNK (st->st_mode))
        return CHANGESET_MODE_LINK;
    if (S_ISDIR (st->st_mode))
        return CHANGESET_MODE_DIR;
    return (st->st_mode & S_IXUSR) ? CHANGESET_MODE_EXEC : CHANGESET_MODE_FILE;
}

// Adds `path` to the tree. With `detached` (a rename) that entry is put at
// the path under its last name; otherwise a new entry is described by
// `sha1`, `st` and `modifier`. Returns nothing: a change that cannot be
// made (a folder that does not load) is dropped, detached entry included.
void add_path (ChangeSet *cs, const char *path, const unsigned char *sha1, const LumvStat *st,
               const char *modifier, ChangeSetEntry *detached)
{
    std::vector<std::string> parts = split_path (path);
    // The caller has handed over ownership of `detached`, so it is freed even though nothing is
    // added.
    if (parts.empty ()) {
        entry_free (detached);
        return;
    }
    ChangeSetFolder *folder = cs->root_dir;
    // These are the folder entries walked through; their mtimes are touched only if the change
    // actually lands.
    std::vector<ChangeSetEntry *> passed;
    bool changed = false;

    for (size_t i = 0; i < parts.size (); i++) {
        const char *comp = parts[i].c_str ();
        bool last = i + 1 == parts.size ();
        ChangeSetEntry *e = folder_lookup (folder, comp);
        // Case-insensitive matching is used only for new content. A rename places its entry by
        // exact name only.
        if (!e && !detached) {
            // The same name in another letter case is the same entry: it
            // takes the worktree's spelling.
            e = folder_lookup_any_case (folder, comp);
            if (e) {
                // The entry is stolen before it is renamed and reinserted. Otherwise
                // folder_insert's replace would free the very entry being kept.
                folder_steal (folder, e);
                g_free (e->name);
                e->name = g_strdup (comp);
                folder_insert (folder, e);
            }
        }
        // A name that looks like a case-conflict copy is a file of its own:
        // it never stands for, or removes, the file it was named after.

        if (e && detached && last) {
            // Whatever already sits at the rename target is dropped, so the moved entry takes its
            // place.
            folder_steal (folder, e);
            entry_free (e);
            e = NULL;
        }
        if (e) {
            if (S_ISDIR (e->mode)) {
                // The path ends on a folder that already exists (for example 'B' on a present
                // folder). Nothing changes, and no mtime is touched.
                if (last)
                    break;
                // If a folder cannot be loaded, the whole change is dropped, and any detached
                // entry with it.
                if (!load_subdir (cs, e, folder->version)) {
                    entry_free (detached);
                    return;
                }
                passed.push_back (e);
                folder = e->subdir;
                continue;
            }
            if (last) {
                // An existing entry is updated only when both the entry and the new stat are
                // regular files. A link, or a non-regular stat, leaves the entry as it was, with
                // no mtime touched.
                if (S_ISREG (e->mode) && sha1 && st && S_ISREG (st->st_mode)) {
                    e->mode = file_mode_from_stat (st);
                    e->mtime = (gint64)st->st_mtime;
                    e->size = (gint64)st->st_size;
                    rawdata_to_hex (sha1, e->id, 20);
                    g_free (e->modifier);
                    e->modifier = g_strdup (modifier);
                    changed = true;
                }
                break;
            }
            // A file or link where the path needs a folder: the worktree now
            // holds a folder of that name, which replaces the entry. The new
            // entry must not land beside the file.
            folder_steal (folder, e);
            entry_free (e);
        }

        // By now nothing sits at this name with exact case: either it was never there or it has
        // just been dropped. A case-variant sibling may remain, and the case table then points at
        // the new entry.
        if (last) {
            ChangeSetEntry *ne = detached;
            detached = NULL;
            if (ne) {
                g_free (ne->name);
                ne->name = g_strdup (comp);
            } else {
                // 40 hex digits plus the terminating NUL.
                char id[41];
                guint32 mode = st ? file_mode_from_stat (st) : CHANGESET_MODE_FILE;
                if (sha1)
                    rawdata_to_hex (sha1, id, 20);
                else
                    memcpy (id, EMPTY_SHA1, 41);
                // Without a stat the mtime is 0 and the mode is a plain file. Size is recorded
                // only for regular files, so a new folder or link gets 0.
                ne = entry_new (mode, id, comp, st ? (gint64)st->st_mtime : 0, modifier,
                                st && S_ISREG (st->st_mode) ? (gint64)st->st_size : 0);
            }
            folder_insert (folder, ne);
            changed = true;
            break;
        }
        // A missing folder on the way is created empty, timestamped with the stat's mtime. It
        // keeps EMPTY_SHA1 until build_folder gives it a real id.
        ChangeSetEntry *ne = entry_new (CHANGESET_MODE_DIR, EMPTY_SHA1, comp,
                                        st ? (gint64)st->st_mtime : 0, NULL, 0);
        ne->subdir = folder_new (folder->version, EMPTY_SHA1);
        folder_insert (folder, ne);
        // A newly created folder is not added to `passed`; its mtime already comes from `st`.
        folder = ne->subdir;
    }
    entry_free (detached);
    // Folders on the path get the current time only when an entry was inserted or updated.
    if (changed)
        touch (passed);
}

// Takes the entry at `path` out of the tree and returns it; `*now_empty`
// tells whether its folder became empty. NULL when the tree does not hold
// the path.
ChangeSetEntry *detach_path (ChangeSet *cs, const char *path, bool *now_empty)
{
    std::vector<std::string> parts = split_path (path);
    if (parts.empty ())
        return NULL;
    ChangeSetFolder *folder = cs->root_dir;
    std::vector<ChangeSetEntry *> passed;
    // All components except the last must be existing folders, matched by exact name. They are
    // loaded as needed.
    for (size_t i = 0; i + 1 < parts.size (); i++) {
        ChangeSetEntry *e = folder_lookup (folder, parts[i].c_str ());
        // Any missing, non-folder or unloadable component returns NULL and leaves the tree
        // unchanged, apart from folders already loaded.
        if (!e || !S_ISDIR (e->mode) || !load_subdir (cs, e, folder->version))
            return NULL;
        passed.push_back (e);
        folder = e->subdir;
    }
    ChangeSetEntry *e = folder_lookup (folder, parts.back ().c_str ());
    if (!e)
        return NULL;
    // Ownership passes to the caller, who frees or re-adds the entry.
    folder_steal (folder, e);
    if (now_empty)
        *now_empty = g_hash_table_size (folder->entries) == 0;
    // The walked folders are touched even if the caller then drops the entry.
    touch (passed);
    return e;
}

// Reverse strcmp order, so "b" sorts before "a".
gint compare_dirents_desc (gconstpointer a, gconstpointer b)
{
    return strcmp (((const LumvFsDirent *)b)->name, ((const LumvFsDirent *)a)->name);
}

int build_folder (ChangeSet *cs, ChangeSetFolder *folder)
{
    GList *dents = NULL;
    GHashTableIter iter;
    gpointer value;
    g_hash_table_iter_init (&iter, folder->entries);
    while (g_hash_table_iter_next (&iter, NULL, &value)) {
        ChangeSetEntry *e = (ChangeSetEntry *)value;
        // Only loaded subfolders are rebuilt, depth-first, so a child's new id is known before its
        // parent's dirent is made. Unloaded subtrees keep their stored ids.
        if (e->subdir) {
            if (build_folder (cs, e->subdir) < 0) {
                // On failure the partial dirent list is freed and -1 is passed up. Objects of
                // deeper folders already saved stay in the store.
                g_list_free_full (dents, (GDestroyNotify)lumv_dirent_free);
                return -1;
            }
            memcpy (e->id, e->subdir->id, sizeof (e->id));
        }
        dents = g_list_prepend (dents, lumv_dirent_new (folder->version, e->id, e->mode, e->name,
                                                        e->mtime, e->modifier, e->size));
    }
    dents = g_list_sort (dents, compare_dirents_desc);

    // The folder object is created without an id, and the dir_id it ends up with becomes this
    // folder's new id.
    LumvDir *dir = lumv_dir_new (NULL, dents, folder->version);
    g_strlcpy (folder->id, dir->dir_id, sizeof (folder->id));
    int ret = 0;
    // Saving is skipped when the store already holds an object with this id.
    if (!lumv_fs_manager_object_exists (lumv->fs_mgr, cs->repo_id, cs->repo_version, dir->dir_id) &&
        lumv_dir_save (lumv->fs_mgr, cs->repo_id, cs->repo_version, dir) < 0) {
        g_warning ("Failed to save dir object %s to repo %s.\n", dir->dir_id, cs->repo_id);
        ret = -1;
    }
    lumv_dir_free (dir);
    return ret;
}

} // namespace

ChangeSet *lumv_changeset_new_from_root (const char *repo_id, int repo_version, const char *root_id)
{
    g_return_val_if_fail (repo_id != NULL && root_id != NULL, NULL);
    LumvDir *dir = lumv_fs_manager_get_dir_sorted (lumv->fs_mgr, repo_id, repo_version, root_id);
    if (!dir) {
        g_warning ("Failed to find root dir %s in repo %s\n", root_id, repo_id);
        return NULL;
    }
    ChangeSet *cs = g_new0 (ChangeSet, 1);
    g_strlcpy (cs->repo_id, repo_id, sizeof (cs->repo_id));
    cs->repo_version = repo_version;
    // For an empty root, the folder version is derived from the library's storage version instead
    // of being taken from the stored object.
    if (strcmp (root_id, EMPTY_SHA1) == 0)
        dir->version = dir_version_from_repo_version (repo_version);
    cs->root_dir = folder_from_dir (dir);
    lumv_dir_free (dir);
    return cs;
}

ChangeSet *lumv_changeset_new (const char *repo_id)
{
    g_return_val_if_fail (repo_id != NULL, NULL);
    LumvRepo *repo = lumv_repo_manager_get_repo (lumv->repo_mgr, repo_id);
    if (!repo) {
        g_warning ("Failed to find repo %s.\n", repo_id);
        return NULL;
    }
    ChangeSet *cs = NULL;
    LumvBranch *head = lumv_repo_get_head (repo);
    // A missing head branch or commit leads to the warning and a NULL result.
    LumvCommit *commit = head ? lumv_commit_manager_get_commit (lumv->commit_mgr, repo_id,
                                                                repo->version, head->commit_id)
                              : NULL;
    if (!commit)
        g_warning ("Failed to find head commit %s for repo %s.\n", head ? head->commit_id : "",
                   repo_id);
    else
        cs = lumv_changeset_new_from_root (repo_id, repo->version, commit->root_id);
    lumv_commit_unref (commit);
    lumv_branch_unref (head);
    lumv_repo_unref (repo);
    return cs;
}

void lumv_changeset_free (ChangeSet *changeset)
{
    if (!changeset)
        return;
    folder_free (changeset->root_dir);
    g_free (changeset);
}

void lumv_changeset_add (ChangeSet *changeset, char status, const unsigned char *file_id,
                         const LumvStat *st, const char *modifier, const char *path,
                         const char *new_path)
{
    g_return_if_fail (changeset != NULL && path != NULL);
    // 'A', 'M' and 'B' share one path: add_path tells them apart by `st` and `file_id`.
    switch (status) {
    case 'A':
    case 'M':
    case 'B':
        add_path (changeset, path, file_id, st, modifier, NULL);
        break;
    case 'R': {
        g_return_if_fail (new_path != NULL);
        // The source is detached first; if it is not in the tree, the rename does nothing.
        ChangeSetEntry *e = detach_path (changeset, path, NULL);
        if (!e)
            return;
        // Anything already at `new_path` is removed and freed before the moved entry is placed
        // there.
        entry_free (detach_path (changeset, new_path, NULL));
        add_path (changeset, new_path, NULL, NULL, NULL, e);
        break;
    }
    default:
        break;
    }
}

void lumv_changeset_remove (ChangeSet *changeset, char status, const char *path,
                            gboolean remove_empty_parents, const char *top_path)
{
    g_return_if_fail (changeset != NULL && path != NULL);
    bool now_empty = false;
    ChangeSetEntry *e = detach_path (changeset, path, &now_empty);
    if (!e)
        return;
    entry_free (e);
    // Removal goes upward only when the removed entry left its folder empty.
    if (!remove_empty_parents || !now_empty)
        return;
    const char *slash = strrchr (path, '/');
    if (!slash)
        return;
    std::string parent (path, (size_t)(slash - path));
    // For example, path "a/b/c" with top_path "a": c is removed. If b is now empty, "a/b" (length
    // 3 ≥ 1) goes next, and if a empties, "a" (1 ≥ 1) follows. "a" has no slash, so the root
    // stays. A NULL top_path counts as length 0.
    if (parent.size () >= strlen (top_path ? top_path : ""))
        lumv_changeset_remove (changeset, status, parent.c_str (), TRUE, top_path);
}

char *lumv_changeset_build_root (ChangeSet *changeset)
{
    g_return_val_if_fail (changeset != NULL, NULL);
    // On failure the root id is not returned. Folders built before the failure already hold their
    // new ids.
    if (build_folder (changeset, changeset->root_dir) < 0)
        return NULL;
    // The caller owns the returned copy.
    return g_strdup (changeset->root_dir->id);
}

int lumv_changeset_check_entry (ChangeSet *changeset, const char *path,
                                const unsigned char *file_id, guint32 mode, gint64 mtime)
{
    g_return_val_if_fail (changeset != NULL && path != NULL && file_id != NULL, 0);
    std::vector<std::string> parts = split_path (path);
    ChangeSetFolder *folder = changeset->root_dir;
    // Components match by exact name only, and nothing is loaded. An empty path skips the loop and
    // returns 0.
    for (size_t i = 0; i < parts.size (); i++) {
        const char *comp = parts[i].c_str ();
        ChangeSetEntry *e = folder_lookup (folder, comp);
        if (!e) {
            g_message ("Changeset mismatch: path component %s of %s not found\n", comp, path);
            return 0;
        }
        bool last = i + 1 == parts.size ();
        if (!last) {
            if (S_ISDIR (e->mode)) {
                // A folder that was never loaded was not touched by this scan, so it counts as a
                // mismatch.
                if (!e->subdir) {
                    g_message ("Changeset mismatch: path component %s of %s is not in changeset\n",
                               comp, path);
                    return 0;
                }
                folder = e->subdir;
                continue;
            }
            if (S_ISREG (e->mode)) {
                g_message ("Changeset mismatch: path component %s of %s is a file\n", comp, path);
                return 0;
            }
            g_message ("Changeset mismatch: path component %s of %s not found\n", comp, path);
            return 0;
        }
        // Only empty folders are checked: the mode must be equal and the id must be EMPTY_SHA1.
        if (S_ISDIR (e->mode)) {
            if (mode != e->mode) {
                g_message ("Changeset mismatch: %s is not a dir\n", path);
                return 0;
            }
            if (strcmp (e->id, EMPTY_SHA1) != 0) {
                g_message ("Changeset mismatch: %s is not a empty dir\n", path);
                return 0;
            }
            return 1;
        }
        // Regular and exec entries must match the index in mode, mtime and id, in that order. The
        // first difference is logged and returns 0.
        if (S_ISREG (e->mode)) {
            char id[41];
            rawdata_to_hex (file_id, id, 20);
            if (mode != e->mode) {
                g_message ("Changeset mismatch: %s mode mismatch, index: %u, changeset: %u\n", path,
                           mode, e->mode);
                return 0;
            }
            if (mtime != e->mtime) {
                g_message ("Changeset mismatch: %s mtime mismatch, index: %lli, changeset: %lli\n",
                           path, (long long)mtime, (long long)e->mtime);
                return 0;
            }
            if (strcmp (id, e->id) != 0) {
                g_message ("Changeset mismatch: %s id mismatch, index: %s, changeset: %s\n", path,
                           id, e->id);
                return 0;
            }
            return 1;
        }
        // A link, or any other kind, at the end of the path gives 0 without a log message.
        return 0;
    }
    return 0;
}
