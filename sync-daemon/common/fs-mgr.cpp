// The fs manager: its store, loading and saving objects, checks and sizes.
#include "fs-mgr.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "fs-layer.h"
#include "log.h"
#include "utils.h"

namespace {

/* Reads object `id`; FALSE when it cannot be read (the store logs at debug). */
bool read_object (LumvFSManager *mgr, const char *repo_id, int version, const char *id, char **data,
                  int *len)
{
    // On success `*data` owns the buffer the store allocated, and each caller here frees it with
    // g_free once it has parsed or checked it.
    void *buf = NULL;
    if (lumv_obj_store_read_obj (mgr->obj_store, repo_id, version, id, &buf, len) < 0)
        return false;
    *data = (char *)buf;
    return true;
}

// Compares bytes over the shorter length, and a tie puts the shorter name first. So "ab" < "abc",
// and "b" > "abc" because 'b' > 'a' decides at the first byte.
bool name_less (const LumvFsDirent *a, const LumvFsDirent *b)
{
    int n = memcmp (a->name, b->name, (size_t)MIN (a->name_len, b->name_len));
    return n != 0 ? n < 0 : a->name_len < b->name_len;
}

} // namespace

// g_new0 leaves block_mgr, commit_mgr, block_size, disable_block_hash and repo_known zeroed until
// the owner fills them. Worktree files go through the real layer.
LumvFSManager *lumv_fs_manager_new_with_store (LumvObjStore *store)
{
    LumvFSManager *mgr = g_new0 (LumvFSManager, 1);
    mgr->obj_store = store;
    mgr->fs = lumv_fs_real ();
    return mgr;
}

LumvFSManager *lumv_fs_manager_new (LumvFs *fs, const char *lumv_dir)
{
    // The store is created through `fs`. When `fs` is NULL, the manager keeps the real layer that
    // lumv_fs_manager_new_with_store set.
    LumvObjStore *store = lumv_obj_store_new (fs, lumv_dir, "fs");
    if (!store)
        return NULL;
    LumvFSManager *mgr = lumv_fs_manager_new_with_store (store);
    if (fs)
        mgr->fs = fs;
    return mgr;
}

void lumv_fs_manager_free (LumvFSManager *mgr)
{
    if (!mgr)
        return;
    lumv_obj_store_free (mgr->obj_store);
    g_free (mgr);
}

int lumv_fs_manager_init (LumvFSManager *mgr)
{
    if (lumv_obj_store_init (mgr->obj_store) < 0) {
        g_warning ("[fs mgr] Failed to init fs object store.\n");
        return -1;
    }
    return 0;
}

LumvDir *lumv_fs_manager_get_dir (LumvFSManager *mgr, const char *repo_id, int version,
                                  const char *dir_id)
{
    g_return_val_if_fail (dir_id != NULL, NULL);
    // The empty id never touches the store, which is why lumv_dir_save never writes it.
    if (strcmp (dir_id, EMPTY_SHA1) == 0)
        return lumv_dir_new_empty (dir_id, version);

    char *data = NULL;
    int len = 0;
    if (!read_object (mgr, repo_id, version, dir_id, &data, &len)) {
        g_warning ("[fs mgr] Failed to read dir %s.\n", dir_id);
        return NULL;
    }
    // The raw bytes are freed whether parsing succeeded or not. The parsed directory holds its own
    // copies of ids and names.
    LumvDir *dir = lumv_dir_from_data (dir_id, data, len, version);
    g_free (data);
    return dir;
}

