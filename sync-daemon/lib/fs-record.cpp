// The recording layer: notes every call, then passes it on.
#include "fs-layer.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

// Shared state of one recording layer: the wrapped layer, whether written bytes are kept, and the
// notes in call order. Notes are appended, copied and cleared under `lock`.
struct RecState {
    LumvFs *inner;
    gboolean with_data;
    std::mutex lock;
    std::vector<LumvFsCall *> calls;
};

// Plain C layout, so that the layer can be handed out as its first member.
struct RecFs {
    // rec_priv and r_destroy cast the LumvFs pointer back to RecFs, which works only while this
    // member stays at offset 0.
    LumvFs parent; // first: callers hold a LumvFs *
    RecState *st;
};

// Valid only for a layer made by lumv_fs_recording_new; any other LumvFs would be read as a RecFs.
RecState *rec_priv (LumvFs *fs)
{
    return reinterpret_cast<RecFs *> (fs)->st;
}

// Builds the full path a note shows. An absolute name is kept as it is, and an empty or null name
// gives the directory itself. If the directory's path cannot be found, the result is "/name".
// Example: a descriptor for /srv/lib and "a.txt" give "/srv/lib/a.txt".
char *path_at (int dir_fd, const char *name)
{
    if (name && name[0] == '/')
        return g_strdup (name);
    char *dir;
    if (dir_fd == AT_FDCWD)
        dir = g_get_current_dir ();
    else
        dir = lumv_fs_fd_path (dir_fd);
    if (!name || !*name)
        return dir;
    char *p = g_strconcat (dir ? dir : "", "/", name, NULL);
    g_free (dir);
    return p;
}

// Takes ownership of `path` and `path2`, which lumv_fs_call_free later frees. `fd` starts at -1,
// so notes of calls made by name show no descriptor.
LumvFsCall *new_call (unsigned op, char *path, char *path2 = NULL)
{
    LumvFsCall *c = g_new0 (LumvFsCall, 1);
    c->op = op;
    c->path = path;
    c->path2 = path2;
    c->fd = -1;
    return c;
}

// Keeps `c` with the call's answer; errno is kept for the caller.
template <typename T> T note (RecState *st, LumvFsCall *c, T result)
{
    // errno is saved before locking and push_back can change it, so the caller sees the inner
    // call's errno. Example: an open failing with ENOENT still leaves ENOENT. Only a negative
    // result keeps the error; a success stores 0 even when errno holds an old value.
    int err = errno;
    c->result = (gssize)result;
    c->err = result < 0 ? err : 0;
    {
        std::lock_guard<std::mutex> guard (st->lock);
        st->calls.push_back (c);
    }
    errno = err;
    return result;
}

int r_open (LumvFs *bend, int dir_fd, const char *name, int flags, int mode)
{
    RecState *st = rec_priv (bend);
    // The path is taken before the inner call, so a failed open still names the file it tried.
    LumvFsCall *c = new_call (LUMV_FS_OP_OPEN, path_at (dir_fd, name));
    c->flags = flags;
    int fd = st->inner->open (st->inner, dir_fd, name, flags, mode);
    c->fd = fd;
    return note (st, c, fd);
}

int r_close (LumvFs *bend, int fd)
{
    RecState *st = rec_priv (bend);
    // The path must be read before the inner close, since a closed descriptor no longer resolves.
    LumvFsCall *c = new_call (LUMV_FS_OP_CLOSE, lumv_fs_fd_path (fd));
    c->fd = fd;
    return note (st, c, st->inner->close (st->inner, fd));
}

gssize r_read (LumvFs *bend, int fd, void *buf, size_t n)
{
    RecState *st = rec_priv (bend);
    LumvFsCall *c = new_call (LUMV_FS_OP_READ, lumv_fs_fd_path (fd));
    c->fd = fd;
    return note (st, c, st->inner->read (st->inner, fd, buf, n));
}

gssize r_write (LumvFs *bend, int fd, const void *buf, size_t n)
{
    RecState *st = rec_priv (bend);
    LumvFsCall *c = new_call (LUMV_FS_OP_WRITE, lumv_fs_fd_path (fd));
    c->fd = fd;
    // The position before the write, asked of the inner layer directly, so this seek is not noted
    // itself. Only `w` bytes are kept, so a short write keeps just the part written, and nothing
    // is kept on failure.
    c->offset = st->inner->seek (st->inner, fd, 0, SEEK_CUR);
    gssize w = st->inner->write (st->inner, fd, buf, n);
    if (st->with_data && w > 0)
        c->data = g_bytes_new (buf, (gsize)w);
    return note (st, c, w);
}

