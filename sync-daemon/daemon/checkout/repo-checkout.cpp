// Checkout of a downloaded head: diff, deletions, renames, index, then
// the fetch phase of checkout-files.cpp.
#include "repo-checkout.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <string>
#include <vector>

#include "branch-mgr.h"
#include "checkout-files.h"
#include "commit-mgr.h"
#include "crypt.h"
#include "diff.h"
#include "file-sync-error.h"
#include "filelock-mgr.h"
#include "fs-mgr.h"
#include "http-tx-task.h"
#include "index.h"
#include "log.h"
#include "lumivar-session.h"
#include "name-case.h"
#include "office-lock.h"
#include "path-utils.h"
#include "repo-mgr.h"
#include "sync-error.h"
#include "sync-status.h"
#include "utils.h"
#include "wt-fileops.h"
#include "wt-monitor.h"
#include "wt-status.h"
#include "wt-walk.h"

#undef DEBUG_FLAG
#define DEBUG_FLAG LUMIVAR_DEBUG_MERGE

namespace {

/* One checkout and what it holds. */
struct Checkout {
    LumvFs *fs = nullptr;
    HttpTxTask *task = nullptr;
    char repo_id[37] = {0};
    int version = 0;
    std::string worktree;
    IndexState istate;
    std::string index_path;
    LumvRepo *repo = nullptr;
    LumvCommit *master = nullptr;
    LumvCommit *head = nullptr;
    GList *results = nullptr;
    LumvCrypt *crypt = nullptr;
    LockedFileSet *fset = nullptr;
    LumvCaseCache *case_cache = nullptr;

