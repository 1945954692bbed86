// The file-system object backend: one file per object, in the current
// per-library layout or the old shared one.
#include "obj-backend.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "atomic-file.h"
#include "fileops.h"
#include "log.h"
#include "utils.h"

#undef DEBUG_FLAG
#define DEBUG_FLAG LUMIVAR_DEBUG_OTHER

namespace {

// Each path buffer's size; store_path and obj_path return -1 rather than truncate a path that
// reaches it.
constexpr size_t OBJ_PATH_BUF = 4096;

// Plain C layout, so that the backend can be handed out as its first member.
struct FsObjBackend {
    // Must stay first: fs_priv and obj_backend_fs_new rely on parent having the same address as
    // the whole struct.
    ObjBackend parent; // first: callers hold an ObjBackend *
    LumvFs *fs;
    char *v0_obj_dir; // <data folder>/<type>, the old shared layout
    int v0_obj_dir_len;
    char *obj_dir; // <data folder>/storage/<type>
    int obj_dir_len;
    // Folder for the temporary files of lumv_atomic_file_replace.
    char *tmp_dir; // <data folder>/tmpfiles
};

FsObjBackend *fs_priv (ObjBackend *bend)
{
    return reinterpret_cast<FsObjBackend *> (bend);
}

// <store folder> of the current layout; -1 for a store id that is not a
// UUID (it becomes a folder name) or a path that does not fit.
int store_path (FsObjBackend *be, const char *store_id, char *path)
{
    // Checked here so that foreach and remove_store, which use this without obj_path, also never
    // build a path from arbitrary text.
    if (!is_uuid_valid (store_id))
        return -1;
    int n = snprintf (path, OBJ_PATH_BUF, "%s/%s", be->obj_dir, store_id);
    // snprintf returns the length it wanted to write, so n == 4096 means the terminator did not
    // fit and the path is refused.
    return n < 0 || (size_t)n >= OBJ_PATH_BUF ? -1 : 0;
}

// The object's file in the layout of `version`; -1 for a bad id.
int obj_path (FsObjBackend *be, const char *store_id, int version, const char *obj_id, char *path)
{
    if (!is_uuid_valid (store_id) || !is_object_id_valid (obj_id))
        return -1;
    int n;
    // Example: object id "ab12..." gives <obj_dir>/<store>/ab/12...; %.2s takes the first two
    // characters and obj_id + 2 the rest. Version 0 and below put no store folder in the path,
    // though the store id is still checked.
    if (version > 0)
        n = snprintf (path, OBJ_PATH_BUF, "%s/%s/%.2s/%s", be->obj_dir, store_id, obj_id,
                      obj_id + 2);
    else
        n = snprintf (path, OBJ_PATH_BUF, "%s/%.2s/%s", be->v0_obj_dir, obj_id, obj_id + 2);
    return n < 0 || (size_t)n >= OBJ_PATH_BUF ? -1 : 0;
}

std::string parent_of (const char *path)
{
    const char *slash = strrchr (path, '/');
    // A path without a slash gives "."; one whose only slash is its first character gives an empty
    // string.
    return slash ? std::string (path, slash - path) : std::string (".");
}

gboolean obj_is_dir (LumvFs *fs, const char *path)
{
    LumvStat st;
    // A failed stat counts as not a directory.
    return lumv_fs_stat (fs, path, &st) == 0 && S_ISDIR (st.st_mode);
}

int make_parent (LumvFs *fs, const char *path)
{
    std::string parent = parent_of (path);
    // An existing parent, such as a two-character fan-out folder already made, needs no mkdir.
    if (obj_is_dir (fs, parent.c_str ()))
        return 0;
    if (lumv_fs_mkdir_with_parents (fs, parent.c_str (), 0755) < 0) {
        // Saved before logging so that callers still see the mkdir error in errno.
        int err = errno;
        lumivar_warning ("Failed to create object parent path %s: %s.\n", parent.c_str (),
                         strerror (err));
        errno = err;
        return -1;
    }
    return 0;
}

int obj_backend_fs_read (ObjBackend *bend, const char *store_id, int version, const char *obj_id,
                         void **data, int *len)
{
    g_return_val_if_fail (data != NULL && len != NULL, -1);
    char path[OBJ_PATH_BUF];
    if (obj_path (fs_priv (bend), store_id, version, obj_id, path) < 0)
        return -1;

    LumvFs *fs = fs_priv (bend)->fs;
    int fd = lumv_fs_open_file (fs, path, O_RDONLY);
    if (fd < 0) {
        lumivar_debug ("[obj backend] Failed to read object %s: %s.\n", obj_id, strerror (errno));
        return -1;
    }
    LumvStat st;
    char *buf = NULL;
    gssize n = -1;
    // The length is reported as an int: larger files are not objects.
    if (lumv_fs_fstat (fs, fd, &st) == 0 && st.st_size >= 0 && st.st_size < G_MAXINT) {
        buf = static_cast<char *> (g_malloc (st.st_size + 1));
        n = lumv_fs_readn (fs, fd, buf, (size_t)st.st_size);
    } else {
        errno = EFBIG;
    }
    // Taken before close, which could overwrite errno.
    int err = errno;
    lumv_fs_close (fs, fd);
    // When fstat failed, n stays -1, so st is never compared. A count short of st_size is reported
    // as a changed file.
    if (n < 0 || n != st.st_size) {
        lumivar_debug ("[obj backend] Failed to read object %s: %s.\n", obj_id,
                       n < 0 ? strerror (err) : "file changed while read");
        g_free (buf);
        return -1;
    }
    // The extra allocated byte holds a terminator, so text objects can be used as C strings; *len
    // does not count it.
    buf[n] = '\0';
    *data = buf;
    *len = (int)n;
    return 0;
}

int obj_backend_fs_write (ObjBackend *bend, const char *store_id, int version, const char *obj_id,
                          const void *data, int len, gboolean need_sync)
{
    g_return_val_if_fail ((data != NULL || len == 0) && len >= 0, -1);
    char path[OBJ_PATH_BUF];
    FsObjBackend *be = fs_priv (bend);
    if (obj_path (be, store_id, version, obj_id, path) < 0)
        return -1;
    if (make_parent (be->fs, path) < 0) {
        int err = errno;
        lumivar_warning ("[obj backend] Failed to create path for obj %s:%s.\n", store_id, obj_id);
        errno = err;
        return -1;
    }
    // Without `need_sync` the object is not flushed on its own: whatever
    // comes to name it (a branch head, an index) flushes the store's file
    // system first.
    LumvAtomicFileOptions opts;
    // Zeroed so that every option not set below takes its zero value.
    memset (&opts, 0, sizeof (opts));
    opts.flush = need_sync ? LUMV_AF_FLUSH_ALL : 0;
    /* Not beside the object: a temporary file a failing disk keeps from
     * being deleted stays out of the store, and the temporary folder is
     * emptied at the next start. */
    opts.temp = LUMV_AF_TEMP_DIR;
    opts.tmp_dir = be->tmp_dir;
    // An existing object file is replaced whole.
    if (lumv_atomic_file_replace (be->fs, path, data, (size_t)len, &opts) < 0) {
        int err = errno;
        lumivar_warning ("[obj backend] Failed to write obj %s:%s.\n", store_id, obj_id);
        errno = err;
        return -1;
    }
    return 0;
}

gboolean obj_backend_fs_exists (ObjBackend *bend, const char *store_id, int version,
                                const char *obj_id)
{
    char path[OBJ_PATH_BUF];
    if (obj_path (fs_priv (bend), store_id, version, obj_id, path) < 0)
        return FALSE;
    LumvStat st;
    // Any successful stat counts, whatever the file type.
    return lumv_fs_stat (fs_priv (bend)->fs, path, &st) == 0;
}

void obj_backend_fs_delete (ObjBackend *bend, const char *store_id, int version, const char *obj_id)
{
    char path[OBJ_PATH_BUF];
    // An unlink failure is ignored, as delete_obj promises.
    if (obj_path (fs_priv (bend), store_id, version, obj_id, path) == 0)
        lumv_fs_unlink (fs_priv (bend)->fs, path);
}

// Carries the store, version and caller's callback through the walker's single user-data pointer.
struct ObjForeachData {
    const char *store_id;
    int version;
    LumvObjFunc process;
    void *user_data;
};

gboolean foreach_obj_id (const char *id, void *user_data)
{
    auto *fd = static_cast<ObjForeachData *> (user_data);
    // The callback's result goes back to the walker unchanged.
    return fd->process (fd->store_id, fd->version, id, fd->user_data);
}

int obj_backend_fs_foreach_obj (ObjBackend *bend, const char *store_id, int version,
                                LumvObjFunc process, void *user_data)
{
    g_return_val_if_fail (process != NULL, -1);
    FsObjBackend *be = fs_priv (bend);
    char top[OBJ_PATH_BUF];
    // Version 0 and below walk the shared old folder of every library, so store_id is not used
    // there; a bad store id in the current layout gives 0 with nothing walked.
    if (version <= 0)
        g_strlcpy (top, be->v0_obj_dir, sizeof (top));
    else if (store_path (be, store_id, top) < 0)
        return 0;
    // A store that never got an object has no folder and is treated as empty.
    if (!obj_is_dir (be->fs, top))
        return 0;
    ObjForeachData fd = {store_id, version, process, user_data};
    // The walker's result is ignored; the function returns 0 either way.
    lumv_walk_store_folder (be->fs, top, "object", foreach_obj_id, &fd);
    return 0;
}

int obj_backend_fs_copy (ObjBackend *bend, const char *src_store_id, int src_version,
                         const char *dst_store_id, int dst_version, const char *obj_id)
{
    FsObjBackend *be = fs_priv (bend);
    char src_path[OBJ_PATH_BUF], dst_path[OBJ_PATH_BUF];
    if (obj_path (be, src_store_id, src_version, obj_id, src_path) < 0 ||
        obj_path (be, dst_store_id, dst_version, obj_id, dst_path) < 0)
        return -1;
    // An object already at the destination counts as copied, so repeating a copy succeeds without
    // linking.
    if (lumv_fs_exists (be->fs, dst_path))
        return 0;
    if (make_parent (be->fs, dst_path) < 0) {
        lumivar_warning ("Failed to create dst path %s for obj %s.\n", dst_path, obj_id);
        return -1;
    }
    // A hard link: both paths name one file, so no bytes are copied, and both layouts must be on
    // the same file system.
    if (lumv_fs_link (be->fs, src_path, dst_path) < 0) {
        lumivar_warning ("Failed to link %s to %s: %lu.\n", src_path, dst_path,
                         (unsigned long)errno);
        return -1;
    }
    return 0;
}

int obj_backend_fs_remove_store (ObjBackend *bend, const char *store_id)
{
    char path[OBJ_PATH_BUF];
    // Only a UUID store id ever becomes the folder that is removed.
    if (store_path (fs_priv (bend), store_id, path) < 0) {
        lumivar_warning ("[obj backend] refusing to remove store with invalid id.\n");
        return -1;
    }
    return lumv_remove_store_folder (fs_priv (bend)->fs, path, "obj");
}

void obj_backend_fs_destroy (ObjBackend *bend)
{
    if (!bend)
        return;
    FsObjBackend *be = fs_priv (bend);
    g_free (be->v0_obj_dir);
    g_free (be->obj_dir);
    g_free (be->tmp_dir);
    // The parent member is at offset zero, so freeing be frees the block that the ObjBackend
    // pointer came from.
    g_free (be);
}

} // namespace

