// Worktree file operations of the checkout and the commit.
#include "wt-fileops.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "index.h"
#include "utils.h"
#include "wt-ignore.h"
#include "wt-walk.h"

namespace {

std::atomic<WorktreeAppLockTest> app_lock_test{nullptr};

// Holds a descriptor and closes it on every way out.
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
    const char *slash = strrchr (path, '/');
    if (slash) {
        dir.assign (path, (size_t)(slash - path));
        base = slash + 1;
    } else {
        dir.clear ();
        base = path;
    }
}

int stat_entry (int dir_fd, const char *name, LumvStat *st)
{
    LumvDirEntry entry = {name, dir_fd};
    return lumv_stat_from_find_data (&entry, st);
}

// Deletes the regular files of fixed ignored names directly inside the
// folder `dir_fd` (full path `full`).
void delete_ignored_files (int dir_fd, const std::string &full)
{
    std::vector<WtDirEntry> entries;
    if (wt_list_dir (dir_fd, full.c_str (), entries, NULL) < 0)
        return;
    for (const WtDirEntry &e : entries) {
        if (!S_ISREG (e.st.st_mode) || !name_matches_fixed_ignore_patterns (e.name.c_str ()))
            continue;
        if (unlinkat (dir_fd, e.name.c_str (), 0) < 0)
            g_warning ("Failed to remove file %s/%s: %lu.\n", full.c_str (), e.name.c_str (),
                       (unsigned long)errno);
    }
}

gboolean held_by_app (const std::string &full, gboolean write_access)
{
    WorktreeAppLockTest test = app_lock_test.load ();
    return test ? test (full.c_str (), write_access) : FALSE;
}

// The folder `dir_fd` or anything below it is held.
gboolean dir_held_by_app (int dir_fd, const std::string &full)
{
    if (held_by_app (full, TRUE))
        return TRUE;
    std::vector<WtDirEntry> entries;
    bool part_way = false;
    if (wt_list_dir (dir_fd, full.c_str (), entries, &part_way) < 0) {
        if (part_way)
            g_warning ("FindNextFile failed %s: %lu.\n", full.c_str (), (unsigned long)errno);
        else
            g_warning ("FindFirstFile failed %s: %lu.\n", full.c_str (), (unsigned long)errno);
        return FALSE;
    }
    for (const WtDirEntry &e : entries) {
        std::string child = full + "/" + e.name;
        if (S_ISDIR (e.st.st_mode)) {
            WtFd sub (
                openat (dir_fd, e.name.c_str (), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.fd < 0) {
                g_warning ("FindFirstFile failed %s: %lu.\n", child.c_str (), (unsigned long)errno);
                continue;
            }
            if (dir_held_by_app (sub.fd, child))
                return TRUE;
        } else if (held_by_app (child, TRUE)) {
            return TRUE;
        }
    }
    return FALSE;
}

} // namespace

char *prepare_checkout_path (const char *worktree, const char *path, int len)
{
    g_return_val_if_fail (worktree != NULL && path != NULL && len >= 0, NULL);
    if (len == 0) {
        g_warning ("entry name should not be empty.\n");
        return NULL;
    }
    std::string rel (path, (size_t)len);
    std::string full = join (worktree, rel.c_str ());

    WtFd cur (wt_open_root (worktree));
    if (cur.fd < 0) {
        g_warning ("Failed to create directory %s.\n", worktree);
        return NULL;
    }
    size_t start = 0;
    size_t slash;
    while ((slash = rel.find ('/', start)) != std::string::npos) {
        std::string comp = rel.substr (start, slash - start);
        start = slash + 1;
        if (comp.empty ())
            continue;
        const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = openat (cur.fd, comp.c_str (), flags);
        if (fd < 0 && errno == ENOENT && mkdirat (cur.fd, comp.c_str (), 0755) == 0)
            fd = openat (cur.fd, comp.c_str (), flags);
        if (fd < 0) {
            g_warning ("Failed to create directory %s/%s.\n", worktree,
                       rel.substr (0, slash).c_str ());
            return NULL;
        }
        close (cur.fd);
        cur.fd = fd;
    }
    return g_strdup (full.c_str ());
}

