// Removing a folder that the server deleted, keeping what the user
// changed, and the recycle folder for what cannot be removed.
#include "repo-checkout.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "file-sync-error.h"
#include "fileops.h"
#include "index.h"
#include "lumivar-session.h"
#include "sync-error.h"
#include "utils.h"
#include "wt-ignore.h"
#include "wt-walk.h"

namespace {

struct Removal {
    LumvFs *fs;
    IndexState *istate;
    gboolean sync_extra_temp_file;
};

/* A file the index recorded and the user left alone since: same time,
 * size and file number (".eml" files too: a mail program's same-size
 * edit is the user's work). Anything else is kept, with its folder. */
bool unchanged_since_index (IndexState *istate, const std::string &rel, const char *,
                            const LumvStat &st)
{
    CacheEntry *ce = index_lookup_name (istate, rel.c_str (), (int)rel.size (), FALSE);
    if (!ce)
        return false;
    if ((guint64)st.st_size != ce->ce_size)
        return false;
    return (guint64)st.st_mtime == ce->ce_mtime_sec && cache_entry_same_file (ce, &st);
}

/* Empties and removes the folder `name` of `parent_fd` (`full` and `rel`
 * name it); true when it is gone. */
bool remove_folder_at (Removal &r, int parent_fd, const std::string &name, const std::string &full,
                       const std::string &rel)
{
    LumvFs *fs = r.fs;
    WtFd dir (fs, wt_open_subdir (fs, parent_fd, name.c_str ()));
    if (dir.fd < 0) {
        g_warning ("FindFirstFile failed %s: %lu.\n", full.c_str (), (unsigned long)errno);
        return false;
    }
    std::vector<WtDirEntry> entries;
    bool part_way = false;
    if (wt_list_dir (fs, dir.fd, entries, &part_way) < 0) {
        if (part_way)
            g_warning ("FindNextFile failed %s: %lu.\n", full.c_str (), (unsigned long)errno);
        else
            g_warning ("FindFirstFile failed %s: %lu.\n", full.c_str (), (unsigned long)errno);
        return false;
    }

    bool failed = false;
    for (const WtDirEntry &e : entries) {
        std::string child_full = full + "/" + e.name;
        std::string child_rel = rel + "/" + e.name;
        if (S_ISDIR (e.st.st_mode)) {
            if (!remove_folder_at (r, dir.fd, e.name, child_full, child_rel))
                failed = true;
            continue;
        }
        bool remove;
        if (!S_ISREG (e.st.st_mode))
            remove = false; // a link or a special file is the user's: never followed
        else if (name_matches_fixed_ignore_patterns (e.name.c_str ()) ||
                 (!r.sync_extra_temp_file && name_matches_office_temp_patterns (e.name.c_str ())))
            remove = true;
        else
            remove = unchanged_since_index (r.istate, child_rel, e.name.c_str (), e.st);
        if (!remove) {
            g_message ("File %s is changed, skip deleting it.\n", child_full.c_str ());
            failed = true;
            continue;
        }
        if (fs->unlink (fs, dir.fd, e.name.c_str (), 0) < 0) {
            g_warning ("Failed to delete file %s: %lu.\n", child_full.c_str (),
                       (unsigned long)errno);
            failed = true;
        }
    }
    if (failed)
        return false;

    for (int attempt = 1;; attempt++) {
        if (fs->unlink (fs, parent_fd, name.c_str (), LUMV_FS_REMOVE_DIR) == 0)
            return true;
        int err = errno;
        g_warning ("Failed to remove dir %s: %lu.\n", full.c_str (), (unsigned long)err);
        if ((err != ENOTEMPTY && err != EEXIST) || attempt >= 3)
            return false;
        g_usleep (100 * 1000);
        g_message ("Retry remove dir %s.\n", full.c_str ());
    }
}

/* Moves the folder `name` of `parent_fd` into the recycle folder; true
 * when it moved. */
bool move_to_recycle_bin (LumvFs *fs, const char *repo_id, const char *repo_name, int parent_fd,
                          const std::string &name, const std::string &full, const char *path)
{
    if (!lumv || !lumv->worktree_dir)
        return false;
    std::string bin = std::string (lumv->worktree_dir) + "/" + CHECKOUT_RECYCLE_BIN;
    LumvStat st;
    if (lumv_fs_mkdir_with_parents (fs, bin.c_str (), 0755) < 0 ||
        lumv_fs_stat (fs, bin.c_str (), &st) < 0 || !S_ISDIR (st.st_mode)) {
        g_warning ("Lumivar trash folder %s doesn't exist and cannot be created.\n", bin.c_str ());
        return false;
    }
    WtFd bin_fd (fs, fs->open (fs, AT_FDCWD, bin.c_str (), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
    if (bin_fd.fd < 0) {
        g_warning ("Lumivar trash folder %s doesn't exist and cannot be created.\n", bin.c_str ());
        return false;
    }

    std::string target = name;
    for (int i = 1; i <= 9; i++) {
        if (fs->stat (fs, bin_fd.fd, target.c_str (), &st) < 0 && errno == ENOENT)
            break;
        target += "(" + std::to_string (i) + ")";
    }
    std::string target_full = bin + "/" + target;
    /* Never over something already in the bin. */
    if (fs->rename (fs, parent_fd, name.c_str (), bin_fd.fd, target.c_str (), LUMV_FS_NOREPLACE) <
        0) {
        g_warning ("Failed to move %s to Lumivar recycle bin %s: %s\n", full.c_str (),
                   target_full.c_str (), strerror (errno));
        return false;
    }
    g_message ("Moved folder %s to Lumivar recycle bin %s.\n", full.c_str (), target_full.c_str ());
    send_file_sync_error (repo_id, repo_name, path, SYNC_ERROR_ID_REMOVE_UNCOMMITTED_FOLDER);
    return true;
}

/* Removes from the folder `path` of the worktree what the user left
 * alone. When something stays, `on_kept` (may be empty) gets the folder's
 * parent, name and full path and tells whether it dealt with the folder.
 * -1 on a bad path, 0 when the folder is gone (or was not there, or was
 * dealt with), 1 when it stays. */
int remove_unchanged (
    LumvFs *fs, const char *worktree, const char *path, IndexState *istate,
    const std::function<bool (int, const std::string &, const std::string &)> &on_kept)
{
    std::string rel (path);
    size_t slash = rel.rfind ('/');
    std::string dir = slash == std::string::npos ? std::string () : rel.substr (0, slash);
    std::string name = slash == std::string::npos ? rel : rel.substr (slash + 1);
    if (name.empty () || name == "." || name == "..")
        return -1;

    WtFd root (fs, wt_open_root (fs, worktree));
    if (root.fd < 0)
        return 0;
    WtFd parent (fs, wt_open_dir_at (fs, root.fd, dir.c_str ()));
    LumvStat st;
    if (parent.fd < 0 || wt_stat_at (fs, root.fd, path, &st) < 0 || !S_ISDIR (st.st_mode))
        return 0;

    std::string full = std::string (worktree) + "/" + rel;
    Removal r = {fs, istate, lumv ? lumv->sync_extra_temp_file : FALSE};
    if (remove_folder_at (r, parent.fd, name, full, rel))
        return 0;
    if (fs->stat (fs, parent.fd, name.c_str (), &st) < 0 && errno == ENOENT)
        return 0;
    return on_kept && on_kept (parent.fd, name, full) ? 0 : 1;
}

} // namespace

int checkout_remove_unchanged (LumvFs *fs, const char *worktree, const char *path,
                               IndexState *istate)
{
    g_return_val_if_fail (fs && worktree && path && *path && istate, -1);
    return remove_unchanged (fs, worktree, path, istate, nullptr);
}

int checkout_remove_folder (LumvFs *fs, const char *repo_id, const char *repo_name,
                            const char *worktree, const char *path, IndexState *istate)
{
    g_return_val_if_fail (fs && repo_id && worktree && path && *path && istate, -1);
    int rc = remove_unchanged (
        fs, worktree, path, istate,
        [&] (int parent_fd, const std::string &name, const std::string &full) {
            return move_to_recycle_bin (fs, repo_id, repo_name, parent_fd, name, full, path);
        });
    return rc == 0 ? 0 : -1;
}
