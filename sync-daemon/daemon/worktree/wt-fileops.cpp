// Worktree file operations of the checkout and the commit.
#include "wt-fileops.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <string>
#include <vector>

#include "index.h"
#include "utils.h"
#include "wt-ignore.h"
#include "wt-walk.h"

namespace {

// Builds worktree + "/" + path with no normalising, so an empty path gives a trailing slash ("/w"
// and "" give "/w/"); for that reason worktree_dir_locked_by_app uses the worktree alone for "".
std::string join (const char *worktree, const char *path)
{
    std::string full (worktree);
    full += '/';
    full += path;
    return full;
}

// The folder part of `path` ("" at the top) and its last component.
void split (const char *path, std::string &dir, std::string &base)
{
    // For example, "a/b/c.txt" gives dir "a/b" and base "c.txt", and "c.txt" gives dir "" and base
    // "c.txt"; only the last slash counts.
    const char *slash = strrchr (path, '/');
    if (slash) {
        dir.assign (path, (size_t)(slash - path));
        base = slash + 1;
    } else {
        dir.clear ();
        base = path;
    }
}

// Deletes the regular files of fixed ignored names directly inside the
// folder `dir_fd` (full path `full`).
void delete_ignored_files (LumvFs *fs, int dir_fd, const std::string &full)
{
    std::vector<WtDirEntry> entries;
    // If the folder can't be listed, nothing is deleted and nothing is logged; the caller's second
    // removal attempt then fails as before.
    if (wt_list_dir (fs, dir_fd, entries, NULL) < 0)
        return;
    for (const WtDirEntry &e : entries) {
        // Only regular files with fixed ignored names go; subfolders, links and other files stay,
        // and any of them keeps the folder non-empty.
        if (!S_ISREG (e.st.st_mode) || !name_matches_fixed_ignore_patterns (e.name.c_str ()))
            continue;
        // A failed unlink is logged and the loop goes on with the remaining entries.
        if (fs->unlink (fs, dir_fd, e.name.c_str (), 0) < 0)
            g_warning ("Failed to remove file %s/%s: %lu.\n", full.c_str (), e.name.c_str (),
                       (unsigned long)errno);
    }
}

// The folder `dir_fd` or anything below it is held.
gboolean dir_held_by_app (LumvFs *fs, int dir_fd, const std::string &full)
{
    // Walks the tree depth first and stops at the first regular file that another process holds.
    // Links and other types are never checked.
    std::vector<WtDirEntry> entries;
    bool part_way = false;
    if (wt_list_dir (fs, dir_fd, entries, &part_way) < 0) {
        if (part_way)
            g_warning ("FindNextFile failed %s: %lu.\n", full.c_str (), (unsigned long)errno);
        else
            g_warning ("FindFirstFile failed %s: %lu.\n", full.c_str (), (unsigned long)errno);
        // A folder that can't be listed counts as not held, so the result is FALSE rather than an
        // error.
        return FALSE;
    }
    for (const WtDirEntry &e : entries) {
        std::string child = full + "/" + e.name;
        if (S_ISDIR (e.st.st_mode)) {
            // Each subfolder is opened relative to its parent's descriptor. One that fails to open
            // is logged and skipped, and the walk goes on.
            WtFd sub (fs, wt_open_subdir (fs, dir_fd, e.name.c_str ()));
            if (sub.fd < 0) {
                g_warning ("FindFirstFile failed %s: %lu.\n", child.c_str (), (unsigned long)errno);
                continue;
            }
            if (dir_held_by_app (fs, sub.fd, child))
                return TRUE;
        } else if (S_ISREG (e.st.st_mode) && fs->held_by_other (fs, dir_fd, e.name.c_str ())) {
            return TRUE;
        }
    }
    return FALSE;
}

} // namespace

