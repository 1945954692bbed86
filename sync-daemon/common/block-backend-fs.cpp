// The file-system block backend: one file per block below storage/blocks.
#include "block-backend.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "atomic-file.h"
#include "fileops.h"
#include "log.h"
#include "utils.h"
#include "worker-pool.h"

namespace {

// The fixed size of every path buffer; store_path and block_path fail rather than truncate.
constexpr size_t PATH_BUF = 4096;

// Plain C layout, so that the backend can be handed out as its first member.
struct FsBlockBackend {
    // Must stay the first member: fs_priv casts a BlockBackend pointer back to the whole struct.
    BlockBackend parent; // first: callers hold a BlockBackend *
    LumvFs *fs;
    char *block_dir; // <data folder>/storage/blocks
    int block_dir_len;
    char *tmp_dir;
    int tmp_dir_len;
    // Retired store folders are deleted one after another by the one
    // thread of this pool; `retired_pending` counts those not yet done
    // with. Plain threads and locks, which the thread sanitizer sees.
    WorkerPool *remover;
    // Guards retired_pending; retired_done is broadcast when that count drops to zero.
    pthread_mutex_t retired_lock;
    pthread_cond_t retired_done;
    int retired_pending;
};

// What follows the store id in the name of a retired store's folder.
constexpr char RETIRED_MARK[] = ".removing.";

// Valid only for pointers that block_backend_fs_new handed out, because parent sits at offset
// zero.
FsBlockBackend *fs_priv (BlockBackend *bend)
{
    return reinterpret_cast<FsBlockBackend *> (bend);
}

// Store ids become folder names and block ids file names: anything but a
// UUID and 40 hex digits could lead the path out of the store.
gboolean ids_ok (const char *store_id, const char *block_id)
{
    // A null block_id checks the store id alone; store_path relies on this.
    return is_uuid_valid (store_id) && (!block_id || is_object_id_valid (block_id));
}

// <block dir>/<store id>; -1 for a bad id or when the buffer is too small.
int store_path (FsBlockBackend *be, const char *store_id, char *path)
{
    if (!ids_ok (store_id, NULL))
        return -1;
    int n = snprintf (path, PATH_BUF, "%s/%s", be->block_dir, store_id);
    // A negative snprintf result or one of at least PATH_BUF means the path did not fit, so -1 is
    // returned.
    return n < 0 || (size_t)n >= PATH_BUF ? -1 : 0;
}

// <block dir>/<store id>/<id[0..1]>/<id[2..39]>; -1 as above.
int block_path (FsBlockBackend *be, const char *store_id, const char *block_id, char *path)
{
    if (!ids_ok (store_id, block_id))
        return -1;
    // The first two characters of the id become a subfolder. For id "ab" followed by 38 more
    // characters, the path is <block dir>/<store>/ab/ followed by those 38.
    int n =
        snprintf (path, PATH_BUF, "%s/%s/%.2s/%s", be->block_dir, store_id, block_id, block_id + 2);
    return n < 0 || (size_t)n >= PATH_BUF ? -1 : 0;
}

// The folder part of a block path.
std::string parent_of (const char *path)
{
    const char *slash = strrchr (path, '/');
    // Gives "." for a path with no slash; the paths passed in always contain one.
    return slash ? std::string (path, slash - path) : std::string (".");
}

gboolean is_dir (LumvFs *fs, const char *path)
{
    LumvStat st;
    return lumv_fs_stat (fs, path, &st) == 0 && S_ISDIR (st.st_mode);
}

BlockMetadata *metadata_from_stat (const char *block_id, const LumvStat &st)
{
    // The size must fit BlockMetadata's gint32 field, so anything over G_MAXINT32 or negative
    // yields NULL.
    if (st.st_size < 0 || st.st_size > G_MAXINT32)
        return NULL;
    BlockMetadata *md = g_new0 (BlockMetadata, 1);
    g_strlcpy (md->id, block_id, sizeof (md->id));
    md->size = (gint32)st.st_size;
    return md;
}

BlockHandle *block_backend_fs_open_block (BlockBackend *bend, const char *store_id, int version,
                                          const char *block_id, int rw_type)
{
    // These guards run before block_path, so a wrong length or mode fails without touching the
    // file system.
    g_return_val_if_fail (block_id != NULL, NULL);
    g_return_val_if_fail (strlen (block_id) == 40, NULL);
    g_return_val_if_fail (rw_type == BLOCK_READ || rw_type == BLOCK_WRITE, NULL);

    FsBlockBackend *be = fs_priv (bend);
    char path[PATH_BUF];
    if (block_path (be, store_id, block_id, path) < 0) {
        lumivar_warning ("[block bend] invalid block id %.40s of store %.36s.\n", block_id,
                         store_id ? store_id : "(none)");
        return NULL;
    }

    int fd;
    char *tmp_file = NULL;
    LumvAtomicFile *af = NULL;
    // A write goes to a temporary file in tmp_dir, held by the atomic file. The block path only
    // appears when commit_block runs.
    if (rw_type == BLOCK_WRITE) {
        // Not flushed one by one: a branch head or an index that comes to
        // name the block flushes the store's file system first.
        LumvAtomicFileOptions opts;
        memset (&opts, 0, sizeof (opts));
        opts.temp = LUMV_AF_TEMP_DIR;
        opts.tmp_dir = be->tmp_dir;
        af = lumv_atomic_file_hold (be->fs, path, &opts);
        if (!af) {
            // errno is saved around the warning so the caller sees the failure's own code.
            int err = errno;
            lumivar_warning ("[block bend] failed to open block %s for write: %s\n", block_id,
                             strerror (err));
            errno = err;
            return NULL;
        }
        fd = lumv_atomic_file_fd (af);
        // The handle owns this copy of the temp path, and block_handle_free releases it.
        tmp_file = g_strdup (lumv_atomic_file_temp_path (af));
    } else {
        fd = lumv_fs_open_file (be->fs, path, O_RDONLY);
        if (fd < 0) {
            lumivar_warning ("[block bend] failed to open block %s for read: %s\n", block_id,
                             strerror (errno));
            return NULL;
        }
    }

    BlockHandle *handle = g_new0 (BlockHandle, 1);
    handle->store_id = g_strdup (store_id);
    handle->version = version;
    g_strlcpy (handle->block_id, block_id, sizeof (handle->block_id));
    handle->fd = fd;
    handle->rw_type = rw_type;
    handle->tmp_file = tmp_file;
    handle->af = af;
    return handle;
}

int block_backend_fs_read_block (BlockBackend *bend, BlockHandle *handle, void *buf, int len)
{
    g_return_val_if_fail (handle != NULL && buf != NULL && len >= 0, -1);
    // Returns the byte count that lumv_fs_readn reports, narrowed to int; len is non-negative by
    // the guard.
    return (int)lumv_fs_readn (fs_priv (bend)->fs, handle->fd, buf, (size_t)len);
}

int block_backend_fs_write_block (BlockBackend *bend, BlockHandle *handle, const void *buf, int len)
{
    g_return_val_if_fail (handle != NULL && (buf != NULL || len == 0) && len >= 0, -1);
    g_return_val_if_fail (handle->rw_type == BLOCK_WRITE && handle->af != NULL, -1);
    // Success returns the full len, so a short write never reaches the caller as a partial count.
    return lumv_atomic_file_write (handle->af, buf, (size_t)len) < 0 ? -1 : len;
}

int block_backend_fs_close_block (BlockBackend *bend, BlockHandle *handle)
{
    g_return_val_if_fail (handle != NULL, -1);
    // A handle that is already closed returns 0, so closing twice does no harm.
    if (handle->fd < 0)
        return 0;
    int ret;
    if (handle->af)
        ret = lumv_atomic_file_close (handle->af);
    else
        ret = lumv_fs_close (fs_priv (bend)->fs, handle->fd);
    // The fd is marked closed so that block_handle_free does not close it again.
    handle->fd = -1;
    return ret < 0 ? -1 : 0;
}

int block_backend_fs_commit_block (BlockBackend *bend, BlockHandle *handle)
{
    g_return_val_if_fail (handle != NULL, -1);
    g_return_val_if_fail (handle->rw_type == BLOCK_WRITE && handle->af != NULL, -1);

    FsBlockBackend *be = fs_priv (bend);
    char path[PATH_BUF];
    if (block_path (be, handle->store_id, handle->block_id, path) < 0)
        return -1;

    // The two-character subfolder may not exist yet; it must exist before the commit moves the
    // file into it.
    std::string parent = parent_of (path);
    if (!is_dir (be->fs, parent.c_str ()) &&
        lumv_fs_mkdir_with_parents (be->fs, parent.c_str (), 0755) < 0) {
        int err = errno;
        lumivar_warning ("Failed to create object parent path: %s.\n", parent.c_str ());
        lumivar_warning ("Failed to create path for block %s:%s.\n", handle->store_id,
                         handle->block_id);
        errno = err;
        return -1;
    }

    LumvAtomicFile *af = handle->af;
    // af is taken off the handle before commit, so block_handle_free will not roll back a block
    // that was committed or whose commit failed.
    handle->af = NULL;
    if (lumv_atomic_file_commit (af) < 0) {
        int err = errno;
        lumivar_warning ("[block bend] failed to commit block %s:%s: %s\n", handle->store_id,
                         handle->block_id, strerror (err));
        errno = err;
        return -1;
    }
    return 0;
}

gboolean block_backend_fs_block_exists (BlockBackend *bend, const char *store_id, int version,
                                        const char *block_id)
{
    char path[PATH_BUF];
    if (block_path (fs_priv (bend), store_id, block_id, path) < 0)
        return FALSE;
    // A bad id counts as absent rather than as an error.
    return lumv_fs_exists (fs_priv (bend)->fs, path);
}

int block_backend_fs_remove_block (BlockBackend *bend, const char *store_id, int version,
                                   const char *block_id)
{
    char path[PATH_BUF];
    if (block_path (fs_priv (bend), store_id, block_id, path) < 0)
        return -1;
    return lumv_fs_unlink (fs_priv (bend)->fs, path);
}

BlockMetadata *block_backend_fs_stat_block (BlockBackend *bend, const char *store_id, int version,
                                            const char *block_id)
{
    char path[PATH_BUF];
    if (block_path (fs_priv (bend), store_id, block_id, path) < 0)
        return NULL;
    LumvStat st;
    if (lumv_fs_stat (fs_priv (bend)->fs, path, &st) < 0) {
        lumivar_warning ("[block bend] Failed to stat block %s:%s at %s: %s.\n", store_id, block_id,
                         path, strerror (errno));
        return NULL;
    }
    return metadata_from_stat (block_id, st);
}

BlockMetadata *block_backend_fs_stat_block_by_handle (BlockBackend *bend, BlockHandle *handle)
{
    g_return_val_if_fail (handle != NULL, NULL);
    LumvStat st;
    if (lumv_fs_fstat (fs_priv (bend)->fs, handle->fd, &st) < 0) {
        lumivar_warning ("[block bend] Failed to stat block %s:%s.\n",
                         handle->store_id ? handle->store_id : "", handle->block_id);
        return NULL;
    }
    return metadata_from_stat (handle->block_id, st);
}

void block_backend_fs_block_handle_free (BlockBackend *bend, BlockHandle *handle)
{
    if (!handle)
        return;
    // A write that was never committed leaves nothing behind.
    if (handle->af)
        lumv_atomic_file_rollback (handle->af);
    else if (handle->rw_type == BLOCK_READ && handle->fd >= 0)
        lumv_fs_close (fs_priv (bend)->fs, handle->fd);
    g_free (handle->tmp_file);
    g_free (handle->store_id);
    g_free (handle);
}

struct ForeachData {
    const char *store_id;
    int version;
    LumvBlockFunc process;
    void *user_data;
};

// Adapts the walker's callback to LumvBlockFunc by adding the store id and version kept in
// ForeachData.
gboolean foreach_block_id (const char *id, void *user_data)
{
    auto *fd = static_cast<ForeachData *> (user_data);
    return fd->process (fd->store_id, fd->version, id, fd->user_data);
}

int block_backend_fs_foreach_block (BlockBackend *bend, const char *store_id, int version,
                                    LumvBlockFunc process, void *user_data)
{
    g_return_val_if_fail (process != NULL, -1);
    char path[PATH_BUF];
    // An invalid store id or a missing store folder both count as a store with no blocks,
    // returning 0.
    if (store_path (fs_priv (bend), store_id, path) < 0)
        return 0;
    if (!is_dir (fs_priv (bend)->fs, path))
        return 0;
    ForeachData fd = {store_id, version, process, user_data};
    lumv_walk_store_folder (fs_priv (bend)->fs, path, "block", foreach_block_id, &fd);
    return 0;
}

int block_backend_fs_copy (BlockBackend *bend, const char *src_store_id, int src_version,
                           const char *dst_store_id, int dst_version, const char *block_id)
{
    FsBlockBackend *be = fs_priv (bend);
    char src_path[PATH_BUF], dst_path[PATH_BUF];
    if (block_path (be, src_store_id, block_id, src_path) < 0 ||
        block_path (be, dst_store_id, block_id, dst_path) < 0)
        return -1;

    // A block already in the destination is left as it is, so copying again succeeds.
    if (lumv_fs_exists (be->fs, dst_path))
        return 0;

    std::string parent = parent_of (dst_path);
    if (!is_dir (be->fs, parent.c_str ()) &&
        lumv_fs_mkdir_with_parents (be->fs, parent.c_str (), 0755) < 0) {
        lumivar_warning ("Failed to create object parent path: %s.\n", parent.c_str ());
        lumivar_warning ("Failed to create dst path %s for block %s.\n", dst_path, block_id);
        return -1;
    }
    // The copy is a hard link, so both stores share one file on disk.
    if (lumv_fs_link (be->fs, src_path, dst_path) < 0) {
        lumivar_warning ("Failed to link %s to %s: %lu.\n", src_path, dst_path,
                         (unsigned long)errno);
        return -1;
    }
    return 0;
}

int block_backend_fs_remove_store (BlockBackend *bend, const char *store_id)
{
    char path[PATH_BUF];
    if (store_path (fs_priv (bend), store_id, path) < 0) {
        lumivar_warning ("[block bend] refusing to remove store with invalid id.\n");
        return -1;
    }
    // An invalid id is refused before any path is built, so nothing outside the block dir can be
    // removed.
    return lumv_remove_store_folder (fs_priv (bend)->fs, path, "block");
}

// The remover's task: deletes one retired folder (the path, owned).
void remove_retired (void *data, void *user_data)
{
    char *path = static_cast<char *> (data);
    FsBlockBackend *be = static_cast<FsBlockBackend *> (user_data);
    if (lumv_remove_store_folder (be->fs, path, "block") < 0)
        lumivar_warning ("[block bend] failed to delete retired store folder %s; the next start "
                         "deletes what is left.\n",
                         path);
    g_free (path);
    pthread_mutex_lock (&be->retired_lock);
    // The last pending deletion wakes every caller waiting in wait_retired.
    if (--be->retired_pending == 0)
        pthread_cond_broadcast (&be->retired_done);
    pthread_mutex_unlock (&be->retired_lock);
}

void queue_retired (FsBlockBackend *be, const std::string &path)
{
    pthread_mutex_lock (&be->retired_lock);
    // The count goes up before the push, so wait_retired never sees zero while this folder is
    // still queued or running.
    be->retired_pending++;
    pthread_mutex_unlock (&be->retired_lock);
    char *item = g_strdup (path.c_str ());
    // Without a thread of its own the deletion runs here.
    if (worker_pool_push (be->remover, item) < 0)
        remove_retired (item, be);
}

int block_backend_fs_retire_store (BlockBackend *bend, const char *store_id)
{
    FsBlockBackend *be = fs_priv (bend);
    char path[PATH_BUF];
    if (store_path (be, store_id, path) < 0) {
        lumivar_warning ("[block bend] refusing to retire store with invalid id.\n");
        return -1;
    }
    // letters holds 36 characters plus the terminating NUL. sizeof (letters) - 1 is 36, so each
    // pick falls in 0 to 35 and never lands on the NUL.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // A random name that is already taken (EEXIST) is retried with a new suffix, up to ten times.
    for (int attempt = 0; attempt < 10; attempt++) {
        std::string aside = std::string (path) + RETIRED_MARK;
        for (int i = 0; i < 6; i++)
            aside += letters[g_random_int_range (0, (gint32)sizeof (letters) - 1)];
        // One rename in the same folder: the store is whole or gone.
        if (lumv_fs_rename_noreplace (be->fs, path, aside.c_str ()) == 0) {
            queue_retired (be, aside);
            return 0;
        }
        // A store that is already gone counts as retired.
        if (errno == ENOENT && !lumv_fs_exists (be->fs, path))
            return 0;
        // Any error other than a name clash ends the attempts at once.
        if (errno != EEXIST)
            break;
    }
    lumivar_warning ("[block bend] failed to move store %s aside: %s\n", store_id,
                     strerror (errno));
    return -1;
}

void block_backend_fs_wait_retired (BlockBackend *bend)
{
    FsBlockBackend *be = fs_priv (bend);
    pthread_mutex_lock (&be->retired_lock);
    // The wait is in a loop so that a wakeup which leaves work pending goes back to waiting.
    while (be->retired_pending > 0)
        pthread_cond_wait (&be->retired_done, &be->retired_lock);
    pthread_mutex_unlock (&be->retired_lock);
}

// Hands the retired folders that an earlier process left to the remover.
void queue_leftovers (FsBlockBackend *be)
{
    // The names are collected first and queued only after the traversal ends, so the walk never
    // overlaps a deletion.
    std::vector<std::string> names;
    auto collect = [] (const char *, const LumvDirEntry *entry, void *data, gboolean *) -> int {
        if (block_backend_fs_is_retired_name (entry->name))
            static_cast<std::vector<std::string> *> (data)->push_back (entry->name);
        return 0;
    };
    lumv_fs_traverse_directory (be->fs, be->block_dir, collect, &names);
    for (const std::string &name : names) {
        std::string path = std::string (be->block_dir) + "/" + name;
        // Only folders are queued; a plain file with a matching name is skipped.
        if (is_dir (be->fs, path.c_str ()))
            queue_retired (be, path);
    }
}

int block_backend_fs_rewind_block (BlockBackend *bend, BlockHandle *handle)
{
    g_return_val_if_fail (handle != NULL, -1);
    return lumv_fs_lseek (fs_priv (bend)->fs, handle->fd, 0, SEEK_SET) < 0 ? -1 : 0;
}

void block_backend_fs_destroy (BlockBackend *bend)
{
    if (!bend)
        return;
    FsBlockBackend *be = fs_priv (bend);
    // Deletions already handed over are finished first.
    worker_pool_free (be->remover, false);
    // The lock and condition are destroyed only after the pool is freed, because a running task
    // still uses them.
    pthread_mutex_destroy (&be->retired_lock);
    pthread_cond_destroy (&be->retired_done);
    g_free (be->block_dir);
    g_free (be->tmp_dir);
    g_free (be);
}

} // namespace