    Checkout () { memset (&istate, 0, sizeof (istate)); }
    ~Checkout ()
    {
        discard_index (&istate);
        lumv_repo_unref (repo);
        lumv_commit_unref (master);
        lumv_commit_unref (head);
        for (GList *p = results; p; p = p->next)
            diff_entry_free ((DiffEntry *)p->data);
        g_list_free (results);
        lumv_crypt_free (crypt);
        if (fset)
            lumv_locked_file_set_free (fset);
        lumv_case_cache_free (case_cache);
    }
    Checkout (const Checkout &) = delete;
    Checkout &operator= (const Checkout &) = delete;
};

void report (Checkout &co, const char *path, int err_id)
{
    send_file_sync_error (co.repo_id, co.task->repo_name, path, err_id);
}

gboolean locked_on_server (Checkout &co, const char *path)
{
    return lumv->filelock_mgr &&
           lumv_filelock_manager_is_file_locked (lumv->filelock_mgr, co.repo_id, path);
}

void unlock_wt_file (Checkout &co, const char *path)
{
    if (locked_on_server (co, path))
        lumv_filelock_manager_unlock_wt_file (lumv->filelock_mgr, co.repo_id, path);
}

bool case_conflict (Checkout &co, const char *path, char **conflict = nullptr)
{
    return is_path_case_conflict (co.worktree.c_str (), path, conflict, co.case_cache);
}

/* A path no tree can hold and no disk operation may see: empty, absolute,
 * ending in "/", or with an empty, "." or ".." component. */
bool path_shape_refused (const char *path)
{
    if (!path)
        return false;
    if (!*path || path[0] == '/' || g_str_has_suffix (path, "/") || strstr (path, "//"))
        return true;
    for (const char *p = path; *p;) {
        const char *slash = strchr (p, '/');
        size_t len = slash ? (size_t)(slash - p) : strlen (p);
        if ((len == 1 && p[0] == '.') || (len == 2 && p[0] == '.' && p[1] == '.'))
            return true;
        p += len;
        if (*p == '/')
            p++;
    }
    return false;
}

/* The folder part of `path` ("" at the top). */
std::string parent_of (const std::string &path)
{
    size_t slash = path.rfind ('/');
    return slash == std::string::npos ? std::string () : path.substr (0, slash);
}

/* ------------------------------------------------------------ diff list */

struct ExpandData {
    std::vector<DiffEntry *> entries;
};

gboolean expand_cb (LumvFSManager *, const char *path, LumvFsDirent *dent, void *user_data,
                    gboolean *)
{
    ExpandData *data = static_cast<ExpandData *> (user_data);
    unsigned char sha1[20];
    if (hex_to_rawdata (dent->id, sha1, 20) < 0)
        return FALSE;
    char status;
    if (S_ISREG (dent->mode))
        status = DIFF_STATUS_ADDED;
    else if (S_ISDIR (dent->mode) && strcmp (dent->id, EMPTY_SHA1) == 0)
        status = DIFF_STATUS_DIR_ADDED;
    else
        return TRUE;
    DiffEntry *de = diff_entry_new (DIFF_TYPE_COMMITS, status, sha1, path);
    de->mtime = dent->mtime;
    de->mode = dent->mode;
    de->modifier = g_strdup (dent->modifier);
    de->size = dent->size;
    data->entries.push_back (de);
    return TRUE;
}

/* The entries for everything below `dir` in the new tree: files 'A',
 * empty folders 'B'. */
int expand_folder (Checkout &co, const char *dir, ExpandData &data)
{
    return lumv_fs_manager_traverse_path (lumv->fs_mgr, co.repo_id, co.version, co.head->root_id,
                                          dir, expand_cb, &data);
}

/* Appends the entries of `data` to the results in one walk of the list
 * (one append each would walk it for every entry of a large folder). */
void append_entries (Checkout &co, ExpandData &data)
{
    GList *added = NULL;
    for (auto it = data.entries.rbegin (); it != data.entries.rend (); ++it)
        added = g_list_prepend (added, *it);
    co.results = g_list_concat (co.results, added);
}

/* Replaces every folded new folder by the entries below it, appended at
 * the end. */
int expand_added_folders (Checkout &co)
{
    ExpandData data;
    GList *p = co.results;
    while (p) {
        GList *next = p->next;
        DiffEntry *de = (DiffEntry *)p->data;
        if (de->status == DIFF_STATUS_DIR_ADDED) {
            co.results = g_list_delete_link (co.results, p);
            int rc = expand_folder (co, de->name, data);
            diff_entry_free (de);
            if (rc < 0) {
                for (DiffEntry *e : data.entries)
                    diff_entry_free (e);
                return -1;
            }
        }
        p = next;
    }
    append_entries (co, data);
    return 0;
}

/* Takes out the entries whose paths no disk operation may see. */
void drop_refused_paths (Checkout &co)
{
    GList *p = co.results;
    while (p) {
        GList *next = p->next;
        DiffEntry *de = (DiffEntry *)p->data;
        const char *bad = path_shape_refused (de->name)       ? de->name
                          : path_shape_refused (de->new_name) ? de->new_name
                                                              : nullptr;
        if (bad) {
            g_warning ("Path %s is invalid, skip checkout.\n", bad);
            report (co, bad, SYNC_ERROR_ID_PATH_INVALID_CHARACTER);
            co.results = g_list_delete_link (co.results, p);
            diff_entry_free (de);
        }
        p = next;
    }
}

/* --------------------------------------------------------- busy check */

/* The first folder or file that a deletion or rename needs and another
 * program holds; reported. */
bool held_by_app (Checkout &co)
{
    for (GList *p = co.results; p; p = p->next) {
        DiffEntry *de = (DiffEntry *)p->data;
        if (de->status == DIFF_STATUS_DIR_DELETED || de->status == DIFF_STATUS_DIR_RENAMED) {
            if (worktree_dir_locked_by_app (co.fs, de->name, co.worktree.c_str ())) {
                g_warning ("File(s) in dir %s are locked by other program, skip rename/delete.\n",
                           de->name);
                report (co, de->name, SYNC_ERROR_ID_FOLDER_LOCKED_BY_APP);
                return true;
            }
        } else if (de->status == DIFF_STATUS_RENAMED) {
            if (worktree_file_locked_by_app (co.fs, de->name, co.worktree.c_str (),
                                             locked_on_server (co, de->name))) {
                g_warning ("File %s is locked by other program, skip rename.\n", de->name);
                report (co, de->name, SYNC_ERROR_ID_FILE_LOCKED_BY_APP);
                return true;
            }
        }
    }
    return false;
}

/* ------------------------------------------------------------- crypt */

int make_crypt (Checkout &co)
{
    LumvCommit *head = co.head;
    if (!head->encrypted)
        return 0;
    unsigned char key[LUMV_ENC_KEY_LEN] = {0};
    unsigned char iv[LUMV_ENC_IV_LEN] = {0};
    LumvWipe wipe_key (key, sizeof (key));
    LumvWipe wipe_iv (iv, sizeof (iv));
    HttpTxTask *task = co.task;

    if (task->is_clone && task->passwd) {
        if (lumv_decrypt_repo_enc_key (head->enc_version, task->passwd, head->random_key,
                                       head->salt, key, iv) < 0) {
            g_warning ("Failed to decrypt repo enc key: %s\n", co.repo_id);
            return -1;
        }
        co.crypt = lumv_crypt_new (head->enc_version, key, iv);
    } else if (task->is_clone) {
        LumvRepo *tmp = lumv_repo_new (co.repo_id, nullptr, nullptr);
        tmp->encrypted = TRUE;
        tmp->enc_version = head->enc_version;
        int rc = lumv_repo_manager_load_enc_keys (lumv->repo_mgr, tmp);
        if (rc == 0)
            lumv_repo_get_enc_key (tmp, key, iv);
        OPENSSL_cleanse (tmp->enc_key, sizeof (tmp->enc_key));
        lumv_repo_unref (tmp);
        if (rc < 0) {
            g_warning ("Failed to load enc key of repo %.8s.\n", co.repo_id);
            return -1;
        }
        co.crypt = lumv_crypt_new (head->enc_version, key, iv);
    } else {
        lumv_repo_get_enc_key (co.repo, key, iv);
        co.crypt = lumv_crypt_new (co.repo->enc_version, key, iv);
    }
    return co.crypt ? 0 : -1;
}

/* ---------------------------------------------------------- deletions */

/* After `path` left the index, nothing else of its folder may remain
 * there. The index then follows the new head: a folder the head still has
 * (empty now) gets an empty-folder entry, and when the user removed it the
 * entry records it as once on disk, so that the scan removes it from the
 * library too. A folder the head no longer has leaves the disk when it is
 * empty, as the server's deletion of it would take it; otherwise it would
 * stay here and nowhere else. */
void add_empty_parent (Checkout &co, const char *path)
{
    if (index_lookup_name (&co.istate, path, (int)strlen (path), FALSE))
        return;
    std::string parent = parent_of (path);
    if (parent.empty () || index_holds_path (&co.istate, parent.c_str ()))
        return;
    WtFd root (co.fs, wt_open_root (co.fs, co.worktree.c_str ()));
    if (root.fd < 0)
        return;
    LumvStat st;
    bool on_disk = wt_stat_at (co.fs, root.fd, parent.c_str (), &st) == 0 && S_ISDIR (st.st_mode);
    char *dir_id = lumv_fs_manager_path_to_dir_id (lumv->fs_mgr, co.repo_id, co.version,
                                                   co.head->root_id, parent.c_str (), nullptr);
    bool in_head = dir_id != nullptr;
    g_free (dir_id);
    if (in_head) {
        if (!on_disk) {
            memset (&st, 0, sizeof (st));
            st.st_mode = S_IFDIR;
            st.st_ctime = 1; /* a stat time that no folder has */
        }
        index_insert_empty_dir_entry (&co.istate, parent.c_str (), &st);
        return;
    }
    if (!on_disk || co.task->is_clone)
        return;
    std::string dir = parent_of (parent);
    std::string base = parent.substr (dir.empty () ? 0 : dir.size () + 1);
    WtFd dir_fd (co.fs, wt_open_dir_at (co.fs, root.fd, dir.c_str ()));
    if (dir_fd.fd >= 0 && co.fs->unlink (co.fs, dir_fd.fd, base.c_str (), LUMV_FS_REMOVE_DIR) == 0)
        add_empty_parent (co, parent.c_str ());
}

/* Removes a file the server deleted unless the user changed it since the
 * index recorded `ce` (worktree_file_changed_since_index). */
void remove_file (Checkout &co, const char *path, guint32 mode, const CacheEntry *ce)
{
    WtFd root (co.fs, wt_open_root (co.fs, co.worktree.c_str ()));
    LumvStat st;
    if (root.fd >= 0 && wt_stat_at (co.fs, root.fd, path, &st) == 0 && S_ISREG (st.st_mode) &&
        worktree_file_changed_since_index (co.fs, (co.worktree + "/" + path).c_str (), &st, ce,
                                           co.crypt, co.version)) {
        g_message ("File %s/%s is changed. Skip removing the file.\n", co.worktree.c_str (), path);
        return;
    }
    remove_worktree_path (co.fs, co.worktree.c_str (), path, mode, (gint64)ce->ce_mtime_sec);
}

void delete_file (Checkout &co, DiffEntry *de)
{
    const char *path = de->name;
    CacheEntry *ce = index_lookup_name (&co.istate, path, (int)strlen (path), FALSE);
    if (!ce)
        return;
    if (!checkout_path_refused (path, nullptr)) {
        gboolean on_server = locked_on_server (co, path);
        if (on_server)
            lumv_filelock_manager_unlock_wt_file (lumv->filelock_mgr, co.repo_id, path);
        if (worktree_file_locked_by_app (co.fs, path, co.worktree.c_str (), on_server)) {
            if (!lumv_locked_file_set_lookup (co.fset, path))
                report (co, path, SYNC_ERROR_ID_FILE_LOCKED_BY_APP);
            lumv_locked_file_set_add_update (co.fset, path, "delete", (gint64)ce->ce_mtime_sec,
                                             nullptr);
        } else {
            lumv_locked_file_set_remove (co.fset, path, FALSE);
            if (case_conflict (co, path)) {
                g_message ("Path %s is case conflict, skip delete\n", path);
                report (co, path, SYNC_ERROR_ID_CASE_CONFLICT);
            } else {
                remove_file (co, path, de->mode, ce);
            }
        }
    }
    index_remove_path (&co.istate, path, nullptr);
    add_empty_parent (co, path);
}

void delete_folder (Checkout &co, DiffEntry *de)
{
    const char *path = de->name;
    if (!co.master || strcmp (co.master->root_id, EMPTY_SHA1) == 0)
        return;
    if (checkout_path_refused (path, nullptr)) {
        g_message ("Path %s is invalid on Windows, skip delete.\n", path);
    } else if (case_conflict (co, path)) {
        g_message ("Path %s is case conflict, skip delete\n", path);
        report (co, path, SYNC_ERROR_ID_CASE_CONFLICT);
    } else {
        checkout_remove_folder (co.fs, co.repo_id, co.task->repo_name, co.worktree.c_str (), path,
                                &co.istate);
    }
    index_remove_path (&co.istate, path, nullptr);
    add_empty_parent (co, path);
}

/* ------------------------------------------------------------ renames */

/* Puts the additions that stand for a rename into the list: 'R' one 'A'
 * at the head, 'E' the folder's content at the end. */
void convert_to_additions (Checkout &co, DiffEntry *de)
{
    if (de->status == DIFF_STATUS_RENAMED) {
        LumvFsDirent *dent = lumv_fs_manager_get_dirent_by_path (
            lumv->fs_mgr, co.repo_id, co.version, co.head->root_id, de->new_name, nullptr);
        if (!dent) {
            g_warning ("Failed to find %s in repo %s\n", de->new_name, co.repo_id);
            return;
        }
        unsigned char sha1[20];
        if (hex_to_rawdata (dent->id, sha1, 20) == 0) {
            DiffEntry *add =
                diff_entry_new (DIFF_TYPE_COMMITS, DIFF_STATUS_ADDED, sha1, de->new_name);
            add->mtime = dent->mtime;
            add->mode = dent->mode;
            add->modifier = g_strdup (dent->modifier);
            add->size = dent->size;
            co.results = g_list_prepend (co.results, add);
        }
        lumv_dirent_free (dent);
        return;
    }
    ExpandData data;
    if (expand_folder (co, de->new_name, data) < 0) {
        for (DiffEntry *e : data.entries)
            diff_entry_free (e);
        return;
    }
    append_entries (co, data);
}

enum MoveResult { MOVE_DONE, MOVE_NO_SOURCE, MOVE_FAILED };

/* Moves `from` to `to` inside the worktree without following links and
 * without replacing anything at `to`. */
MoveResult move_in_worktree (Checkout &co, const char *from, const char *to)
{
    const char *wt = co.worktree.c_str ();
    LumvFs *fs = co.fs;
    WtFd root (fs, wt_open_root (fs, wt));
    LumvStat st;
    if (root.fd < 0 || wt_stat_at (fs, root.fd, from, &st) < 0 ||
        (!S_ISREG (st.st_mode) && !S_ISDIR (st.st_mode)))
        return MOVE_NO_SOURCE;

    char *full_to = prepare_checkout_path (fs, wt, to, (int)strlen (to));
    std::string full_from = co.worktree + "/" + from;
    int err = 0;
    if (!full_to) {
        err = ENOENT;
    } else {
        std::string from_s (from), to_s (to);
        WtFd from_dir (fs, wt_open_dir_at (fs, root.fd, parent_of (from_s).c_str ()));
        WtFd to_dir (fs, wt_open_dir_at (fs, root.fd, parent_of (to_s).c_str ()));
        const char *from_base = strrchr (from, '/') ? strrchr (from, '/') + 1 : from;
        const char *to_base = strrchr (to, '/') ? strrchr (to, '/') + 1 : to;
        if (from_dir.fd < 0 || to_dir.fd < 0)
            err = ENOENT;
        else if (fs->rename (fs, from_dir.fd, from_base, to_dir.fd, to_base, LUMV_FS_NOREPLACE) < 0)
            err = errno;
    }
    MoveResult res = MOVE_DONE;
    if (err != 0) {
        g_warning ("Failed to rename %s to %s: %s.\n", full_from.c_str (), full_to ? full_to : to,
                   strerror (err));
        res = MOVE_FAILED;
    }
    g_free (full_to);
    return res;
}

/* Something (of any kind, links included) is at `path` of the worktree. */
bool exists_in_worktree (Checkout &co, const char *path)
{
    WtFd root (co.fs, wt_open_root (co.fs, co.worktree.c_str ()));
    LumvStat st;
    return root.fd >= 0 && wt_stat_at (co.fs, root.fd, path, &st) == 0;
}

void mark_synced_cb (CacheEntry *ce, void *data)
{
    Checkout *co = static_cast<Checkout *> (data);
    if (lumv->path_status)
        lumv_path_status_update (lumv->path_status, co->repo_id, ce->name, (int)ce->ce_mode,
                                 SYNC_STATUS_SYNCED, TRUE);
}

/* The entries under `path` that the worktree does not hold (a case
 * conflict kept them off the disk) lose their stat data, so that the scan
 * does not take them for local deletions. */
void forget_stat_under (Checkout &co, const char *path)
{
    size_t len = strlen (path);
    for (guint32 i = 0; i < co.istate.count; i++) {
        CacheEntry *ce = co.istate.entries[i];
        if (strncmp (ce->name, path, len) == 0 && (ce->name[len] == '\0' || ce->name[len] == '/')) {
            ce->ce_ctime_sec = 0;
            ce->ce_dev = ce->ce_ino = ce->ce_uid = ce->ce_gid = 0;
            ce->ce_flags &= ~CE_REGULAR_FILE;
            co.istate.changed = 1;
        }
    }
}

/* Applies one rename with the letter-case rules; false when it is to be
 * checked out as additions instead. `*materialised` tells whether the new
 * path is on disk (or the old one was not). */
bool apply_rename (Checkout &co, DiffEntry *de, bool *materialised, bool *target_taken)
{
    const char *from = de->name;
    const char *to = de->new_name;
    char *to_conflict = nullptr;
    bool same = lumv_names_equal_ignoring_case (from, to);
    bool from_conflicts = case_conflict (co, from);
    bool to_conflicts = case_conflict (co, to, &to_conflict);
    g_free (to_conflict);
    *materialised = true;
    *target_taken = false;

    if ((!same && from_conflicts && to_conflicts) || (same && from_conflicts)) {
        g_message (
            "Path %s is renamed to %s, which has case conflict and will not be checked out.\n",
            from, to);
        report (co, to, SYNC_ERROR_ID_CASE_CONFLICT);
        *materialised = false;
        return true;
    }
    if (!same && from_conflicts) {
        g_message ("Case conflict path %s is renamed to %s without case conflict, check it out\n",
                   from, to);
        return false;
    }
    if (!same && to_conflicts) {
        g_message ("Path %s is renamed to %s, which has case conflict and will not be checked out. "
                   "Delete it\n",
                   from, to);
        report (co, to, SYNC_ERROR_ID_CASE_CONFLICT);
        if (de->status == DIFF_STATUS_DIR_RENAMED) {
            checkout_remove_folder (co.fs, co.repo_id, co.task->repo_name, co.worktree.c_str (),
                                    from, &co.istate);
        } else {
            CacheEntry *ce = index_lookup_name (&co.istate, from, (int)strlen (from), FALSE);
            if (ce)
                remove_file (co, from, 0, ce);
        }
        *materialised = false;
        return true;
    }
    if (same && !to_conflicts)
        return false;
    if (same && parent_of (from) != parent_of (to)) {
        /* A folder above changed its letter case: moving the item would
         * put a second folder of that name next to the first. */
        g_message ("Path %s is renamed to %s in a folder of other letter case, check it out\n",
                   from, to);
        return false;
    }

    /* No case conflict, or a change of letter case alone. */
    switch (move_in_worktree (co, from, to)) {
    case MOVE_DONE:
        return true;
    case MOVE_NO_SOURCE:
        /* Gone locally, by a deletion or a move that is not committed yet:
         * moving the index entries would record files that are not on disk,
         * and the commit of the local change (which names the old path
         * only) would never drop them. They go, and the new path is
         * checked out from the server instead. */
        index_remove_path (&co.istate, from, nullptr);
        return false;
    case MOVE_FAILED:
        *target_taken = exists_in_worktree (co, to);
        return false;
    }
    return false;
}

/* The library moved a folder to a path that the worktree already uses (a
 * folder the user made, or one that a crossing move put there). The
 * server's content is checked out there as additions; the old folder goes
 * as a deletion would take it, except that what the user changed or added
 * in it stays and is scanned again, so that it reaches the library at its
 * old path. Its index entries go in any case: the library has nothing
 * there any more, and entries that matched the disk would never be
 * committed again. */
void release_moved_folder (Checkout &co, const char *path)
{
    int kept = checkout_remove_unchanged (co.fs, co.worktree.c_str (), path, &co.istate);
    index_remove_path (&co.istate, path, nullptr);
    if (kept != 1 || !lumv->wt_monitor)
        return;
    g_message (
        "Folder %s was moved on the server to a path in use here; what was changed in it stays.\n",
        path);
    LumvWTStatus *status = lumv_wt_monitor_get_worktree_status (lumv->wt_monitor, co.repo_id);
    if (!status)
        return;
    wt_status_add_event (status, WT_EVENT_SCAN_DIR, path, nullptr);
    wt_status_touch (status);
    wt_status_unref (status);
}

void rename_entry (Checkout &co, DiffEntry *de)
{
    int kind = 0;
    if (checkout_path_refused (de->new_name, &kind)) {
        g_message ("Path %s is invalid on Windows, skip rename.\n", de->new_name);
        report (co, de->new_name, kind);
        return;
    }
    if (checkout_path_refused (de->name, nullptr)) {
        convert_to_additions (co, de);
        return;
    }
    unlock_wt_file (co, de->name);

    bool materialised = true;
    bool target_taken = false;
    if (!apply_rename (co, de, &materialised, &target_taken)) {
        /* The rename is not recorded as done. A file left at the old path
         * that the user did not change goes as the server's deletion would
         * take it; so does a folder whose new path is taken here. */
        if (de->status == DIFF_STATUS_DIR_RENAMED && target_taken) {
            release_moved_folder (co, de->name);
        } else if (de->status == DIFF_STATUS_RENAMED) {
            CacheEntry *ce =
                index_lookup_name (&co.istate, de->name, (int)strlen (de->name), FALSE);
            if (ce && !case_conflict (co, de->name)) {
                remove_file (co, de->name, 0, ce);
                if (!exists_in_worktree (co, de->name))
                    index_remove_path (&co.istate, de->name, nullptr);
            }
        }
        /* Once the old path left the index (here, or because it was gone
         * from the disk), its folder follows the new head. */
        add_empty_parent (co, de->name);
        convert_to_additions (co, de);
        return;
    }

    gboolean not_found = FALSE;
    index_rename_path (&co.istate, de->name, de->new_name, &not_found,
                       co.task->is_clone ? nullptr : mark_synced_cb, &co);
    if (!not_found && !co.task->is_clone && de->status == DIFF_STATUS_RENAMED && lumv->path_status)
        lumv_path_status_update (lumv->path_status, co.repo_id, de->new_name, S_IFREG,
                                 SYNC_STATUS_SYNCED, TRUE);
    if (!materialised)
        forget_stat_under (co, de->new_name);
    add_empty_parent (co, de->name);
}

} // namespace

