/*
 * Wraps the one BlockBackend a manager owns, checking that store ids are valid UUIDs and block ids
 * are valid object ids before an id-based call is forwarded. Handle-based calls are forwarded
 * without id checks, since the ids were checked when the handle was opened. On top of the backend
 * it builds counting blocks through foreach_block, verifying a block by rehashing its bytes with
 * SHA-1 and comparing the digest to its id, and checking a block's size before rehashing it.
 * Freeing the manager destroys the backend.
 */
#include "block-mgr.h"

#include <memory>
#include <string>

#include "log.h"
#include "utils.h"

namespace {

// Bytes read per call while verifying. A 25000-byte block is hashed from reads of 10240, 10240 and
// 4520 bytes, and a fourth read returns 0.
constexpr int VERIFY_PIECE = 10240;

// Both ids end up as parts of a block's path in the file-system backend, so both must pass before
// any id-based call reaches it.
gboolean block_ids_ok (const char *store_id, const char *block_id)
{
    return is_uuid_valid (store_id) && is_object_id_valid (block_id);
}

// Adds one for every block and always returns TRUE, so the walk covers the whole store.
gboolean count_block (const char *store_id, int version, const char *block_id, void *data)
{
    ++*static_cast<int *> (data);
    return TRUE;
}

} // namespace

LumvBlockManager *lumv_block_manager_new (LumvFs *fs, const char *lumv_dir, const char *tmp_dir)
{
    g_return_val_if_fail (lumv_dir != NULL, NULL);
    // The default temporary folder sits under lumv_dir, which puts it on the same file system as
    // the blocks, as the commit rename needs.
    std::string tmp = tmp_dir ? std::string (tmp_dir) : std::string (lumv_dir) + "/tmpfiles";
    BlockBackend *backend = block_backend_fs_new (fs, lumv_dir, tmp.c_str ());
    if (!backend) {
        lumivar_warning ("[Block mgr] Failed to load backend.\n");
        return NULL;
    }
    return lumv_block_manager_new_with_backend (backend);
}

// The manager takes ownership of the backend and releases it in lumv_block_manager_free through
// its destroy operation.
LumvBlockManager *lumv_block_manager_new_with_backend (BlockBackend *backend)
{
    g_return_val_if_fail (backend != NULL, NULL);
    LumvBlockManager *mgr = g_new0 (LumvBlockManager, 1);
    mgr->backend = backend;
    return mgr;
}

void lumv_block_manager_free (LumvBlockManager *mgr)
{
    if (!mgr)
        return;
    if (mgr->backend && mgr->backend->destroy)
        mgr->backend->destroy (mgr->backend);
    g_free (mgr);
}

// Has nothing to set up and always returns 0.
int lumv_block_manager_init (LumvBlockManager *mgr)
{
    return 0;
}

BlockHandle *lumv_block_manager_open_block (LumvBlockManager *mgr, const char *store_id,
                                            int version, const char *block_id, int rw_type)
{
    g_return_val_if_fail (mgr != NULL, NULL);
    // Invalid ids yield NULL here without a log line of the manager's own.
    if (!block_ids_ok (store_id, block_id))
        return NULL;
    return mgr->backend->open_block (mgr->backend, store_id, version, block_id, rw_type);
}

int lumv_block_manager_read_block (LumvBlockManager *mgr, BlockHandle *handle, void *buf, int len)
{
    g_return_val_if_fail (mgr != NULL && handle != NULL, -1);
    return mgr->backend->read_block (mgr->backend, handle, buf, len);
}

int lumv_block_manager_write_block (LumvBlockManager *mgr, BlockHandle *handle, const void *buf,
                                    int len)
{
    g_return_val_if_fail (mgr != NULL && handle != NULL, -1);
    return mgr->backend->write_block (mgr->backend, handle, buf, len);
}

