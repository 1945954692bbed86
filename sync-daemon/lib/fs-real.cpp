// The real file-system layer: the system calls themselves. This file and
// the stream, listing and lease helpers below are the only places where
// the daemon's own code calls the system about files.
#include "fs-layer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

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

int real_open (LumvFs *, int dir_fd, const char *name, int flags, int mode)
{
    return openat (dir_fd, name, flags | O_CLOEXEC, mode);
}

int real_close (LumvFs *, int fd)
{
    return close (fd);
}

gssize real_read (LumvFs *, int fd, void *buf, size_t n)
{
    return read (fd, buf, n);
}

gssize real_write (LumvFs *, int fd, const void *buf, size_t n)
{
    return write (fd, buf, n);
}

gint64 real_seek (LumvFs *, int fd, gint64 offset, int whence)
{
    return lseek (fd, (off_t)offset, whence);
}

int real_truncate (LumvFs *, int fd, gint64 len)
{
    return ftruncate (fd, (off_t)len);
}

int real_flush (LumvFs *, int fd)
{
    return fsync (fd);
}

int real_flush_all (LumvFs *, int fd)
{
    return syncfs (fd);
}

int real_stat (LumvFs *, int dir_fd, const char *name, LumvStat *st)
{
    struct statx sx;
    int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH);
    if (statx (dir_fd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) < 0)
        return -1;
    fill_stat (sx, st);
    return 0;
}

