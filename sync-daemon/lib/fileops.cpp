#include "fileops.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <glib/gstdio.h>

#include "log.h"

namespace {

// Only the type and the times a Windows machine would report: ids and
// change checks computed from these must be the same on both. The file
// number (the file index there) tells a file moved over a name from the
// one it replaced when both have the same time and size; a port that
// cannot tell it leaves it 0, which passes that check.
void fill_stat (const struct statx &sx, LumvStat *st)
{
    memset (st, 0, sizeof (*st));
    st->st_ino = (ino_t)sx.stx_ino;
    if (S_ISDIR (sx.stx_mode)) {
        st->st_mode = S_IFDIR;
    } else if (S_ISREG (sx.stx_mode)) {
        st->st_mode = S_IFREG;
        st->st_size = (off_t)sx.stx_size;
    }
    st->st_atime = sx.stx_atime.tv_sec;
    st->st_mtime = sx.stx_mtime.tv_sec;
    st->st_ctime = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
}

int stat_at (int dir_fd, const char *path, int flags, LumvStat *st)
{
    struct statx sx;
    if (statx (dir_fd, path, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
               STATX_BASIC_STATS | STATX_BTIME, &sx) < 0)
        return -1;
    fill_stat (sx, st);
    return 0;
}

int access_mode (int flags)
{
    return (flags & O_ACCMODE) == O_RDONLY ? O_RDONLY : O_RDWR;
}

// Opens without following a link and without blocking on a fifo, then
// keeps the descriptor only for a regular file.
int open_regular (const char *path, int oflags)
{
    int fd = open (path, oflags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat (fd, &st) < 0) {
        int err = errno;
        close (fd);
        errno = err;
        return -1;
    }
    if (!S_ISREG (st.st_mode)) {
        close (fd);
        errno = S_ISDIR (st.st_mode) ? EISDIR : EACCES;
        return -1;
    }
    int fl = fcntl (fd, F_GETFL);
    if (fl < 0 || fcntl (fd, F_SETFL, fl & ~O_NONBLOCK) < 0) {
        int err = errno;
        close (fd);
        errno = err;
        return -1;
    }
    return fd;
}

} // namespace

int lumv_stat (const char *path, LumvStat *st)
{
    g_return_val_if_fail (path != NULL && st != NULL, -1);
    return stat_at (AT_FDCWD, path, 0, st);
}

int lumv_fstat (int fd, LumvStat *st)
{
    g_return_val_if_fail (st != NULL, -1);
    return stat_at (fd, "", AT_EMPTY_PATH, st);
}

int lumv_stat_from_find_data (const LumvDirEntry *entry, LumvStat *st)
{
    g_return_val_if_fail (entry != NULL && entry->name != NULL && st != NULL, -1);
    return stat_at (entry->dir_fd, entry->name, 0, st);
}

int lumv_create_file (const char *path, int flags)
{
    g_return_val_if_fail (path != NULL, -1);
    return open_regular (path, access_mode (flags) | O_CREAT | O_TRUNC);
}

int lumv_open_file (const char *path, int flags)
{
    g_return_val_if_fail (path != NULL, -1);
    return open_regular (path, access_mode (flags));
}

gboolean lumv_file_exists (const char *path)
{
    g_return_val_if_fail (path != NULL, FALSE);
    struct stat st;
    return lstat (path, &st) == 0;
}

int lumv_mkdir (const char *path)
{
    g_return_val_if_fail (path != NULL, -1);
    return mkdir (path, 0755);
}

int mkdir_with_parents_mode (const char *path, int mode)
{
    g_return_val_if_fail (path != NULL, -1);
    std::string p (path);
    while (p.size () > 1 && (p.back () == '/' || p.back () == '\\'))
        p.pop_back ();
    return g_mkdir_with_parents (p.c_str (), mode);
}

int mkdir_with_parents (const char *path)
{
    return mkdir_with_parents_mode (path, 0755);
}

int lumv_rename (const char *from, const char *to)
{
    g_return_val_if_fail (from != NULL && to != NULL, -1);
    return rename (from, to);
}

int lumv_unlink (const char *path)
{
    g_return_val_if_fail (path != NULL, -1);
    return unlink (path);
}

gint64 lumv_lseek (int fd, gint64 offset, int whence)
{
    return lseek (fd, (off_t)offset, whence);
}

gssize lumv_readn (int fd, void *buf, size_t n)
{
    char *p = static_cast<char *> (buf);
    size_t left = n;
    while (left > 0) {
        ssize_t r = read (fd, p, left);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0)
            break;
        left -= r;
        p += r;
    }
    return (gssize)(n - left);
}

gssize lumv_writen (int fd, const void *buf, size_t n)
{
    const char *p = static_cast<const char *> (buf);
    size_t left = n;
    while (left > 0) {
        ssize_t w = write (fd, p, left);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (w == 0) {
            // Nothing written and no error would loop forever.
            errno = EIO;
            return -1;
        }
        left -= w;
        p += w;
    }
    return (gssize)n;
}

int lumv_set_file_time (const char *path, gint64 mtime)
{
    g_return_val_if_fail (path != NULL, -1);
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = (time_t)mtime;
    times[1].tv_nsec = 0;
    if (utimensat (AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW) < 0) {
        int err = errno;
        lumivar_warning ("Failed to set file time for %s: %s.\n", path, strerror (err));
        errno = err;
        return -1;
    }
    return 0;
}

namespace {

struct RemoveStoreData {
    const char *what;
    gboolean failed;
};

// Deletes what a first-level folder holds and the folder; a stray file or
// link in its place is deleted as itself.
int remove_store_entry (const char *dir_path, const LumvDirEntry *entry, void *user_data,
                        gboolean *)
{
    auto *rd = static_cast<RemoveStoreData *> (user_data);
    std::string sub = std::string (dir_path) + "/" + entry->name;
    LumvStat st;
    if (lumv_stat_from_find_data (entry, &st) == 0 && !S_ISDIR (st.st_mode)) {
        if (lumv_unlink (sub.c_str ()) < 0)
            rd->failed = TRUE;
        return 0;
    }
    auto unlink_one = [] (const char *dir, const LumvDirEntry *e, void *data, gboolean *) -> int {
        std::string p = std::string (dir) + "/" + e->name;
        if (lumv_unlink (p.c_str ()) < 0)
            static_cast<RemoveStoreData *> (data)->failed = TRUE;
        return 0;
    };
    if (traverse_directory (sub.c_str (), unlink_one, rd) < 0) {
        lumivar_warning ("Failed to open %s dir %s.\n", rd->what, sub.c_str ());
        return -1;
    }
    if (g_rmdir (sub.c_str ()) < 0)
        rd->failed = TRUE;
    return 0;
}

} // namespace

int lumv_remove_store_folder (const char *path, const char *what)
{
    LumvStat st;
    if (lumv_stat (path, &st) < 0)
        return errno == ENOENT ? 0 : -1;
    RemoveStoreData rd = {what, FALSE};
    if (traverse_directory (path, remove_store_entry, &rd) < 0)
        return -1;
    if (g_rmdir (path) < 0) {
        lumivar_warning ("Failed to remove %s store folder %s: %s.\n", what, path,
                         strerror (errno));
        return -1;
    }
    return rd.failed ? -1 : 0;
}