// Takes the first `len` bytes of `path` and makes sure each folder component exists, opening or
// creating one level at a time relative to the previous descriptor. The last component is neither
// created nor checked. For "a/b/f.txt" with len 9, "a" and then "b" are opened or made, and
// "<worktree>/a/b/f.txt" is returned as a g_strdup copy.
char *prepare_checkout_path (LumvFs *fs, const char *worktree, const char *path, int len)
{
    g_return_val_if_fail (fs != NULL && worktree != NULL && path != NULL && len >= 0, NULL);
    if (len == 0) {
        g_warning ("entry name should not be empty.\n");
        return NULL;
    }
    std::string rel (path, (size_t)len);
    std::string full = join (worktree, rel.c_str ());

    WtFd cur (fs, wt_open_root (fs, worktree));
    if (cur.fd < 0) {
        g_warning ("Failed to create directory %s.\n", worktree);
        return NULL;
    }
    size_t start = 0;
    size_t slash;
    while ((slash = rel.find ('/', start)) != std::string::npos) {
        std::string comp = rel.substr (start, slash - start);
        start = slash + 1;
        // Empty components, as in "a//b" or a leading slash, are skipped instead of opening "".
        if (comp.empty ())
            continue;
        // O_NOFOLLOW makes a link anywhere in the folder chain fail the open instead of leading
        // outside the worktree.
        const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW;
        int fd = fs->open (fs, cur.fd, comp.c_str (), flags, 0);
        // A folder is created only when the open reports ENOENT. Any other failure, such as an
        // existing file with that name, ends the call with NULL.
        if (fd < 0 && errno == ENOENT && fs->mkdir (fs, cur.fd, comp.c_str (), 0755) == 0)
            fd = fs->open (fs, cur.fd, comp.c_str (), flags, 0);
        if (fd < 0) {
            g_warning ("Failed to create directory %s/%s.\n", worktree,
                       rel.substr (0, slash).c_str ());
            return NULL;
        }
        cur.reset (fd);
    }
    return g_strdup (full.c_str ());
}

int remove_worktree_dir (LumvFs *fs, const char *worktree, const char *path)
{
    g_return_val_if_fail (fs != NULL && worktree != NULL && path != NULL, -1);
    if (*path == '\0') {
        g_warning ("entry name should not be empty.\n");
        return -1;
    }
    std::string full = join (worktree, path);
    std::string dir, base;
    split (path, dir, base);
    WtFd root (fs, wt_open_root (fs, worktree));
    // A worktree that can't be opened, a missing parent, a missing entry or a non-folder all count
    // as success (0): there is nothing to remove.
    if (root.fd < 0)
        return 0;
    WtFd parent (fs, wt_open_dir_at (fs, root.fd, dir.c_str ()));
    LumvStat st;
    if (parent.fd < 0 || wt_stat_in (fs, parent.fd, base.c_str (), &st) < 0 ||
        !S_ISDIR (st.st_mode))
        return 0;
    if (fs->unlink (fs, parent.fd, base.c_str (), LUMV_FS_REMOVE_DIR) == 0)
        return 0;
    int err = errno;
    // Both ENOTEMPTY and EEXIST are taken as "not empty". One retry follows after the ignored
    // files are cleared; any failure after that returns -1.
    if (err == ENOTEMPTY || err == EEXIST) {
        WtFd sub (fs, wt_open_subdir (fs, parent.fd, base.c_str ()));
        if (sub.fd >= 0)
            delete_ignored_files (fs, sub.fd, full);
        if (fs->unlink (fs, parent.fd, base.c_str (), LUMV_FS_REMOVE_DIR) == 0)
            return 0;
        err = errno;
    }
    g_warning ("Failed to remove dir %s: %lu.\n", full.c_str (), (unsigned long)err);
    g_warning ("Failed to remove dir %s: %s.\n", full.c_str (), strerror (err));
    return -1;
}

