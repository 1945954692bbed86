// Path helpers over any file-system layer.
#include "fs-layer.h"

#include <errno.h>
#include <string.h>

#include <string>

#include "log-line.h"

namespace {

int access_mode (int flags)
{
    // Keeps only whether the open is read-only. Write-only and read-write both become O_RDWR, and
    // every other flag is dropped. Example: O_WRONLY|O_APPEND gives O_RDWR.
    return (flags & O_ACCMODE) == O_RDONLY ? O_RDONLY : O_RDWR;
}

// Opens without following a link and without blocking on a fifo, then
// keeps the descriptor only for a regular file.
int open_regular (LumvFs *fs, int dir_fd, const char *name, int oflags)
{
    // O_NOFOLLOW makes a link at the last component fail the open, and O_NONBLOCK keeps the open
    // of a fifo from waiting for a writer. Mode 0666 matters only with O_CREAT and is narrowed by
    // the process umask.
    int fd = fs->open (fs, dir_fd, name, oflags | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0)
        return -1;
    LumvStat st;
    // The empty name stats the descriptor itself, so the type checked is that of what was opened,
    // not of a path that may have changed since.
    if (fs->stat (fs, fd, "", &st) < 0) {
        // errno is saved because the close may overwrite it.
        int err = errno;
        fs->close (fs, fd);
        errno = err;
        return -1;
    }
    if (!S_ISREG (st.st_mode)) {
        fs->close (fs, fd);
        // Under the layer's stat, a special file has st_mode 0, so everything but a folder gets
        // EACCES.
        errno = S_ISDIR (st.st_mode) ? EISDIR : EACCES;
        return -1;
    }
    // O_NONBLOCK is cleared with fcntl on the plain descriptor so later reads and writes block as
    // usual. If that fails, the descriptor is closed and the fcntl errno is returned.
    int fl = fcntl (fd, F_GETFL);
    if (fl < 0 || fcntl (fd, F_SETFL, fl & ~O_NONBLOCK) < 0) {
        int err = errno;
        fs->close (fs, fd);
        errno = err;
        return -1;
    }
    return fd;
}

} // namespace

gboolean lumv_fs_is_disk_fault (int err)
{
    return err == ENOSPC || err == EDQUOT || err == EROFS || err == EIO;
}

int lumv_fs_stat (LumvFs *fs, const char *path, LumvStat *st)
{
    g_return_val_if_fail (fs != NULL && path != NULL && st != NULL, -1);
    return fs->stat (fs, AT_FDCWD, path, st);
}

int lumv_fs_fstat (LumvFs *fs, int fd, LumvStat *st)
{
    g_return_val_if_fail (fs != NULL && st != NULL, -1);
    return fs->stat (fs, fd, "", st);
}

gboolean lumv_fs_exists (LumvFs *fs, const char *path)
{
    g_return_val_if_fail (fs != NULL && path != NULL, FALSE);
    LumvStat st;
    // Any stat failure counts as absent, not only ENOENT.
    return fs->stat (fs, AT_FDCWD, path, &st) == 0;
}

int lumv_fs_open_file (LumvFs *fs, const char *path, int flags)
{
    g_return_val_if_fail (fs != NULL && path != NULL, -1);
    // Through open_regular, so only regular files open and links are not followed.
    return open_regular (fs, AT_FDCWD, path, access_mode (flags));
}

int lumv_fs_open_file_at (LumvFs *fs, int dir_fd, const char *name, int flags)
{
    g_return_val_if_fail (fs != NULL && name != NULL, -1);
    return open_regular (fs, dir_fd, name, access_mode (flags));
}

int lumv_fs_create_file (LumvFs *fs, const char *path, int flags)
{
    g_return_val_if_fail (fs != NULL && path != NULL, -1);
    // Through the fault layer, the O_CREAT here also counts as a write of the path.
    return open_regular (fs, AT_FDCWD, path, access_mode (flags) | O_CREAT | O_TRUNC);
}

int lumv_fs_close (LumvFs *fs, int fd)
{
    g_return_val_if_fail (fs != NULL, -1);
    return fs->close (fs, fd);
}

int lumv_fs_mkdir (LumvFs *fs, const char *path)
{
    g_return_val_if_fail (fs != NULL && path != NULL, -1);
    return fs->mkdir (fs, AT_FDCWD, path, 0755);
}

