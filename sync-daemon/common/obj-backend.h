/*
 * Object backends: where the small objects of one type ("commits" or "fs")
 * are kept, each as an opaque byte string named by its 40-digit hex id.
 *
 * A backend is a table of operations; the object store (obj-store.h)
 * checks ids and forwards to it. The file-system backend keeps an object of
 * storage version 1 and above as <data folder>/storage/<type>/<store id>/
 * <id[0..1]>/<id[2..39]>, and one of version 0 and below in the old shared
 * layout <data folder>/<type>/<id[0..1]>/<id[2..39]>, without a store
 * folder. Objects are written to a uniquely named temporary file in
 * <data folder>/tmpfiles and renamed into place (atomic-file.h), so an
 * object file only ever appears whole and nothing but objects is ever in
 * the store.
 *
 * Errors: -1, FALSE or NULL, logged as warnings (a failed read only as a
 * debug message: the caller logs its own warning).
 *
 * Threads: no lock. Objects are immutable: concurrent writers of one id
 * write the same bytes, and readers see no object or a whole one.
 */
#ifndef LUMV_OBJ_BACKEND_H
#define LUMV_OBJ_BACKEND_H

#include <glib.h>

/* Called by foreach_obj for each object; TRUE to go on, FALSE to stop. */
typedef gboolean (*LumvObjFunc) (const char *store_id, int version, const char *obj_id,
                                 void *user_data);

typedef struct ObjBackend {
    /* Reads the whole object into a new buffer `*data` (g_free) of `*len`
     * bytes; 0, or -1 leaving both untouched. */
    int (*read) (struct ObjBackend *bend, const char *store_id, int version, const char *obj_id,
                 void **data, int *len);
    /* Stores `len` bytes as the object, replacing one already there; with
     * `need_sync` the bytes and the rename are on disk before it returns.
     * 0 or -1. */
    int (*write) (struct ObjBackend *bend, const char *store_id, int version, const char *obj_id,
                  const void *data, int len, gboolean need_sync);
    /* TRUE when the object is stored. */
    gboolean (*exists) (struct ObjBackend *bend, const char *store_id, int version,
                        const char *obj_id);
    /* Deletes the object; a failure is not reported. */
    void (*delete_obj) (struct ObjBackend *bend, const char *store_id, int version,
                        const char *obj_id);
    /* Calls `process` for each object of the store (for version 0 and below:
     * of every library's old-layout objects) until it returns FALSE; 0. */
    int (*foreach_obj) (struct ObjBackend *bend, const char *store_id, int version,
                        LumvObjFunc process, void *user_data);
    /* Makes the object an object of the destination store too, without
     * copying bytes; 0 (also when it is there already) or -1. */
    int (*copy) (struct ObjBackend *bend, const char *src_store_id, int src_version,
                 const char *dst_store_id, int dst_version, const char *obj_id);
    /* Deletes every current-layout object of the store; 0 (also for a
     * missing store) or -1. */
    int (*remove_store) (struct ObjBackend *bend, const char *store_id);
    /* Frees the backend itself. */
    void (*destroy) (struct ObjBackend *bend);
} ObjBackend;

/* The file-system backend for objects of `obj_type` below `lumv_dir`,
 * reached through the layer `fs` (NULL: the real one). Creates
 * <lumv_dir>/<obj_type>, <lumv_dir>/storage/<obj_type> and
 * <lumv_dir>/tmpfiles; NULL (logged) when one cannot be created. */
struct LumvFs;
ObjBackend *obj_backend_fs_new (struct LumvFs *fs, const char *lumv_dir, const char *obj_type);

#endif
