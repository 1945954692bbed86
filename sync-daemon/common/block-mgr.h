/*
 * The block manager: the one way into the data blocks of every library.
 *
 * It checks every store id (a 36-character UUID) and block id (40 lower-case
 * hex digits) that it is given and only then forwards the call to its block
 * backend (block-backend.h); an id that fails its check never reaches the
 * backend and never becomes part of a path. The session creates the manager
 * over the file-system backend of its data folder.
 *
 * Writing (the chunker): lumv_block_manager_block_whole (skip when TRUE) ->
 * open_block (BLOCK_WRITE) -> write_block ... -> close_block -> commit_block
 * -> block_handle_free.
 * Reading (the upload): open_block (BLOCK_READ) -> stat_block_by_handle ->
 * read_block until 0 (rewind_block to read again) -> close_block ->
 * block_handle_free.
 *
 * Errors: -1, FALSE or NULL, logged by the manager or the backend.
 * Threads: no lock; several threads use the manager at once, each with its
 * own handles.
 */
#ifndef LUMV_BLOCK_MGR_H
#define LUMV_BLOCK_MGR_H

#include <glib.h>

#include "block-backend.h"

typedef struct LumvBlockManager {
    BlockBackend *backend; /* owned */
} LumvBlockManager;

/* A manager over the file-system backend of `lumv_dir`, reached through
 * the layer `fs` (NULL: the real one), with temporary files in `tmp_dir`
 * (`lumv_dir`/tmpfiles when NULL). NULL after "[Block mgr] Failed to load
 * backend.\n". */
LumvBlockManager *lumv_block_manager_new (struct LumvFs *fs, const char *lumv_dir,
                                          const char *tmp_dir);

/* A manager over `backend`, which it takes over. */
LumvBlockManager *lumv_block_manager_new_with_backend (BlockBackend *backend);

/* Frees the manager and its backend (the session never does; tests do). */
void lumv_block_manager_free (LumvBlockManager *mgr);

/* Nothing to set up: 0. */
int lumv_block_manager_init (LumvBlockManager *mgr);

/* A new handle, or NULL when an id fails its check or the block cannot be
 * opened. */
BlockHandle *lumv_block_manager_open_block (LumvBlockManager *mgr, const char *store_id,
                                            int version, const char *block_id, int rw_type);

/* Bytes read (fewer only at the end of the block, 0 there), or -1. */
int lumv_block_manager_read_block (LumvBlockManager *mgr, BlockHandle *handle, void *buf, int len);

/* `len`, or -1. */
int lumv_block_manager_write_block (LumvBlockManager *mgr, BlockHandle *handle, const void *buf,
                                    int len);

/* 0 or -1. */
int lumv_block_manager_close_block (LumvBlockManager *mgr, BlockHandle *handle);

/* Publishes a closed write handle as the block; 0 or -1. */
int lumv_block_manager_commit_block (LumvBlockManager *mgr, BlockHandle *handle);

/* Frees a closed handle; an uncommitted write leaves no file behind. */
void lumv_block_manager_block_handle_free (LumvBlockManager *mgr, BlockHandle *handle);

/* FALSE when an id fails its check or the block is not stored. */
gboolean lumv_block_manager_block_exists (LumvBlockManager *mgr, const char *store_id, int version,
                                          const char *block_id);

/* 0, or -1 when an id fails its check or the block could not be deleted. */
int lumv_block_manager_remove_block (LumvBlockManager *mgr, const char *store_id, int version,
                                     const char *block_id);

/* A new record (g_free), or NULL when an id fails its check or on error. */
BlockMetadata *lumv_block_manager_stat_block (LumvBlockManager *mgr, const char *store_id,
                                              int version, const char *block_id);
BlockMetadata *lumv_block_manager_stat_block_by_handle (LumvBlockManager *mgr, BlockHandle *handle);

/* Calls `process` for each block of the store until it returns FALSE; 0
 * (nothing is walked for a store id that is not a UUID). */
int lumv_block_manager_foreach_block (LumvBlockManager *mgr, const char *store_id, int version,
                                      LumvBlockFunc process, void *user_data);

/* Deletes every block of the store; 0 (also for a missing store), -1 when
 * the store id is not a UUID (nothing is deleted) or something remains. */
int lumv_block_manager_remove_store (LumvBlockManager *mgr, const char *store_id);

/* Empties the store at once and deletes its blocks in the background (see
 * block_backend_fs_new): a store written afterwards starts empty while
 * the deletion goes on. 0 (also for a missing store); -1 when the store
 * id is not a UUID or the store could not be emptied (it is as it was). */
int lumv_block_manager_retire_store (LumvBlockManager *mgr, const char *store_id);

/* Waits until the deletions of every store retired so far have ended. */
void lumv_block_manager_wait_retired (LumvBlockManager *mgr);

/* Back to the start of the block; 0 or -1. */
int lumv_block_manager_rewind_block (LumvBlockManager *mgr, BlockHandle *handle);

/* Makes the block a block of the destination store too (a hard link); 0
 * without doing anything for the empty id, -1 for bad ids or on error. */
int lumv_block_manager_copy_block (LumvBlockManager *mgr, const char *src_store_id, int src_version,
                                   const char *dst_store_id, int dst_version, const char *block_id);

/* Number of blocks of the store. */
int lumv_block_manager_get_block_number (LumvBlockManager *mgr, const char *store_id, int version);

/* TRUE when the block is stored with `size` bytes that hash to its id: a
 * block written before the store's last flush may be there empty or cut
 * short after a power cut, and is only taken as whole once checked. */
gboolean lumv_block_manager_block_whole (LumvBlockManager *mgr, const char *store_id, int version,
                                         const char *block_id, gint64 size);

/* TRUE when the block's content hashes to its id. FALSE when it does not or
 * when it cannot be opened or read; `*io_error` (may be NULL) is then set to
 * TRUE for the latter. */
gboolean lumv_block_manager_verify_block (LumvBlockManager *mgr, const char *store_id, int version,
                                          const char *block_id, gboolean *io_error);

#endif
