// Moving a library's store into "deleted_store", where the clean-up thread
// deletes it. The clean-up empties whatever it finds there, so nothing may
// reach it through a link: every step opens folders without following links
// and moves only real folders.
#include "repo-mgr.h"

#include "log.h"
#include "lumivar-session.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/* Highest suffix tried when the library's name is taken in deleted_store. */
const int kMaxSuffix = 9;

/* Opens `parent`/`first`/`second` as folders, following no link below
 * `parent`. -1 on failure. */
int open_subdir (const char *parent, const char *first, const char *second)
{
    int top = open (parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0)
        return -1;
    int mid = openat (top, first, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close (top);
    if (mid < 0)
        return -1;
    int fd = openat (mid, second, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close (mid);
    return fd;
}

gboolean name_taken (int dir_fd, const char *name)
{
    struct stat st;
    return fstatat (dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

} // namespace

int lumv_repo_manager_move_store (LumvRepoManager *mgr, const char *kind, const char *id)
{
    g_return_val_if_fail (mgr != nullptr && lumv != nullptr, -1);
    g_return_val_if_fail (kind != nullptr && id != nullptr, -1);

    if (!*id || strchr (id, '/') || strcmp (id, ".") == 0 || strcmp (id, "..") == 0) {
        g_warning ("Refusing to move store named \"%s\".\n", id);
        return -1;
    }

    const char *data_dir = lumv->lumv_dir;
    int ret = -1;
    int dst_fd = -1;
    int src_fd = open_subdir (data_dir, "storage", kind);
    if (src_fd < 0) {
        g_warning ("Failed to open store dir of %s: %s.\n", kind, strerror (errno));
        return -1;
    }
    dst_fd = open_subdir (data_dir, "deleted_store", kind);
    if (dst_fd < 0) {
        g_warning ("Failed to open deleted store dir of %s: %s.\n", kind, strerror (errno));
        goto out;
    }

    struct stat st;
    if (fstatat (src_fd, id, &st, AT_SYMLINK_NOFOLLOW) < 0)
        goto out;
    if (!S_ISDIR (st.st_mode)) {
        g_warning ("Store %s of %s is not a folder, leaving it alone.\n", id, kind);
        goto out;
    }

    for (int suffix = 0; suffix <= kMaxSuffix; suffix++) {
        char target[64];
        if (suffix == 0)
            g_strlcpy (target, id, sizeof (target));
        else
            g_snprintf (target, sizeof (target), "%s(%d)", id, suffix);
        if (strlen (id) >= sizeof (target) - 4 || name_taken (dst_fd, target))
            continue;
        /* NOREPLACE: a target made meanwhile is never overwritten. */
        if (renameat2 (src_fd, id, dst_fd, target, RENAME_NOREPLACE) == 0) {
            ret = 0;
            break;
        }
        if (errno != EEXIST)
            break;
    }

out:
    if (src_fd >= 0)
        close (src_fd);
    if (dst_fd >= 0)
        close (dst_fd);
    return ret;
}