int remove_worktree_dir (const char *worktree, const char *path)
{
    g_return_val_if_fail (worktree != NULL && path != NULL, -1);
    if (*path == '\0') {
        g_warning ("entry name should not be empty.\n");
        return -1;
    }
    std::string full = join (worktree, path);
    std::string dir, base;
    split (path, dir, base);
    WtFd root (wt_open_root (worktree));
    if (root.fd < 0)
        return 0;
    WtFd parent (wt_open_dir_at (root.fd, dir.c_str ()));
    LumvStat st;
    if (parent.fd < 0 || stat_entry (parent.fd, base.c_str (), &st) < 0 || !S_ISDIR (st.st_mode))
        return 0;
    if (unlinkat (parent.fd, base.c_str (), AT_REMOVEDIR) == 0)
        return 0;
    int err = errno;
    if (err == ENOTEMPTY || err == EEXIST) {
        WtFd sub (
            openat (parent.fd, base.c_str (), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.fd >= 0)
            delete_ignored_files (sub.fd, full);
        if (unlinkat (parent.fd, base.c_str (), AT_REMOVEDIR) == 0)
            return 0;
        err = errno;
    }
    g_warning ("Failed to remove dir %s: %lu.\n", full.c_str (), (unsigned long)err);
    g_warning ("Failed to remove dir %s: %s.\n", full.c_str (), strerror (err));
    return -1;
}

int remove_worktree_path (const char *worktree, const char *path, guint32 mode, gint64 old_mtime)
{
    g_return_val_if_fail (worktree != NULL && path != NULL, -1);
    if (*path == '\0') {
        g_warning ("entry name should not be empty.\n");
        return -1;
    }
    if (S_ISDIR (mode))
        return remove_worktree_dir (worktree, path);

    std::string full = join (worktree, path);
    std::string dir, base;
    split (path, dir, base);
    WtFd root (wt_open_root (worktree));
    if (root.fd < 0)
        return 0;
    WtFd parent (wt_open_dir_at (root.fd, dir.c_str ()));
    LumvStat st;
    if (parent.fd < 0 || stat_entry (parent.fd, base.c_str (), &st) < 0 || !S_ISREG (st.st_mode))
        return 0;
    if ((gint64)st.st_mtime != old_mtime && !is_eml_file (base.c_str ())) {
        g_warning ("File %s is changed. Skip removing the file.\n", full.c_str ());
        return -1;
    }
    if (unlinkat (parent.fd, base.c_str (), 0) < 0) {
        g_warning ("Failed to remove %s: %s.\n", full.c_str (), strerror (errno));
        return -1;
    }
    return 0;
}

void worktree_set_app_lock_test (WorktreeAppLockTest test)
{
    app_lock_test.store (test);
}

gboolean worktree_file_locked_by_app (const char *path, const char *worktree,
                                      gboolean locked_on_server)
{
    g_return_val_if_fail (path != NULL && worktree != NULL, FALSE);
    if (!app_lock_test.load ())
        return FALSE;
    WtFd root (wt_open_root (worktree));
    LumvStat st;
    // Only an existing file can be held; a link is never opened.
    if (root.fd < 0 || wt_stat_at (root.fd, path, &st) < 0 || !S_ISREG (st.st_mode))
        return FALSE;
    return held_by_app (join (worktree, path), !locked_on_server);
}

gboolean worktree_dir_locked_by_app (const char *path, const char *worktree)
{
    g_return_val_if_fail (path != NULL && worktree != NULL, FALSE);
    if (!app_lock_test.load ())
        return FALSE;
    std::string full = *path ? join (worktree, path) : std::string (worktree);
    WtFd root (wt_open_root (worktree));
    WtFd dir (root.fd >= 0 ? wt_open_dir_at (root.fd, path) : -1);
    if (dir.fd < 0) {
        g_warning ("FindFirstFile failed %s: %lu.\n", full.c_str (), (unsigned long)errno);
        return FALSE;
    }
    return dir_held_by_app (dir.fd, full);
}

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

void worktree_set_index_shadow_hook (IndexShadowHook hook)
{
    index_set_shadow_hook (hook);
}

int write_index_via_shadow (struct IndexState *istate, const char *index_path)
{
    return index_write_to_file (istate, index_path);
}