int lumv_block_manager_close_block (LumvBlockManager *mgr, BlockHandle *handle)
{
    g_return_val_if_fail (mgr != NULL && handle != NULL, -1);
    return mgr->backend->close_block (mgr->backend, handle);
}

int lumv_block_manager_commit_block (LumvBlockManager *mgr, BlockHandle *handle)
{
    g_return_val_if_fail (mgr != NULL && handle != NULL, -1);
    return mgr->backend->commit_block (mgr->backend, handle);
}

void lumv_block_manager_block_handle_free (LumvBlockManager *mgr, BlockHandle *handle)
{
    g_return_if_fail (mgr != NULL);
    // Only mgr is checked; the handle, NULL included, goes to the backend as it is.
    mgr->backend->block_handle_free (mgr->backend, handle);
}

gboolean lumv_block_manager_block_exists (LumvBlockManager *mgr, const char *store_id, int version,
                                          const char *block_id)
{
    g_return_val_if_fail (mgr != NULL, FALSE);
    if (!block_ids_ok (store_id, block_id))
        return FALSE;
    return mgr->backend->exists (mgr->backend, store_id, version, block_id);
}

int lumv_block_manager_remove_block (LumvBlockManager *mgr, const char *store_id, int version,
                                     const char *block_id)
{
    g_return_val_if_fail (mgr != NULL, -1);
    if (!block_ids_ok (store_id, block_id))
        return -1;
    return mgr->backend->remove_block (mgr->backend, store_id, version, block_id);
}

BlockMetadata *lumv_block_manager_stat_block (LumvBlockManager *mgr, const char *store_id,
                                              int version, const char *block_id)
{
    g_return_val_if_fail (mgr != NULL, NULL);
    if (!block_ids_ok (store_id, block_id))
        return NULL;
    return mgr->backend->stat_block (mgr->backend, store_id, version, block_id);
}

BlockMetadata *lumv_block_manager_stat_block_by_handle (LumvBlockManager *mgr, BlockHandle *handle)
{
    g_return_val_if_fail (mgr != NULL && handle != NULL, NULL);
    return mgr->backend->stat_block_by_handle (mgr->backend, handle);
}

int lumv_block_manager_foreach_block (LumvBlockManager *mgr, const char *store_id, int version,
                                      LumvBlockFunc process, void *user_data)
{
    g_return_val_if_fail (mgr != NULL && process != NULL, -1);
    // An invalid store id counts as a store with no blocks: 0 is returned and process is never
    // called.
    if (!is_uuid_valid (store_id))
        return 0;
    return mgr->backend->foreach_block (mgr->backend, store_id, version, process, user_data);
}

int lumv_block_manager_remove_store (LumvBlockManager *mgr, const char *store_id)
{
    g_return_val_if_fail (mgr != NULL, -1);
    // The id becomes the folder that is emptied and removed.
    if (!is_uuid_valid (store_id)) {
        lumivar_warning ("[Block mgr] Refusing to remove blocks of invalid store id.\n");
        return -1;
    }
    return mgr->backend->remove_store (mgr->backend, store_id);
}

int lumv_block_manager_retire_store (LumvBlockManager *mgr, const char *store_id)
{
    g_return_val_if_fail (mgr != NULL, -1);
    // The id names the folder that the backend renames and deletes, so anything other than a UUID
    // is refused before it can reach the file system.
    if (!is_uuid_valid (store_id)) {
        lumivar_warning ("[Block mgr] Refusing to retire blocks of invalid store id.\n");
        return -1;
    }
    return mgr->backend->retire_store (mgr->backend, store_id);
}

void lumv_block_manager_wait_retired (LumvBlockManager *mgr)
{
    g_return_if_fail (mgr != NULL);
    mgr->backend->wait_retired (mgr->backend);
}

int lumv_block_manager_rewind_block (LumvBlockManager *mgr, BlockHandle *handle)
{
    g_return_val_if_fail (mgr != NULL && handle != NULL, -1);
    return mgr->backend->rewind_block (mgr->backend, handle);
}