int lumv_repo_checkout_new_head (HttpTxTask *task, const char *new_head)
{
    g_return_val_if_fail (task != NULL && new_head != NULL, CHECKOUT_FAILED);

    Checkout co;
    co.fs = lumv->fs;
    co.task = task;
    g_strlcpy (co.repo_id, task->repo_id, sizeof (co.repo_id));
    co.version = task->repo_version;
    co.index_path = std::string (lumv->repo_mgr->index_dir) + "/" + co.repo_id;

    /* 1. The index. */
    if (index_read_from_file (&co.istate, co.index_path.c_str (), co.version) < 0) {
        g_warning ("Failed to load index.\n");
        return CHECKOUT_FAILED;
    }

    /* 2. The local head. */
    if (!task->is_clone) {
        co.repo = lumv_repo_manager_get_repo (lumv->repo_mgr, co.repo_id);
        if (!co.repo) {
            g_warning ("Failed to get repo %.8s.\n", co.repo_id);
            return CHECKOUT_DONE;
        }
        LumvBranch *master =
            lumv_branch_manager_get_branch (lumv->branch_mgr, co.repo_id, "master");
        if (!master) {
            g_warning ("Failed to get master branch for repo %.8s.\n", co.repo_id);
            return CHECKOUT_FAILED;
        }
        co.master = lumv_commit_manager_get_commit (lumv->commit_mgr, co.repo_id, co.version,
                                                    master->commit_id);
        if (!co.master) {
            g_warning ("Failed to get master head %s of repo %.8s.\n", master->commit_id,
                       co.repo_id);
            lumv_branch_unref (master);
            return CHECKOUT_FAILED;
        }
        lumv_branch_unref (master);
        const char *wt = lumv_repo_get_text (&co.repo->worktree);
        co.worktree = wt ? wt : "";
    } else {
        co.worktree = task->worktree ? task->worktree : "";
    }
    if (co.worktree.empty ()) {
        g_warning ("No worktree for repo %.8s.\n", co.repo_id);
        return CHECKOUT_FAILED;
    }

    /* 3. The new head. */
    co.head = lumv_commit_manager_get_commit (lumv->commit_mgr, co.repo_id, co.version, new_head);
    if (!co.head) {
        g_warning ("Failed to get remote head %s of repo %.8s.\n", co.repo_id, new_head);
        return CHECKOUT_FAILED;
    }

    /* 4. and 5. What changed, folded folders taken apart. */
    const char *old_root = co.master ? co.master->root_id : EMPTY_SHA1;
    if (diff_commit_roots (co.repo_id, co.version, old_root, co.head->root_id, &co.results, TRUE) <
        0) {
        g_warning ("Failed to diff for repo %.8s.\n", co.repo_id);
        return CHECKOUT_FAILED;
    }
    if (expand_added_folders (co) < 0)
        return CHECKOUT_FAILED;
    drop_refused_paths (co);

    co.case_cache = lumv_case_cache_new ();

    /* 6. Nothing moves while a program holds what must move. */
    if (held_by_app (co))
        return CHECKOUT_LOCKED_BY_APP;

    /* 7. and 8. */
    if (make_crypt (co) < 0)
        return CHECKOUT_FAILED;
    co.fset = lumv_locked_file_set_new (lumv->repo_mgr, co.repo_id);

    /* 9. Deletions. */
    for (GList *p = co.results; p; p = p->next) {
        DiffEntry *de = (DiffEntry *)p->data;
        if (de->status == DIFF_STATUS_DELETED)
            delete_file (co, de);
        else if (de->status == DIFF_STATUS_DIR_DELETED)
            delete_folder (co, de);
    }

    /* 10. Renames. Additions they turn into go to either end of the list
     * and are not renames, so this walk passes them by. */
    for (GList *p = co.results; p; p = p->next) {
        DiffEntry *de = (DiffEntry *)p->data;
        if (de->status == DIFF_STATUS_RENAMED || de->status == DIFF_STATUS_DIR_RENAMED)
            rename_entry (co, de);
    }

    /* 11. */
    /* A checkout whose index cannot be saved does not count as done: the
     * branch would move while the index still names the old versions, and
     * the next download would take them for local changes. The next run
     * checks the head out again and finds what this one wrote in place. */
    if (co.istate.changed &&
        write_index_via_shadow (co.fs, &co.istate, co.index_path.c_str ()) < 0) {
        g_warning ("Failed to write index of repo %.8s.\n", co.repo_id);
        return CHECKOUT_FAILED;
    }

    /* 12. */
    gint64 total = 0;
    for (GList *p = co.results; p; p = p->next) {
        DiffEntry *de = (DiffEntry *)p->data;
        if (de->status == DIFF_STATUS_ADDED || de->status == DIFF_STATUS_MODIFIED)
            total += MAX (de->size, 0);
    }
    __atomic_fetch_add (&task->bytes_total, total, __ATOMIC_RELAXED);

    /* 13. */
    int rc = checkout_fetch_and_write_files (co.fs, co.repo_id, co.version, co.worktree.c_str (),
                                             &co.istate, co.index_path.c_str (), co.crypt, task,
                                             co.results, new_head, co.fset, co.case_cache);
    switch (rc) {
    case FILE_CHECKOUT_CANCELED:
        return CHECKOUT_CANCELED;
    case FILE_CHECKOUT_BLOCK_FAILED:
        return CHECKOUT_BLOCK_FAILED;
    case FILE_CHECKOUT_FAILED:
        return CHECKOUT_FAILED;
    default:
        return CHECKOUT_DONE;
    }
}