int lumv_fs_mkdir_with_parents (LumvFs *fs, const char *path, int mode)
{
    g_return_val_if_fail (fs != NULL && path != NULL, -1);
    std::string p (path);
    // Trailing separators are stripped while keeping at least one character, so "/" stays "/" and
    // "a/b//" becomes "a/b".
    while (p.size () > 1 && (p.back () == '/' || p.back () == '\\'))
        p.pop_back ();
    LumvStat st;
    // An existing folder is success with no mkdir at all; anything else already at the path is
    // EEXIST.
    if (fs->stat (fs, AT_FDCWD, p.c_str (), &st) == 0) {
        if (S_ISDIR (st.st_mode))
            return 0;
        errno = EEXIST;
        return -1;
    }
    // Each missing folder from the top down.
    size_t pos = p[0] == '/' ? 1 : 0;
    // Each pass takes the prefix up to the next slash, starting past a leading one. "/x/y" yields
    // "/x" then "/x/y"; "a/b/c" yields "a", "a/b", "a/b/c". A missing prefix is made with `mode`,
    // and EEXIST from a folder made meanwhile is accepted. An existing prefix that is not a folder
    // gives ENOTDIR.
    for (;;) {
        size_t slash = p.find ('/', pos);
        std::string part = slash == std::string::npos ? p : p.substr (0, slash);
        if (!part.empty () && fs->stat (fs, AT_FDCWD, part.c_str (), &st) < 0) {
            if (fs->mkdir (fs, AT_FDCWD, part.c_str (), mode) < 0 && errno != EEXIST)
                return -1;
        } else if (!part.empty () && !S_ISDIR (st.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        if (slash == std::string::npos)
            return 0;
        pos = slash + 1;
    }
}

int lumv_fs_rename (LumvFs *fs, const char *from, const char *to)
{
    g_return_val_if_fail (fs != NULL && from != NULL && to != NULL, -1);
    return fs->rename (fs, AT_FDCWD, from, AT_FDCWD, to, 0);
}

int lumv_fs_rename_noreplace (LumvFs *fs, const char *from, const char *to)
{
    g_return_val_if_fail (fs != NULL && from != NULL && to != NULL, -1);
    return fs->rename (fs, AT_FDCWD, from, AT_FDCWD, to, LUMV_FS_NOREPLACE);
}

int lumv_fs_unlink (LumvFs *fs, const char *path)
{
    g_return_val_if_fail (fs != NULL && path != NULL, -1);
    return fs->unlink (fs, AT_FDCWD, path, 0);
}

int lumv_fs_rmdir (LumvFs *fs, const char *path)
{
    g_return_val_if_fail (fs != NULL && path != NULL, -1);
    return fs->unlink (fs, AT_FDCWD, path, LUMV_FS_REMOVE_DIR);
}

int lumv_fs_link (LumvFs *fs, const char *from, const char *to)
{
    g_return_val_if_fail (fs != NULL && from != NULL && to != NULL, -1);
    return fs->link (fs, AT_FDCWD, from, AT_FDCWD, to);
}

// Reads until `n` bytes or the end of the file, retrying calls a signal interrupted, so a count
// below `n` means the file ended. An error gives -1 even when some bytes already landed in `buf`.
gssize lumv_fs_readn (LumvFs *fs, int fd, void *buf, size_t n)
{
    char *p = static_cast<char *> (buf);
    size_t left = n;
    while (left > 0) {
        gssize r = fs->read (fs, fd, p, left);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0)
            break;
        left -= (size_t)r;
        p += r;
    }
    return (gssize)(n - left);
}

/* The most one write call hands the kernel. One call of a megabyte or more
 * to a file on disk was measured at up to eight times the processor time of
 * the same bytes in calls of this size (the page cache then takes larger
 * pages, which it may first have to put together). */
#define WRITE_PIECE (128 * 1024)

// Each call is capped at WRITE_PIECE: 300 KiB goes out as 128, 128 and 44 KiB when every call
// writes all it is given, and short writes loop for the rest. Success always returns `n`. An error
// after partial progress returns -1 with those bytes already in the file.
gssize lumv_fs_writen (LumvFs *fs, int fd, const void *buf, size_t n)
{
    const char *p = static_cast<const char *> (buf);
    size_t left = n;
    while (left > 0) {
        gssize w = fs->write (fs, fd, p, MIN (left, (size_t)WRITE_PIECE));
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
        left -= (size_t)w;
        p += w;
    }
    return (gssize)n;
}

gint64 lumv_fs_lseek (LumvFs *fs, int fd, gint64 offset, int whence)
{
    return fs->seek (fs, fd, offset, whence);
}

int lumv_fs_set_file_time (LumvFs *fs, const char *path, gint64 mtime)
{
    g_return_val_if_fail (fs != NULL && path != NULL, -1);
    if (fs->set_time (fs, AT_FDCWD, path, mtime) < 0) {
        // errno is saved because logging and strerror may change it, and the caller expects the
        // set_time error.
        int err = errno;
        lumivar_warning ("Failed to set file time for %s: %s.\n", path, strerror (err));
        errno = err;
        return -1;
    }
    return 0;
}

gssize lumv_fs_read_stream (LumvFs *fs, const char *path, const char *stream, void *buf, size_t n)
{
    // The stream name must be non-empty, and `buf` may be NULL only when nothing is to be read.
    g_return_val_if_fail (fs != NULL && path != NULL && stream != NULL && *stream != '\0', -1);
    g_return_val_if_fail (buf != NULL || n == 0, -1);
    return fs->get_stream (fs, path, stream, buf, n);
}

int lumv_fs_write_stream (LumvFs *fs, const char *path, const char *stream, const void *data,
                          size_t n)
{
    g_return_val_if_fail (fs != NULL && path != NULL && stream != NULL && *stream != '\0', -1);
    g_return_val_if_fail (data != NULL || n == 0, -1);
    return fs->set_stream (fs, path, stream, data, n);
}

int lumv_fs_remove_stream (LumvFs *fs, const char *path, const char *stream)
{
    g_return_val_if_fail (fs != NULL && path != NULL && stream != NULL && *stream != '\0', -1);
    return fs->remove_stream (fs, path, stream);
}

int lumv_fs_flush_folder (LumvFs *fs, const char *folder)
{
    g_return_val_if_fail (fs != NULL && folder != NULL, -1);
    // O_DIRECTORY makes the open fail when `folder` is not a folder.
    int fd = fs->open (fs, AT_FDCWD, folder, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0)
        return -1;
    int ret = fs->flush (fs, fd);
    // The flush's errno is kept across the close, so a close error cannot replace it; `ret` is the
    // flush's own answer.
    int err = errno;
    fs->close (fs, fd);
    errno = err;
    return ret;
}

int lumv_fs_flush_all (LumvFs *fs, const char *path)
{
    g_return_val_if_fail (fs != NULL && path != NULL, -1);
    // Any kind of file will do, since flush_all acts on the whole file system; O_NONBLOCK keeps a
    // fifo's open from waiting.
    int fd = fs->open (fs, AT_FDCWD, path, O_RDONLY | O_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    int ret = fs->flush_all (fs, fd);
    int err = errno;
    fs->close (fs, fd);
    errno = err;
    return ret;
}

void lumv_fs_start_flush (LumvFs *fs, int fd, gint64 offset, gint64 len)
{
    g_return_if_fail (fs != NULL);
    // A missing hook, a negative descriptor or offset, or a zero length drops the hint silently.
    // Nothing is reported, since durability still rests on a later flush.
    if (fs->start_flush && fd >= 0 && offset >= 0 && len > 0)
        fs->start_flush (fs, fd, offset, len);
}

char *lumv_fs_read_file (LumvFs *fs, const char *path, gsize max, gsize *len)
{
    g_return_val_if_fail (fs != NULL && path != NULL && len != NULL, NULL);
    // open_regular refuses links and non-regular files, so those fail here with errno from the
    // open, or EISDIR or EACCES.
    int fd = lumv_fs_open_file (fs, path, O_RDONLY);
    if (fd < 0)
        return NULL;
    LumvStat st;
    char *buf = NULL;
    int err = 0;
    if (lumv_fs_fstat (fs, fd, &st) < 0) {
        err = errno;
    } else if ((guint64)st.st_size > max) {
        err = EFBIG;
    } else {
        // One extra byte holds the NUL; an empty file gives a one-byte buffer with just the NUL
        // and `*len` 0.
        buf = static_cast<char *> (g_malloc ((gsize)st.st_size + 1));
        // A file that grew after the stat is read only up to its stat size.
        gssize n = lumv_fs_readn (fs, fd, buf, (size_t)st.st_size);
        if (n < 0) {
            err = errno;
            g_free (buf);
            buf = NULL;
        } else {
            // A file that shrank meanwhile is read as it is now.
            buf[n] = '\0';
            *len = (gsize)n;
        }
    }
    // Every path after a successful open closes the descriptor. `*len` is written only on success,
    // and errno is set from `err` only when NULL is returned.
    fs->close (fs, fd);
    if (!buf)
        errno = err;
    return buf;
}

gboolean lumv_fs_held_by_other (LumvFs *fs, const char *path)
{
    g_return_val_if_fail (fs != NULL && path != NULL, FALSE);
    return fs->held_by_other (fs, AT_FDCWD, path);
}