LumvDir *lumv_fs_manager_get_dir_sorted (LumvFSManager *mgr, const char *repo_id, int version,
                                         const char *dir_id)
{
    LumvDir *dir = lumv_fs_manager_get_dir (mgr, repo_id, version, dir_id);
    // Only version-0 directories are checked and reordered. NULL and version >= 1 directories come
    // back as loaded.
    if (!dir || version > 0)
        return dir;

    bool sorted = true;
    // Looks for any neighbouring pair whose first name sorts below the second, that is, any break
    // in descending order. ["b","a"] passes untouched, while ["a","b"] triggers the sort.
    for (GList *p = dir->entries; p && p->next; p = p->next)
        if (name_less ((LumvFsDirent *)p->data, (LumvFsDirent *)p->next->data)) {
            sorted = false;
            break;
        }
    if (!sorted)
        dir->entries = g_list_sort (dir->entries, [] (gconstpointer a, gconstpointer b) {
            const LumvFsDirent *x = (const LumvFsDirent *)a, *y = (const LumvFsDirent *)b;
            return name_less (y, x) ? -1 : (name_less (x, y) ? 1 : 0);
        });
    return dir;
}

LumvFile *lumv_fs_manager_get_file (LumvFSManager *mgr, const char *repo_id, int version,
                                    const char *file_id)
{
    g_return_val_if_fail (file_id != NULL, NULL);
    // The empty file id gives size 0, no blocks and a NULL block list, again without a store read.
    if (strcmp (file_id, EMPTY_SHA1) == 0)
        return lumv_file_new (file_id, version, 0, 0, NULL);

    char *data = NULL;
    int len = 0;
    if (!read_object (mgr, repo_id, version, file_id, &data, &len)) {
        g_warning ("[fs mgr] Failed to read file %s.\n", file_id);
        return NULL;
    }
    LumvFile *file = lumv_file_from_data (file_id, data, len, version);
    g_free (data);
    return file;
}

gboolean lumv_fs_manager_object_exists (LumvFSManager *mgr, const char *repo_id, int version,
                                        const char *id)
{
    // A NULL id is not special-cased here and is passed on to the store.
    if (id && strcmp (id, EMPTY_SHA1) == 0)
        return TRUE;
    return lumv_obj_store_obj_exists (mgr->obj_store, repo_id, version, id);
}

int lumv_dir_save (LumvFSManager *mgr, const char *repo_id, int version, LumvDir *dir)
{
    if (strcmp (dir->dir_id, EMPTY_SHA1) == 0)
        return 0;
    // A directory without a stored form cannot be written. lumv_dir_new leaves one this way when
    // its version >= 1 serialisation fails.
    if (!dir->ondisk) {
        g_warning ("Dir object %s has no stored form.\n", dir->dir_id);
        return -1;
    }
    return lumv_obj_store_write_obj (mgr->obj_store, repo_id, version, dir->dir_id, dir->ondisk,
                                     dir->ondisk_size, FALSE);
}

int lumv_file_save (LumvFSManager *mgr, const char *repo_id, int version, LumvFile *file)
{
    char *data = NULL;
    int len = 0;
    // Serialising also recomputes file->file_id from the content, so the write below uses the
    // freshly derived id.
    if (lumv_file_serialize (file, &data, &len) < 0)
        return -1;
    int ret = lumv_obj_store_write_obj (mgr->obj_store, repo_id, version, file->file_id, data, len,
                                        FALSE);
    g_free (data);
    return ret;
}

void lumv_fs_manager_delete_object (LumvFSManager *mgr, const char *repo_id, int version,
                                    const char *id)
{
    lumv_obj_store_delete_obj (mgr->obj_store, repo_id, version, id);
}

int lumv_fs_manager_remove_store (LumvFSManager *mgr, const char *store_id)
{
    return lumv_obj_store_remove_store (mgr->obj_store, store_id);
}

gboolean lumv_fs_manager_verify_object (LumvFSManager *mgr, const char *repo_id, int version,
                                        const char *id, gboolean verify_id, gboolean *io_error)
{
    // `*io_error` is only ever set to TRUE, on a read failure, so the caller must initialise it. A
    // parse failure or id mismatch returns FALSE without touching it.
    if (id && strcmp (id, EMPTY_SHA1) == 0)
        return TRUE;
    char *data = NULL;
    int len = 0;
    if (!read_object (mgr, repo_id, version, id, &data, &len)) {
        g_warning ("[fs mgr] Failed to read object %s:%s.\n", repo_id, id);
        if (io_error)
            *io_error = TRUE;
        return FALSE;
    }
    gboolean ok = lumv_fs_object_data_verify (id, data, len, version, verify_id);
    g_free (data);
    return ok;
}

