// Moving a library's store into "deleted_store", where the clean-up thread
// deletes it. The clean-up empties whatever it finds there, so nothing may
// reach it through a link: every step opens folders without following links
// and moves only real folders.
#include "repo-mgr.h"

#include "fs-layer.h"
#include "log.h"
#include "lumivar-session.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

namespace {

/* Highest suffix tried when the library's name is taken in deleted_store. */
const int kMaxSuffix = 9;

/* Opens `parent`/`first`/`second` as folders, following no link below
 * `parent`. -1 on failure. */
int open_subdir (LumvFs *fs, const char *parent, const char *first, const char *second)
{
    int top = fs->open (fs, AT_FDCWD, parent, O_RDONLY | O_DIRECTORY, 0);
    if (top < 0)
        return -1;
    int mid = fs->open (fs, top, first, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
    fs->close (fs, top);
    if (mid < 0)
        return -1;
    int fd = fs->open (fs, mid, second, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
    fs->close (fs, mid);
    return fd;
}

gboolean name_taken (LumvFs *fs, int dir_fd, const char *name)
{
    LumvStat st;
    return fs->stat (fs, dir_fd, name, &st) == 0 || errno != ENOENT;
}

} // namespace

int lumv_repo_manager_move_store (LumvRepoManager *mgr, LumvFs *fs, const char *kind,
                                  const char *id)
{
    g_return_val_if_fail (mgr != nullptr && fs != nullptr && lumv != nullptr, -1);
    g_return_val_if_fail (kind != nullptr && id != nullptr, -1);

    if (!*id || strchr (id, '/') || strcmp (id, ".") == 0 || strcmp (id, "..") == 0) {
        g_warning ("Refusing to move store named \"%s\".\n", id);
        return -1;
    }

    const char *data_dir = lumv->lumv_dir;
    int ret = -1;
    int dst_fd = -1;
    LumvStat st;
    int src_fd = open_subdir (fs, data_dir, "storage", kind);
    if (src_fd < 0) {
        g_warning ("Failed to open store dir of %s: %s.\n", kind, strerror (errno));
        return -1;
    }
    dst_fd = open_subdir (fs, data_dir, "deleted_store", kind);
    if (dst_fd < 0) {
        g_warning ("Failed to open deleted store dir of %s: %s.\n", kind, strerror (errno));
        goto out;
    }

    if (fs->stat (fs, src_fd, id, &st) < 0)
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
        if (strlen (id) >= sizeof (target) - 4 || name_taken (fs, dst_fd, target))
            continue;
        /* NOREPLACE: a target made meanwhile is never overwritten. */
        if (fs->rename (fs, src_fd, id, dst_fd, target, LUMV_FS_NOREPLACE) == 0) {
            ret = 0;
            break;
        }
        if (errno != EEXIST)
            break;
    }

out:
    if (src_fd >= 0)
        fs->close (fs, src_fd);
    if (dst_fd >= 0)
        fs->close (fs, dst_fd);
    return ret;
}
