/*
 * Stands between callers and an object backend. Each operation checks that the store id is a UUID
 * and, where it applies, that the object id is valid, then calls the matching entry in the
 * backend's table, so the backend sees only checked ids. The store owns its backend and frees it
 * through the backend's destroy entry in lumv_obj_store_free. lumv_obj_store_new builds the
 * file-system backend, while lumv_obj_store_new_with_backend accepts any table. The entries other
 * than destroy are called without a null check, so every one of them must be set.
 */
#include "obj-store.h"

#include "fs-layer.h"
#include "log.h"
#include "utils.h"

namespace {

// Both checks must pass.
gboolean obj_ids_ok (const char *store_id, const char *obj_id)
{
    return is_uuid_valid (store_id) && is_object_id_valid (obj_id);
}

} // namespace

LumvObjStore *lumv_obj_store_new (LumvFs *fs, const char *lumv_dir, const char *obj_type)
{
    g_return_val_if_fail (lumv_dir != NULL && obj_type != NULL, NULL);
    ObjBackend *bend = obj_backend_fs_new (fs, lumv_dir, obj_type);
    // The backend has already logged which folder failed; this adds the store-level message that
    // the header names.
    if (!bend) {
        lumivar_warning ("[Object store] Failed to load backend.\n");
        return NULL;
    }
    return lumv_obj_store_new_with_backend (bend);
}

LumvObjStore *lumv_obj_store_new_with_backend (ObjBackend *bend)
{
    g_return_val_if_fail (bend != NULL, NULL);
    LumvObjStore *store = g_new0 (LumvObjStore, 1);
    store->bend = bend;
    return store;
}

void lumv_obj_store_free (LumvObjStore *store)
{
    if (!store)
        return;
    // A backend without destroy is not freed here.
    if (store->bend && store->bend->destroy)
        store->bend->destroy (store->bend);
    g_free (store);
}

int lumv_obj_store_init (LumvObjStore *store)
{
    // Nothing is set up, so any store, even NULL, gives 0.
    return 0;
}

int lumv_obj_store_read_obj (LumvObjStore *store, const char *repo_id, int version,
                             const char *obj_id, void **data, int *len)
{
    g_return_val_if_fail (store != NULL && data != NULL && len != NULL, -1);
    if (!obj_ids_ok (repo_id, obj_id))
        return -1;
    return store->bend->read (store->bend, repo_id, version, obj_id, data, len);
}

int lumv_obj_store_write_obj (LumvObjStore *store, const char *repo_id, int version,
                              const char *obj_id, const void *data, int len, gboolean need_sync)
{
    g_return_val_if_fail (store != NULL, -1);
    if (!obj_ids_ok (repo_id, obj_id))
        return -1;
    return store->bend->write (store->bend, repo_id, version, obj_id, data, len, need_sync);
}

gboolean lumv_obj_store_obj_exists (LumvObjStore *store, const char *repo_id, int version,
                                    const char *obj_id)
{
    g_return_val_if_fail (store != NULL, FALSE);
    if (!obj_ids_ok (repo_id, obj_id))
        return FALSE;
    return store->bend->exists (store->bend, repo_id, version, obj_id);
}

void lumv_obj_store_delete_obj (LumvObjStore *store, const char *repo_id, int version,
                                const char *obj_id)
{
    g_return_if_fail (store != NULL);
    if (!obj_ids_ok (repo_id, obj_id))
        return;
    store->bend->delete_obj (store->bend, repo_id, version, obj_id);
}

int lumv_obj_store_remove_store (LumvObjStore *store, const char *store_id)
{
    g_return_val_if_fail (store != NULL, -1);
    // The id becomes the folder that is emptied and removed.
    if (!is_uuid_valid (store_id)) {
        lumivar_warning ("[Object store] Refusing to remove objects of invalid store id.\n");
        return -1;
    }
    return store->bend->remove_store (store->bend, store_id);
}

int lumv_obj_store_foreach_obj (LumvObjStore *store, const char *repo_id, int version,
                                LumvObjFunc process, void *user_data)
{
    g_return_val_if_fail (store != NULL && process != NULL, -1);
    // A bad id gives 0 without calling process, the same result as an empty store. This holds for
    // version 0 and below too, where the backend does not use the id.
    if (!is_uuid_valid (repo_id))
        return 0;
    return store->bend->foreach_obj (store->bend, repo_id, version, process, user_data);
}

int lumv_obj_store_copy_obj (LumvObjStore *store, const char *src_store_id, int src_version,
                             const char *dst_store_id, int dst_version, const char *obj_id)
{
    g_return_val_if_fail (store != NULL, -1);
    // The empty object id is never linked: 0 comes back before any check, so even invalid store
    // ids give 0 for it.
    if (obj_id && g_strcmp0 (obj_id, EMPTY_SHA1) == 0)
        return 0;
    // The destination uses the same object id, so only its store id needs its own check.
    if (!obj_ids_ok (src_store_id, obj_id) || !is_uuid_valid (dst_store_id))
        return -1;
    return store->bend->copy (store->bend, src_store_id, src_version, dst_store_id, dst_version,
                              obj_id);
}