gint64 r_seek (LumvFs *bend, int fd, gint64 offset, int whence)
{
    RecState *st = rec_priv (bend);
    LumvFsCall *c = new_call (LUMV_FS_OP_SEEK, lumv_fs_fd_path (fd));
    c->fd = fd;
    // `flags` carries `whence` here, and the noted result is the new position.
    c->flags = whence;
    return note (st, c, st->inner->seek (st->inner, fd, offset, whence));
}

int r_truncate (LumvFs *bend, int fd, gint64 len)
{
    RecState *st = rec_priv (bend);
    LumvFsCall *c = new_call (LUMV_FS_OP_TRUNCATE, lumv_fs_fd_path (fd));
    c->fd = fd;
    // `offset` carries the new length here.
    c->offset = len;
    return note (st, c, st->inner->truncate (st->inner, fd, len));
}

int r_flush (LumvFs *bend, int fd)
{
    RecState *st = rec_priv (bend);
    LumvFsCall *c = new_call (LUMV_FS_OP_FLUSH, lumv_fs_fd_path (fd));
    c->fd = fd;
    return note (st, c, st->inner->flush (st->inner, fd));
}

int r_flush_all (LumvFs *bend, int fd)
{
    RecState *st = rec_priv (bend);
    LumvFsCall *c = new_call (LUMV_FS_OP_FLUSH_ALL, lumv_fs_fd_path (fd));
    c->fd = fd;
    return note (st, c, st->inner->flush_all (st->inner, fd));
}

int r_stat (LumvFs *bend, int dir_fd, const char *name, LumvStat *s)
{
    RecState *st = rec_priv (bend);
    LumvFsCall *c = new_call (LUMV_FS_OP_STAT, path_at (dir_fd, name));
    return note (st, c, st->inner->stat (st->inner, dir_fd, name, s));
}

int r_list (LumvFs *bend, int dir_fd, LumvFsListFunc func, void *user_data)
{
    RecState *st = rec_priv (bend);
    // One note per listing: the entries passed to `func` and a stop it asks for are not recorded.
    LumvFsCall *c = new_call (LUMV_FS_OP_LIST, lumv_fs_fd_path (dir_fd));
    c->fd = dir_fd;
    return note (st, c, st->inner->list (st->inner, dir_fd, func, user_data));
}

int r_mkdir (LumvFs *bend, int dir_fd, const char *name, int mode)
{
    RecState *st = rec_priv (bend);
    LumvFsCall *c = new_call (LUMV_FS_OP_MKDIR, path_at (dir_fd, name));
    return note (st, c, st->inner->mkdir (st->inner, dir_fd, name, mode));
}

int r_rename (LumvFs *bend, int from_dir, const char *from, int to_dir, const char *to, int flags)
{
    RecState *st = rec_priv (bend);
    // `path` is the source and `path2` the target; `flags` keeps whether replacing was allowed.
    LumvFsCall *c = new_call (LUMV_FS_OP_RENAME, path_at (from_dir, from), path_at (to_dir, to));
    c->flags = flags;
    return note (st, c, st->inner->rename (st->inner, from_dir, from, to_dir, to, flags));
}

int r_unlink (LumvFs *bend, int dir_fd, const char *name, int flags)
{
    RecState *st = rec_priv (bend);
    LumvFsCall *c = new_call (LUMV_FS_OP_UNLINK, path_at (dir_fd, name));
    c->flags = flags;
    return note (st, c, st->inner->unlink (st->inner, dir_fd, name, flags));
}

int r_link (LumvFs *bend, int from_dir, const char *from, int to_dir, const char *to)
{
    RecState *st = rec_priv (bend);
    LumvFsCall *c = new_call (LUMV_FS_OP_LINK, path_at (from_dir, from), path_at (to_dir, to));
    return note (st, c, st->inner->link (st->inner, from_dir, from, to_dir, to));
}

int r_set_time (LumvFs *bend, int dir_fd, const char *name, gint64 mtime)
{
    RecState *st = rec_priv (bend);
    LumvFsCall *c = new_call (LUMV_FS_OP_SET_TIME, path_at (dir_fd, name));
    // `offset` carries the new modification time in seconds.
    c->offset = mtime;
    return note (st, c, st->inner->set_time (st->inner, dir_fd, name, mtime));
}

int r_set_mode (LumvFs *bend, int fd, int mode)
{
    RecState *st = rec_priv (bend);
    LumvFsCall *c = new_call (LUMV_FS_OP_SET_MODE, lumv_fs_fd_path (fd));
    c->fd = fd;
    // `flags` carries the mode bits.
    c->flags = mode;
    return note (st, c, st->inner->set_mode (st->inner, fd, mode));
}