int remove_worktree_path (LumvFs *fs, const char *worktree, const char *path, guint32 mode,
                          gint64 old_mtime)
{
    g_return_val_if_fail (fs != NULL && worktree != NULL && path != NULL, -1);
    if (*path == '\0') {
        g_warning ("entry name should not be empty.\n");
        return -1;
    }
    // Folders go to remove_worktree_dir, so `old_mtime` is only checked for files.
    if (S_ISDIR (mode))
        return remove_worktree_dir (fs, worktree, path);

    std::string full = join (worktree, path);
    std::string dir, base;
    split (path, dir, base);
    WtFd root (fs, wt_open_root (fs, worktree));
    if (root.fd < 0)
        return 0;
    WtFd parent (fs, wt_open_dir_at (fs, root.fd, dir.c_str ()));
    LumvStat st;
    if (parent.fd < 0 || wt_stat_in (fs, parent.fd, base.c_str (), &st) < 0 ||
        !S_ISREG (st.st_mode))
        return 0;
    // The mtime guard keeps edits made since checkout: with old_mtime 100 and 105 on disk, the
    // file stays and -1 is returned. Files that is_eml_file accepts skip this check.
    if ((gint64)st.st_mtime != old_mtime && !is_eml_file (base.c_str ())) {
        g_warning ("File %s is changed. Skip removing the file.\n", full.c_str ());
        return -1;
    }
    if (fs->unlink (fs, parent.fd, base.c_str (), 0) < 0) {
        g_warning ("Failed to remove %s: %s.\n", full.c_str (), strerror (errno));
        return -1;
    }
    return 0;
}

gboolean worktree_file_locked_by_app (LumvFs *fs, const char *path, const char *worktree,
                                      gboolean locked_on_server)
{
    g_return_val_if_fail (fs != NULL && path != NULL && worktree != NULL, FALSE);
    std::string dir, base;
    split (path, dir, base);
    WtFd root (fs, wt_open_root (fs, worktree));
    if (root.fd < 0)
        return FALSE;
    WtFd parent (fs, wt_open_dir_at (fs, root.fd, dir.c_str ()));
    LumvStat st;
    // Only an existing file can be held; a link is never opened.
    if (parent.fd < 0 || wt_stat_in (fs, parent.fd, base.c_str (), &st) < 0 ||
        !S_ISREG (st.st_mode))
        return FALSE;
    // Reports whether another process currently holds the regular file at `path`.
    return fs->held_by_other (fs, parent.fd, base.c_str ());
}

gboolean worktree_dir_locked_by_app (LumvFs *fs, const char *path, const char *worktree)
{
    g_return_val_if_fail (fs != NULL && path != NULL && worktree != NULL, FALSE);
    // An empty path means the worktree itself, so the log shows the worktree without the trailing
    // slash join would add.
    std::string full = *path ? join (worktree, path) : std::string (worktree);
    WtFd root (fs, wt_open_root (fs, worktree));
    // If the root fails to open, -1 is passed along so that the same failure branch below logs and
    // returns FALSE.
    WtFd dir (fs, root.fd >= 0 ? wt_open_dir_at (fs, root.fd, path) : -1);
    if (dir.fd < 0) {
        g_warning ("FindFirstFile failed %s: %lu.\n", full.c_str (), (unsigned long)errno);
        return FALSE;
    }
    return dir_held_by_app (fs, dir.fd, full);
}

// Comparisons are strict, so a size exactly on a boundary takes the next tier: 3 GiB gives 2 MiB,
// exactly 2 GiB gives 2 MiB, and 8 GiB or more gives 8 MiB.
guint32 calculate_chunk_size (gint64 file_size)
{
    const gint64 GiB = (gint64)1 << 30;
    const guint32 MiB = 1u << 20;
    if (file_size < 2 * GiB)
        return MiB;
    if (file_size < 4 * GiB)
        return 2 * MiB;
    if (file_size < 8 * GiB)
        return 4 * MiB;
    return 8 * MiB;
}

int write_index_via_shadow (LumvFs *fs, struct IndexState *istate, const char *index_path)
{
    // Calls index_write_to_file directly and returns its result unchanged.
    return index_write_to_file (fs, istate, index_path);
}