int lumv_block_manager_copy_block (LumvBlockManager *mgr, const char *src_store_id, int src_version,
                                   const char *dst_store_id, int dst_version, const char *block_id)
{
    g_return_val_if_fail (mgr != NULL, -1);
    // An id equal to EMPTY_SHA1 counts as copied at once, without a backend call and without
    // checking the store ids.
    if (block_id && g_strcmp0 (block_id, EMPTY_SHA1) == 0)
        return 0;
    // The block id is checked together with the source store; the destination only needs a valid
    // store id.
    if (!block_ids_ok (src_store_id, block_id) || !is_uuid_valid (dst_store_id))
        return -1;
    return mgr->backend->copy (mgr->backend, src_store_id, src_version, dst_store_id, dst_version,
                               block_id);
}

// Gives -1 only when foreach_block fails; an invalid store id gives 0 blocks.
int lumv_block_manager_get_block_number (LumvBlockManager *mgr, const char *store_id, int version)
{
    int count = 0;
    if (lumv_block_manager_foreach_block (mgr, store_id, version, count_block, &count) < 0)
        return -1;
    return count;
}

// io_error is set to TRUE only when the block cannot be opened or read. A digest that does not
// match returns FALSE and leaves io_error untouched, so a caller that starts it at FALSE can tell
// corrupt content from I/O trouble.
gboolean lumv_block_manager_verify_block (LumvBlockManager *mgr, const char *store_id, int version,
                                          const char *block_id, gboolean *io_error)
{
    g_return_val_if_fail (mgr != NULL, FALSE);
    BlockHandle *handle =
        lumv_block_manager_open_block (mgr, store_id, version, block_id, BLOCK_READ);
    if (!handle) {
        lumivar_warning ("Failed to open block %s:%.8s.\n", store_id ? store_id : "",
                         block_id ? block_id : "");
        if (io_error)
            *io_error = TRUE;
        return FALSE;
    }

    std::unique_ptr<GChecksum, decltype (&g_checksum_free)> sum (g_checksum_new (G_CHECKSUM_SHA1),
                                                                 g_checksum_free);
    auto buf = std::make_unique<unsigned char[]> (VERIFY_PIECE);
    int n;
    // The loop ends on 0 at the end of the block or on -1. The handle is closed and freed before n
    // is examined, so both outcomes release it.
    while ((n = lumv_block_manager_read_block (mgr, handle, buf.get (), VERIFY_PIECE)) > 0)
        g_checksum_update (sum.get (), buf.get (), n);
    lumv_block_manager_close_block (mgr, handle);
    lumv_block_manager_block_handle_free (mgr, handle);

    if (n < 0) {
        lumivar_warning ("Failed to read block %s:%.8s.\n", store_id, block_id);
        if (io_error)
            *io_error = TRUE;
        return FALSE;
    }
    // The comparison is exact against the hex digest, so a block id written in uppercase never
    // verifies.
    return g_strcmp0 (g_checksum_get_string (sum.get ()), block_id) == 0;
}

gboolean lumv_block_manager_block_whole (LumvBlockManager *mgr, const char *store_id, int version,
                                         const char *block_id, gint64 size)
{
    g_return_val_if_fail (mgr != NULL, FALSE);
    // Runs the cheapest checks first, then stats the size, and only then rehashes the whole block.
    // A block stored with 100 bytes and asked about with size 120 fails without reading any
    // content.
    if (!block_ids_ok (store_id, block_id) ||
        !mgr->backend->exists (mgr->backend, store_id, version, block_id))
        return FALSE;
    BlockMetadata *md = mgr->backend->stat_block (mgr->backend, store_id, version, block_id);
    gboolean size_ok = md && md->size == size;
    g_free (md);
    // A NULL io_error means a read failure during verification simply yields FALSE.
    return size_ok && lumv_block_manager_verify_block (mgr, store_id, version, block_id, NULL);
}