GList *lumv_repo_diff_commits (LumvRepo *repo, const char *old_commit_id, const char *new_commit_id,
                               gboolean fold_dir_results, const char **error_text)
{
    g_return_val_if_fail (repo != NULL && new_commit_id != NULL && error_text != NULL, NULL);
    *error_text = NULL;

    LumvCommit *new_commit =
        lumv_commit_manager_get_commit (lumv->commit_mgr, repo->id, repo->version, new_commit_id);
    if (!new_commit) {
        *error_text = "Can't find new commit";
        return NULL;
    }

    GList *results = NULL;
    LumvCommit *old_commit = NULL;
    int rc = 0;
    if (!old_commit_id || !*old_commit_id) {
        if (!new_commit->parent_id) {
            lumv_commit_unref (new_commit);
            return NULL;
        }
        if (new_commit->second_parent_id) {
            rc = diff_merge (new_commit, &results, fold_dir_results);
            goto done;
        }
        old_commit_id = new_commit->parent_id;
    }
    old_commit =
        lumv_commit_manager_get_commit (lumv->commit_mgr, repo->id, repo->version, old_commit_id);
    if (!old_commit) {
        *error_text = "Can't find old commit";
        lumv_commit_unref (new_commit);
        return NULL;
    }
    rc = diff_commits (old_commit, new_commit, &results, fold_dir_results);

done:
    lumv_commit_unref (old_commit);
    lumv_commit_unref (new_commit);
    if (rc < 0) {
        for (GList *p = results; p; p = p->next)
            diff_entry_free ((DiffEntry *)p->data);
        g_list_free (results);
        *error_text = "Failed to do diff";
        return NULL;
    }
    return results;
}