gboolean block_backend_fs_is_retired_name (const char *name)
{
    // RETIRED_MARK is 10 characters, so the name must be longer than 46: a 36-character UUID, the
    // mark, and at least one more character, with no slash anywhere.
    if (!name || strlen (name) <= 36 + sizeof (RETIRED_MARK) - 1)
        return FALSE;
    std::string id (name, 36);
    return is_uuid_valid (id.c_str ()) &&
           strncmp (name + 36, RETIRED_MARK, sizeof (RETIRED_MARK) - 1) == 0 && !strchr (name, '/');
}

BlockBackend *block_backend_fs_new (LumvFs *fs, const char *lumv_dir, const char *tmp_dir)
{
    g_return_val_if_fail (lumv_dir != NULL && tmp_dir != NULL, NULL);
    // A null fs falls back to the real file system.
    if (!fs)
        fs = lumv_fs_real ();

    std::string block_dir = std::string (lumv_dir) + "/storage/blocks";
    if (lumv_fs_mkdir_with_parents (fs, block_dir.c_str (), 0755) < 0) {
        lumivar_warning ("Block dir %s does not exist and is unable to create\n",
                         block_dir.c_str ());
        return NULL;
    }
    if (lumv_fs_mkdir_with_parents (fs, tmp_dir, 0755) < 0) {
        lumivar_warning ("Blocks tmp dir %s does not exist and is unable to create\n", tmp_dir);
        return NULL;
    }

    FsBlockBackend *be = g_new0 (FsBlockBackend, 1);
    be->fs = fs;
    be->block_dir = g_strdup (block_dir.c_str ());
    be->block_dir_len = (int)block_dir.size ();
    be->tmp_dir = g_strdup (tmp_dir);
    be->tmp_dir_len = (int)strlen (tmp_dir);
    // The lock and condition are set up before the pool is made, because its thread's task uses
    // them.
    pthread_mutex_init (&be->retired_lock, NULL);
    pthread_cond_init (&be->retired_done, NULL);
    be->remover = worker_pool_new ("block-remover", remove_retired, be, 1, 0);
    BlockBackend *bend = &be->parent;
    bend->open_block = block_backend_fs_open_block;
    bend->read_block = block_backend_fs_read_block;
    bend->write_block = block_backend_fs_write_block;
    bend->commit_block = block_backend_fs_commit_block;
    bend->close_block = block_backend_fs_close_block;
    bend->exists = block_backend_fs_block_exists;
    bend->remove_block = block_backend_fs_remove_block;
    bend->stat_block = block_backend_fs_stat_block;
    bend->stat_block_by_handle = block_backend_fs_stat_block_by_handle;
    bend->block_handle_free = block_backend_fs_block_handle_free;
    bend->foreach_block = block_backend_fs_foreach_block;
    bend->copy = block_backend_fs_copy;
    bend->remove_store = block_backend_fs_remove_store;
    bend->retire_store = block_backend_fs_retire_store;
    bend->wait_retired = block_backend_fs_wait_retired;
    bend->rewind_block = block_backend_fs_rewind_block;
    bend->destroy = block_backend_fs_destroy;
    // Runs last, when every field and function pointer is already set: leftovers left by an
    // earlier process may start being deleted at once.
    queue_leftovers (be);
    return bend;
}