gint64 lumv_fs_manager_get_file_size (LumvFSManager *mgr, const char *repo_id, int version,
                                      const char *file_id)
{
    LumvFile *file = lumv_fs_manager_get_file (mgr, repo_id, version, file_id);
    if (!file) {
        g_warning ("Couldn't get file %s:%s\n", repo_id, file_id);
        return -1;
    }
    // The size is copied out before the unref, which may free the file.
    gint64 size = file->file_size;
    lumv_file_unref (file);
    return size;
}

namespace {

/* Walks the folders below `dir_id`, calling `on_file` for each regular-file
 * entry; false when a folder (or, from on_file, a file) cannot be loaded. */
template <typename F>
bool walk_files (LumvFSManager *mgr, const char *repo_id, int version, const char *dir_id,
                 F &on_file)
{
    // Each folder is loaded fresh and freed only after its whole subtree is walked, so recursion
    // depth and live folders follow the tree's depth. A false result ends the loop through its
    // `ok` condition and unwinds every level.
    LumvDir *dir = lumv_fs_manager_get_dir (mgr, repo_id, version, dir_id);
    if (!dir)
        return false;
    bool ok = true;
    for (GList *p = dir->entries; p && ok; p = p->next) {
        LumvFsDirent *d = (LumvFsDirent *)p->data;
        // Entries that are neither regular files nor folders are skipped without a callback.
        if (S_ISREG (d->mode))
            ok = on_file (d);
        else if (S_ISDIR (d->mode))
            ok = walk_files (mgr, repo_id, version, d->id, on_file);
    }
    lumv_dir_free (dir);
    return ok;
}

} // namespace

gint64 lumv_fs_manager_get_fs_size (LumvFSManager *mgr, const char *repo_id, int version,
                                    const char *root_id)
{
    // The empty root gives 0 with no read at all.
    if (strcmp (root_id, EMPTY_SHA1) == 0)
        return 0;
    gint64 total = 0;
    auto on_file = [&] (LumvFsDirent *d) {
        // Version >= 1 entries carry the file size, so no file object is loaded. Version-0 entries
        // carry none, so each file object is read for it.
        if (version >= 1) {
            total += d->size;
            return true;
        }
        gint64 size = lumv_fs_manager_get_file_size (mgr, repo_id, version, d->id);
        if (size < 0)
            return false;
        total += size;
        return true;
    };
    return walk_files (mgr, repo_id, version, root_id, on_file) ? total : -1;
}

int lumv_fs_manager_count_fs_files (LumvFSManager *mgr, const char *repo_id, int version,
                                    const char *root_id)
{
    if (strcmp (root_id, EMPTY_SHA1) == 0)
        return 0;
    int count = 0;
    // Counting never fails on its own, so only a folder that cannot be loaded makes the walk
    // return -1.
    auto on_file = [&] (LumvFsDirent *) {
        count++;
        return true;
    };
    return walk_files (mgr, repo_id, version, root_id, on_file) ? count : -1;
}

int lumv_fs_manager_get_block_list (LumvFSManager *mgr, const char *repo_id, int version,
                                    const char *root_id, BlockList *bl)
{
    if (strcmp (root_id, EMPTY_SHA1) == 0)
        return 0;
    // Blocks inserted before a failing file stay in `bl`, so a -1 can leave it partly filled.
    auto on_file = [&] (LumvFsDirent *d) {
        LumvFile *file = lumv_fs_manager_get_file (mgr, repo_id, version, d->id);
        if (!file) {
            g_warning ("[fs mgr] Failed to find file %s.\n", d->id);
            return false;
        }
        for (guint32 i = 0; i < file->n_blocks; i++)
            block_list_insert (bl, file->blk_sha1s[i]);
        lumv_file_unref (file);
        return true;
    };
    return walk_files (mgr, repo_id, version, root_id, on_file) ? 0 : -1;
}