ObjBackend *obj_backend_fs_new (LumvFs *fs, const char *lumv_dir, const char *obj_type)
{
    g_return_val_if_fail (lumv_dir != NULL && obj_type != NULL, NULL);
    // A NULL layer selects the real file system.
    if (!fs)
        fs = lumv_fs_real ();

    char *v0_dir = g_strdup_printf ("%s/%s", lumv_dir, obj_type);
    char *dir = g_strdup_printf ("%s/storage/%s", lumv_dir, obj_type);
    char *tmp = g_strdup_printf ("%s/tmpfiles", lumv_dir);
    // All three folders are made up front so that writes only create fan-out folders. On failure,
    // all three strings are freed and no backend is allocated, but folders already created stay.
    for (const char *d : {(const char *)v0_dir, (const char *)dir, (const char *)tmp}) {
        if (lumv_fs_mkdir_with_parents (fs, d, 0755) < 0) {
            lumivar_warning (
                "[Obj Backend] Objects dir %s does not exist and is unable to create\n", d);
            g_free (v0_dir);
            g_free (dir);
            g_free (tmp);
            return NULL;
        }
    }

    FsObjBackend *be = g_new0 (FsObjBackend, 1);
    be->fs = fs;
    be->v0_obj_dir = v0_dir;
    be->v0_obj_dir_len = (int)strlen (v0_dir);
    be->obj_dir = dir;
    be->obj_dir_len = (int)strlen (dir);
    be->tmp_dir = tmp;
    // This is the same address as be, which fs_priv casts back in every operation.
    ObjBackend *bend = &be->parent;
    bend->read = obj_backend_fs_read;
    bend->write = obj_backend_fs_write;
    bend->exists = obj_backend_fs_exists;
    bend->delete_obj = obj_backend_fs_delete;
    bend->foreach_obj = obj_backend_fs_foreach_obj;
    bend->copy = obj_backend_fs_copy;
    bend->remove_store = obj_backend_fs_remove_store;
    bend->destroy = obj_backend_fs_destroy;
    return bend;
}
