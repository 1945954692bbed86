/*
 * The object store of one object type: "commits" (commit-mgr.h) or "fs"
 * (directory and file objects). Each object is an opaque byte string named
 * by its 40-digit hex id inside the store of its library (store id, a
 * 36-character UUID), in the layout of the library's storage version.
 *
 * The commit manager and the fs manager each create one store at start-up
 * (lumv_obj_store_new); the HTTP transfers read and write objects through
 * them. Every operation checks the store id and the object id before the
 * backend (obj-backend.h) sees them, so an id from outside never becomes
 * part of a path.
 *
 * Errors: -1, FALSE or nothing; the backend logs why.
 * Threads: no lock; objects are immutable and written whole.
 */
#ifndef LUMV_OBJ_STORE_H
#define LUMV_OBJ_STORE_H

#include <glib.h>

#include "obj-backend.h"

typedef struct LumvObjStore {
    ObjBackend *bend; /* owned */
} LumvObjStore;

/* A store of `obj_type` over the file-system backend of the data folder
 * `lumv_dir`, reached through the layer `fs` (NULL: the real one); NULL
 * after "[Object store] Failed to load backend.\n". */
LumvObjStore *lumv_obj_store_new (struct LumvFs *fs, const char *lumv_dir, const char *obj_type);

/* A store over `bend`, which it takes over. */
LumvObjStore *lumv_obj_store_new_with_backend (ObjBackend *bend);

/* Frees the store and its backend (the session never does; tests do). */
void lumv_obj_store_free (LumvObjStore *store);

/* Nothing to set up: 0. */
int lumv_obj_store_init (LumvObjStore *store);

/* The whole object as a new buffer (g_free) and its length; -1 when an id
 * fails its check or the object cannot be read (outputs untouched). */
int lumv_obj_store_read_obj (LumvObjStore *store, const char *repo_id, int version,
                             const char *obj_id, void **data, int *len);

/* Stores the object, replacing one already there; -1 when an id fails its
 * check or the write fails. */
int lumv_obj_store_write_obj (LumvObjStore *store, const char *repo_id, int version,
                              const char *obj_id, const void *data, int len, gboolean need_sync);

/* FALSE when an id fails its check or the object is not stored. */
gboolean lumv_obj_store_obj_exists (LumvObjStore *store, const char *repo_id, int version,
                                    const char *obj_id);

/* Deletes the object; nothing happens when an id fails its check. */
void lumv_obj_store_delete_obj (LumvObjStore *store, const char *repo_id, int version,
                                const char *obj_id);

/* Deletes every current-layout object of the store: 0 (also for a missing
 * store), -1 when the store id is not a UUID (nothing is deleted) or
 * something remains. */
int lumv_obj_store_remove_store (LumvObjStore *store, const char *store_id);

/* Calls `process` for each object of the store until it returns FALSE;
 * for version 0 and below the old shared layout of every library is
 * walked. 0. */
int lumv_obj_store_foreach_obj (LumvObjStore *store, const char *repo_id, int version,
                                LumvObjFunc process, void *user_data);

/* Makes the object an object of the destination store too; 0 without doing
 * anything for the empty id, -1 for bad ids or on error. */
int lumv_obj_store_copy_obj (LumvObjStore *store, const char *src_store_id, int src_version,
                             const char *dst_store_id, int dst_version, const char *obj_id);

#endif