gssize r_get_stream (LumvFs *bend, const char *path, const char *stream, void *buf, size_t n)
{
    RecState *st = rec_priv (bend);
    // For stream calls `path2` holds the stream's name, not a second path, and a relative `path`
    // is resolved against the current directory.
    LumvFsCall *c = new_call (LUMV_FS_OP_GET_STREAM, path_at (AT_FDCWD, path), g_strdup (stream));
    return note (st, c, st->inner->get_stream (st->inner, path, stream, buf, n));
}

int r_set_stream (LumvFs *bend, const char *path, const char *stream, const void *data, size_t n)
{
    RecState *st = rec_priv (bend);
    LumvFsCall *c = new_call (LUMV_FS_OP_SET_STREAM, path_at (AT_FDCWD, path), g_strdup (stream));
    return note (st, c, st->inner->set_stream (st->inner, path, stream, data, n));
}

int r_remove_stream (LumvFs *bend, const char *path, const char *stream)
{
    RecState *st = rec_priv (bend);
    LumvFsCall *c =
        new_call (LUMV_FS_OP_REMOVE_STREAM, path_at (AT_FDCWD, path), g_strdup (stream));
    return note (st, c, st->inner->remove_stream (st->inner, path, stream));
}

gboolean r_held_by_other (LumvFs *bend, int dir_fd, const char *name)
{
    RecState *st = rec_priv (bend);
    LumvFsCall *c = new_call (LUMV_FS_OP_HELD, path_at (dir_fd, name));
    // The answer is noted as 1 or 0; neither is negative, so this note never stores an error.
    return note (st, c, (int)st->inner->held_by_other (st->inner, dir_fd, name));
}

void r_destroy (LumvFs *bend)
{
    // Frees the notes, the state and the RecFs block; the inner layer stays the caller's and is
    // not destroyed here.
    RecState *st = rec_priv (bend);
    for (LumvFsCall *c : st->calls)
        lumv_fs_call_free (c);
    delete st;
    g_free (reinterpret_cast<RecFs *> (bend));
}

// A deep copy, so returned notes outlive a clear or a destroy. Both paths are duplicated; the
// written bytes are shared through their reference count.
LumvFsCall *copy_call (const LumvFsCall *c)
{
    LumvFsCall *n = g_new (LumvFsCall, 1);
    *n = *c;
    n->path = g_strdup (c->path);
    n->path2 = g_strdup (c->path2);
    n->data = c->data ? g_bytes_ref (c->data) : NULL;
    return n;
}

} // namespace

LumvFs *lumv_fs_recording_new (LumvFs *inner, gboolean with_data)
{
    g_return_val_if_fail (inner != NULL, NULL);
    RecFs *fs = g_new0 (RecFs, 1);
    fs->st = new RecState;
    fs->st->inner = inner;
    fs->st->with_data = with_data;
    // The entries fill LumvFs by position, so their order must follow the member order of the
    // struct.
    fs->parent = LumvFs{
        r_open,          r_close,         r_read,     r_write,    r_seek,       r_truncate,
        r_flush,         r_flush_all,     r_stat,     r_list,     r_mkdir,      r_rename,
        r_unlink,        r_link,          r_set_time, r_set_mode, r_get_stream, r_set_stream,
        r_remove_stream, r_held_by_other, r_destroy,
    };
    return &fs->parent;
}

GPtrArray *lumv_fs_recording_calls (LumvFs *rec_fs)
{
    // Comparing `destroy` with r_destroy is how a recording layer is told from any other LumvFs.
    g_return_val_if_fail (rec_fs != NULL && rec_fs->destroy == r_destroy, NULL);
    RecState *st = rec_priv (rec_fs);
    std::lock_guard<std::mutex> guard (st->lock);
    // The array has no free function: the caller frees each copy with lumv_fs_call_free, then the
    // array.
    GPtrArray *out = g_ptr_array_sized_new ((guint)st->calls.size ());
    for (const LumvFsCall *c : st->calls)
        g_ptr_array_add (out, copy_call (c));
    return out;
}

void lumv_fs_recording_clear (LumvFs *rec_fs)
{
    g_return_if_fail (rec_fs != NULL && rec_fs->destroy == r_destroy);
    RecState *st = rec_priv (rec_fs);
    std::lock_guard<std::mutex> guard (st->lock);
    for (LumvFsCall *c : st->calls)
        lumv_fs_call_free (c);
    st->calls.clear ();
}

// Accepts NULL, so it can free any slot of the returned array.
void lumv_fs_call_free (LumvFsCall *call)
{
    if (!call)
        return;
    g_free (call->path);
    g_free (call->path2);
    if (call->data)
        g_bytes_unref (call->data);
    g_free (call);
}
