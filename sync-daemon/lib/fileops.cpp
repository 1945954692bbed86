// The real layer's path helpers (fileops.h).
#include "fileops.h"

#include <errno.h>
#include <string.h>

#include <string>

#include "log-line.h"

int lumv_stat (const char *path, LumvStat *st)
{
    // Forwards to the real layer, as do the plain helpers below.
    return lumv_fs_stat (lumv_fs_real (), path, st);
}

int lumv_fstat (int fd, LumvStat *st)
{
    return lumv_fs_fstat (lumv_fs_real (), fd, st);
}

int lumv_stat_from_find_data (const LumvDirEntry *entry, LumvStat *st)
{
    g_return_val_if_fail (entry != NULL && entry->name != NULL && st != NULL, -1);
    // An entry listed without a layer falls back to the real one; the stat is taken by name
    // relative to the listed folder's descriptor.
    LumvFs *fs = entry->fs ? entry->fs : lumv_fs_real ();
    return fs->stat (fs, entry->dir_fd, entry->name, st);
}

int lumv_create_file (const char *path, int flags)
{
    return lumv_fs_create_file (lumv_fs_real (), path, flags);
}

int lumv_open_file (const char *path, int flags)
{
    return lumv_fs_open_file (lumv_fs_real (), path, flags);
}

gboolean lumv_file_exists (const char *path)
{
    return lumv_fs_exists (lumv_fs_real (), path);
}

int lumv_mkdir (const char *path)
{
    return lumv_fs_mkdir (lumv_fs_real (), path);
}

int mkdir_with_parents_mode (const char *path, int mode)
{
    return lumv_fs_mkdir_with_parents (lumv_fs_real (), path, mode);
}

int mkdir_with_parents (const char *path)
{
    // Folders created without a given mode get 0755 before the umask.
    return mkdir_with_parents_mode (path, 0755);
}

int lumv_rename (const char *from, const char *to)
{
    return lumv_fs_rename (lumv_fs_real (), from, to);
}

int lumv_unlink (const char *path)
{
    return lumv_fs_unlink (lumv_fs_real (), path);
}

gint64 lumv_lseek (int fd, gint64 offset, int whence)
{
    return lumv_fs_lseek (lumv_fs_real (), fd, offset, whence);
}

gssize lumv_readn (int fd, void *buf, size_t n)
{
    return lumv_fs_readn (lumv_fs_real (), fd, buf, n);
}

gssize lumv_writen (int fd, const void *buf, size_t n)
{
    return lumv_fs_writen (lumv_fs_real (), fd, buf, n);
}

int lumv_set_file_time (const char *path, gint64 mtime)
{
    return lumv_fs_set_file_time (lumv_fs_real (), path, mtime);
}

gssize read_alternate_data_stream (const char *path, const char *stream, void *buf, size_t n)
{
    return lumv_fs_read_stream (lumv_fs_real (), path, stream, buf, n);
}

int write_alternate_data_stream (const char *path, const char *stream, const void *data, size_t n)
{
    return lumv_fs_write_stream (lumv_fs_real (), path, stream, data, n);
}

int remove_alternate_data_stream (const char *path, const char *stream)
{
    return lumv_fs_remove_stream (lumv_fs_real (), path, stream);
}

namespace {

// State shared by both traversal levels: the layer, the store kind used in log text, and whether
// any removal failed.
struct RemoveStoreData {
    LumvFs *fs;
    const char *what;
    // Set instead of aborting, so that one failed unlink or rmdir does not stop the rest from
    // being removed.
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
    // When the stat fails the entry is taken down the folder path and tried as a folder.
    if (lumv_stat_from_find_data (entry, &st) == 0 && !S_ISDIR (st.st_mode)) {
        if (lumv_fs_unlink (rd->fs, sub.c_str ()) < 0)
            rd->failed = TRUE;
        return 0;
    }
    // Captureless, so it converts to LumvDirentCallback; its state travels through `data`.
    auto unlink_one = [] (const char *dir, const LumvDirEntry *e, void *data, gboolean *) -> int {
        auto *d = static_cast<RemoveStoreData *> (data);
        std::string p = std::string (dir) + "/" + e->name;
        if (lumv_fs_unlink (d->fs, p.c_str ()) < 0)
            d->failed = TRUE;
        return 0;
    };
    // A folder that cannot be listed returns -1, which ends the outer traversal, so
    // lumv_remove_store_folder returns -1 without removing the top folder.
    if (lumv_fs_traverse_directory (rd->fs, sub.c_str (), unlink_one, rd) < 0) {
        lumivar_warning ("Failed to open %s dir %s.\n", rd->what, sub.c_str ());
        return -1;
    }
    // Removed only after its entries; a failure is recorded and the walk goes on.
    if (lumv_fs_rmdir (rd->fs, sub.c_str ()) < 0)
        rd->failed = TRUE;
    return 0;
}

} // namespace

int lumv_remove_store_folder (LumvFs *fs, const char *path, const char *what)
{
    LumvStat st;
    // A missing folder counts as removed; any other stat failure returns -1 with errno kept.
    if (lumv_fs_stat (fs, path, &st) < 0)
        return errno == ENOENT ? 0 : -1;
    RemoveStoreData rd = {fs, what, FALSE};
    if (lumv_fs_traverse_directory (fs, path, remove_store_entry, &rd) < 0)
        return -1;
    if (lumv_fs_rmdir (fs, path) < 0) {
        lumivar_warning ("Failed to remove %s store folder %s: %s.\n", what, path,
                         strerror (errno));
        return -1;
    }
    // Failures inside the first-level folders were only recorded; they turn an otherwise finished
    // pass into -1 here.
    return rd.failed ? -1 : 0;
}