int real_list (LumvFs *, int dir_fd, LumvFsListFunc func, void *user_data)
{
    // The listing gets its own descriptor, so `dir_fd` stays the caller's.
    // It is read with getdents64 itself: a directory stream would cost
    // three more calls per folder (a stat and two fcntl), which a rescan
    // of many small folders feels.
    int list_fd = openat (dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list_fd < 0)
        return -1;
    alignas (struct dirent64) char buf[32768];
    int ret = 0;
    for (;;) {
        ssize_t n = getdents64 (list_fd, buf, sizeof (buf));
        if (n <= 0) {
            ret = n < 0 ? -1 : 0;
            break;
        }
        bool stop = false;
        for (ssize_t off = 0; off < n && !stop;) {
            const struct dirent64 *de = reinterpret_cast<const struct dirent64 *> (buf + off);
            off += de->d_reclen;
            const char *name = de->d_name;
            if (strcmp (name, ".") == 0 || strcmp (name, "..") == 0)
                continue;
            int kind = LUMV_FS_OTHER;
            if (de->d_type == DT_DIR) {
                kind = LUMV_FS_DIR;
            } else if (de->d_type == DT_REG) {
                kind = LUMV_FS_FILE;
            } else if (de->d_type == DT_UNKNOWN) {
                struct stat st;
                if (fstatat (list_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                    kind = S_ISDIR (st.st_mode)
                               ? LUMV_FS_DIR
                               : (S_ISREG (st.st_mode) ? LUMV_FS_FILE : LUMV_FS_OTHER);
            }
            stop = !func (name, kind, user_data);
        }
        if (stop)
            break;
    }
    int err = errno;
    close (list_fd);
    errno = err;
    return ret;
}

int real_mkdir (LumvFs *, int dir_fd, const char *name, int mode)
{
    return mkdirat (dir_fd, name, mode);
}

int real_rename (LumvFs *, int from_dir, const char *from, int to_dir, const char *to, int flags)
{
    if (!(flags & LUMV_FS_NOREPLACE))
        return renameat (from_dir, from, to_dir, to);
    if (renameat2 (from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system without the flag: the check and the move are two steps.
    struct stat st;
    if (fstatat (to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return renameat (from_dir, from, to_dir, to);
}

int real_unlink (LumvFs *, int dir_fd, const char *name, int flags)
{
    return unlinkat (dir_fd, name, (flags & LUMV_FS_REMOVE_DIR) ? AT_REMOVEDIR : 0);
}

int real_link (LumvFs *, int from_dir, const char *from, int to_dir, const char *to)
{
    return linkat (from_dir, from, to_dir, to, 0);
}

int real_set_time (LumvFs *, int dir_fd, const char *name, gint64 mtime)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = (time_t)mtime;
    times[1].tv_nsec = 0;
    if (*name == '\0')
        return futimens (dir_fd, times);
    return utimensat (dir_fd, name, times, AT_SYMLINK_NOFOLLOW);
}

int real_set_mode (LumvFs *, int fd, int mode)
{
    return fchmod (fd, (mode_t)mode);
}

std::string attr_name (const char *stream)
{
    if (g_str_has_prefix (stream, "user."))
        return stream;
    return std::string ("user.") + stream;
}

// A missing attribute reads as a missing stream.
int stream_failure ()
{
    if (errno == ENODATA)
        errno = ENOENT;
    return -1;
}

gssize real_get_stream (LumvFs *, const char *path, const char *stream, void *buf, size_t n)
{
    std::string name = attr_name (stream);
    // The value may change between the size query and the read: ERANGE
    // then means it grew, and the size is asked again.
    for (int attempt = 0; attempt < 5; attempt++) {
        ssize_t size = lgetxattr (path, name.c_str (), NULL, 0);
        if (size < 0)
            return stream_failure ();
        if ((size_t)size <= n) {
            ssize_t r = lgetxattr (path, name.c_str (), buf, n);
            if (r >= 0)
                return r;
        } else {
            std::vector<char> whole (size);
            ssize_t r = lgetxattr (path, name.c_str (), whole.data (), whole.size ());
            if (r >= 0) {
                size_t take = MIN ((size_t)r, n);
                memcpy (buf, whole.data (), take);
                return (gssize)take;
            }
        }
        if (errno != ERANGE)
            return stream_failure ();
    }
    return -1;
}

int real_set_stream (LumvFs *, const char *path, const char *stream, const void *data, size_t n)
{
    std::string name = attr_name (stream);
    if (lsetxattr (path, name.c_str (), n ? data : "", n, 0) < 0)
        return stream_failure ();
    return 0;
}

int real_remove_stream (LumvFs *, const char *path, const char *stream)
{
    std::string name = attr_name (stream);
    if (lremovexattr (path, name.c_str ()) < 0)
        return stream_failure ();
    return 0;
}

// Whether another program has the file open, asked the one way Linux
// answers it: a write lease is granted only while no other descriptor of
// the file is open anywhere. The lease is given back at once. A lease
// break (another open meanwhile) is signalled with SIGURG, whose default
// is to be ignored, rather than SIGIO, whose default ends the process.
// Where leases cannot be had (a file system without them, a file of
// another user) the answer is "not open".
gboolean real_held_by_other (LumvFs *, int dir_fd, const char *name)
{
    int fd = openat (dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return FALSE;
    struct stat st;
    gboolean held = FALSE;
    if (fstat (fd, &st) == 0 && S_ISREG (st.st_mode) && fcntl (fd, F_SETSIG, SIGURG) == 0) {
        if (fcntl (fd, F_SETLEASE, F_WRLCK) == 0)
            fcntl (fd, F_SETLEASE, F_UNLCK);
        else
            held = errno == EAGAIN || errno == EBUSY;
    }
    close (fd);
    return held;
}

void real_destroy (LumvFs *)
{
    // The real layer lives as long as the process.
}

void real_writeback (LumvFs *, int fd, gint64 offset, gint64 len)
{
    // A hint: a file system that cannot start the writing leaves it all
    // to the flush.
    sync_file_range (fd, (off_t)offset, (off_t)len, SYNC_FILE_RANGE_WRITE);
}

LumvFs real_fs = {
    real_open,     real_close,      real_read,       real_write,         real_seek,
    real_truncate, real_flush,      real_flush_all,  real_stat,          real_list,
    real_mkdir,    real_rename,     real_unlink,     real_link,          real_set_time,
    real_set_mode, real_get_stream, real_set_stream, real_remove_stream, real_held_by_other,
    real_destroy,  real_writeback,
};

} // namespace

LumvFs *lumv_fs_real (void)
{
    return &real_fs;
}

void lumv_fs_free (LumvFs *fs)
{
    if (fs && fs != &real_fs)
        fs->destroy (fs);
}

char *lumv_fs_fd_path (int fd)
{
    char link[64];
    snprintf (link, sizeof (link), "/proc/self/fd/%d", fd);
    char buf[4096];
    ssize_t n = readlink (link, buf, sizeof (buf) - 1);
    if (n < 0)
        return NULL;
    return g_strndup (buf, (gsize)n);
}
