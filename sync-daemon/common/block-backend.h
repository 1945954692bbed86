/*
 * Block backends: where the data blocks of every library are kept.
 *
 * A block is one chunk of a file's content (encrypted for an encrypted
 * library), named by its 40-digit hex id and stored whole. A backend is a
 * table of operations; the block manager (block-mgr.h) checks ids and then
 * forwards every call to the one backend it holds, without knowing which
 * kind it is. The file-system backend keeps each block as the file
 * <data folder>/storage/blocks/<store id>/<id[0..1]>/<id[2..39]>.
 *
 * Writing a block: open_block (BLOCK_WRITE) -> write_block ... ->
 * close_block -> commit_block -> block_handle_free. The bytes go to a
 * uniquely named temporary file that commit_block renames into place
 * (atomic-file.h), so a block file only ever appears whole; the store's
 * folders are made when a rename finds them missing. Freeing a
 * handle that was never committed deletes the temporary file. A block is
 * not flushed to the disk on its own: whatever comes to name it (a branch
 * head, an index) flushes the store's file system first.
 * Reading: open_block (BLOCK_READ) -> stat_block_by_handle when the size is
 * needed -> read_block until it returns 0 (rewind_block to start again) ->
 * close_block -> block_handle_free.
 *
 * Errors: operations return -1, FALSE or NULL and log why (argument checks
 * at critical level, everything else as warnings).
 *
 * Threads: there is no lock. Each handle belongs to one thread; writers of
 * the same block write the same bytes and the later rename wins. A store
 * is retired only while nothing writes to it (its library's sync run, at
 * its end); the deletion thread touches only retired folders.
 */
#ifndef LUMV_BLOCK_BACKEND_H
#define LUMV_BLOCK_BACKEND_H

#include <glib.h>

#define BLOCK_READ 0
#define BLOCK_WRITE 1

/* An open block. */
typedef struct BlockHandle {
    char *store_id; /* NULL when none was given */
    int version;
    char block_id[41];
    int fd;
    int rw_type;               /* BLOCK_READ or BLOCK_WRITE */
    char *tmp_file;            /* write handles: the temporary file */
    struct LumvAtomicFile *af; /* write handles until committed */
} BlockHandle;

/* Result of the stat operations; the caller frees it with g_free. */
typedef struct BlockMetadata {
    char id[41];
    gint32 size;
} BlockMetadata;

/* Called by foreach_block for each block; TRUE to go on, FALSE to stop. */
typedef gboolean (*LumvBlockFunc) (const char *store_id, int version, const char *block_id,
                                   void *user_data);

typedef struct BlockBackend {
    /* Opens block `block_id` of `store_id` for BLOCK_READ or BLOCK_WRITE; a new
     * handle, or NULL (a missing block cannot be opened for reading). */
    BlockHandle *(*open_block) (struct BlockBackend *bend, const char *store_id, int version,
                                const char *block_id, int rw_type);
    /* Reads up to `len` bytes; fewer only at the end of the block. The count,
     * 0 at the end, -1 on error. */
    int (*read_block) (struct BlockBackend *bend, BlockHandle *handle, void *buf, int len);
    /* Appends `len` bytes to a write handle; `len` or -1. */
    int (*write_block) (struct BlockBackend *bend, BlockHandle *handle, const void *buf, int len);
    /* Publishes a closed write handle's bytes as the block, replacing a block
     * already there; 0 or -1 (also for a read handle). */
    int (*commit_block) (struct BlockBackend *bend, BlockHandle *handle);
    /* Closes the handle's file; 0 or -1. */
    int (*close_block) (struct BlockBackend *bend, BlockHandle *handle);
    /* TRUE when the block is stored. */
    gboolean (*exists) (struct BlockBackend *bend, const char *store_id, int version,
                        const char *block_id);
    /* Deletes the block; 0, or -1 when it could not be deleted. */
    int (*remove_block) (struct BlockBackend *bend, const char *store_id, int version,
                         const char *block_id);
    /* The block's id and size; a new record, or NULL. */
    BlockMetadata *(*stat_block) (struct BlockBackend *bend, const char *store_id, int version,
                                  const char *block_id);
    /* The same for an open handle. */
    BlockMetadata *(*stat_block_by_handle) (struct BlockBackend *bend, BlockHandle *handle);
    /* Frees a handle (closed first by the caller); an uncommitted write leaves
     * nothing behind. */
    void (*block_handle_free) (struct BlockBackend *bend, BlockHandle *handle);
    /* Calls `process` for each block of the store until it returns FALSE; 0
     * (also for a store that has no blocks). */
    int (*foreach_block) (struct BlockBackend *bend, const char *store_id, int version,
                          LumvBlockFunc process, void *user_data);
    /* Makes `block_id` of the source store a block of the destination store
     * without copying its bytes; 0 (also when it is there already) or -1. */
    int (*copy) (struct BlockBackend *bend, const char *src_store_id, int src_version,
                 const char *dst_store_id, int dst_version, const char *block_id);
    /* Deletes every block of the store; 0 (also for a missing store) or -1. */
    int (*remove_store) (struct BlockBackend *bend, const char *store_id);
    /* Empties the store at once and deletes its blocks in the background:
     * a store written afterwards starts empty while the deletion goes on.
     * 0 (also for a missing store), or -1 when nothing could be done (the
     * store is as it was). */
    int (*retire_store) (struct BlockBackend *bend, const char *store_id);
    /* Waits until the deletions of every store retired so far have ended. */
    void (*wait_retired) (struct BlockBackend *bend);
    /* Moves a handle back to the start of the block; 0 or -1. */
    int (*rewind_block) (struct BlockBackend *bend, BlockHandle *handle);
    /* Frees the backend itself; no handle may be open. */
    void (*destroy) (struct BlockBackend *bend);
} BlockBackend;

/* The file-system backend over <lumv_dir>/storage/blocks, reached through
 * the layer `fs` (NULL: the real one), with temporary files in `tmp_dir`
 * (same file system). Creates both folders; NULL (logged) when one cannot
 * be created. Retiring a store renames its folder in one step to
 * "<store id>.removing.XXXXXX" beside it (a name no library's store has)
 * and hands it to a thread of the backend that deletes it; the folders of
 * deletions that the end of a process cut short are handed to that
 * thread when the next backend over the same folder is made. */
struct LumvFs;
BlockBackend *block_backend_fs_new (struct LumvFs *fs, const char *lumv_dir, const char *tmp_dir);

/* TRUE for the name of a retired store's folder: an entry of the block
 * folder that belongs to no library and that the backend deletes. */
gboolean block_backend_fs_is_retired_name (const char *name);

#endif
