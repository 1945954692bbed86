/*
 * The fs manager: loads, stores, checks and walks the directory and file
 * objects (fs-obj.h) of every library in the object store of type "fs",
 * resolves paths below a root directory, indexes worktree files into blocks
 * and file objects, and checks a file out of its blocks into the worktree.
 *
 * Calling sequence: lumv_fs_manager_new while the session is created,
 * lumv_fs_manager_init while it is prepared; then any thread loads objects
 * (a new object each time), looks paths up, indexes and checks out files.
 * Its owner sets the other managers it needs (blocks, commits) and the
 * chunking settings in its fields after creating it.
 *
 * Errors: loads return NULL and stores -1 after logging why. Path lookups
 * also report through GError in LUMIVAR_DOMAIN (lumivar-error.h):
 * LUMIVAR_ERR_DIR_MISSING (515) when a folder on the path cannot be loaded,
 * LUMIVAR_ERR_PATH_NO_EXIST (516) when a component does not exist,
 * LUMIVAR_ERR_GENERAL (500) when the root cannot be loaded. The checkout
 * reports through an error code: CHECKOUT_ERR_FAILED (2) or
 * CHECKOUT_ERR_BLOCK (3).
 *
 * Threads: no lock; objects are immutable and the object store writes
 * them whole, so loads and stores may run on any thread at once.
 */
#ifndef LUMV_FS_MGR_H
#define LUMV_FS_MGR_H

#include <glib.h>

#include "block-list.h"
#include "cdc.h"
#include "fs-obj.h"
#include "obj-store.h"

struct LumvBlockManager;
struct LumvCommitManager;
struct LumvCrypt;
struct HttpTxTask;

typedef struct LumvFSManager {
    LumvObjStore *obj_store; /* owned */
    /* The layer that worktree files are read and written through (the
     * real one unless given). */
    struct LumvFs *fs;
    /* Set by the owner; a manager that only loads and stores objects needs
     * none of them. */
    struct LumvBlockManager *block_mgr;   /* where indexing stores blocks (not owned) */
    struct LumvCommitManager *commit_mgr; /* history for conflict names (not owned) */
    int block_size;                       /* chunking block size; 0 the default (cdc.h) */
    gboolean disable_block_hash;          /* name blocks by new UUIDs, not by content */
    /* Whether library `repo_id` is still a synced library; the library
     * records live above this layer. NULL counts every library as known. */
    gboolean (*repo_known) (const char *repo_id);
} LumvFSManager;

/* A manager over the "fs" store of the data folder `lumv_dir`, reaching
 * the store and worktree files through the layer `fs` (NULL: the real
 * one); NULL when the store cannot be created. */
LumvFSManager *lumv_fs_manager_new (struct LumvFs *fs, const char *lumv_dir);

/* A manager over `store`, which it takes over. */
LumvFSManager *lumv_fs_manager_new_with_store (LumvObjStore *store);

/* Frees the manager and its store (the session never does; tests do). */
void lumv_fs_manager_free (LumvFSManager *mgr);

/* 0, or -1 after "[fs mgr] Failed to init fs object store.\n". */
int lumv_fs_manager_init (LumvFSManager *mgr);

/* ---- Objects ---- */

/* The directory `dir_id`; the empty id gives an empty directory without
 * reading the store. NULL when it cannot be read or parsed. */
LumvDir *lumv_fs_manager_get_dir (LumvFSManager *mgr, const char *repo_id, int version,
                                  const char *dir_id);

/* The same; a version-0 directory whose entries are not in descending
 * order of name is sorted so. */
LumvDir *lumv_fs_manager_get_dir_sorted (LumvFSManager *mgr, const char *repo_id, int version,
                                         const char *dir_id);

/* The file object `file_id` with reference 1; the empty id gives an empty
 * file. NULL when it cannot be read or parsed. */
LumvFile *lumv_fs_manager_get_file (LumvFSManager *mgr, const char *repo_id, int version,
                                    const char *file_id);

/* TRUE for the empty id, else whether the store holds the object. */
gboolean lumv_fs_manager_object_exists (LumvFSManager *mgr, const char *repo_id, int version,
                                        const char *id);

/* Writes the directory's stored form under its id; 0 without writing for
 * the empty id, -1 when it has no stored form or the write fails. */
int lumv_dir_save (LumvFSManager *mgr, const char *repo_id, int version, LumvDir *dir);

/* Serialises the file object (which names it) and writes it; 0 or -1. */
int lumv_file_save (LumvFSManager *mgr, const char *repo_id, int version, LumvFile *file);

void lumv_fs_manager_delete_object (LumvFSManager *mgr, const char *repo_id, int version,
                                    const char *id);
int lumv_fs_manager_remove_store (LumvFSManager *mgr, const char *store_id);

/* TRUE when object `id` is sound: version >= 1 compares the SHA-1 of its
 * text with the id always; version 0 checks its record and, with
 * `verify_id`, the id. A read failure sets `*io_error` (may be NULL). */
gboolean lumv_fs_manager_verify_object (LumvFSManager *mgr, const char *repo_id, int version,
                                        const char *id, gboolean verify_id, gboolean *io_error);

/* The file object's size; -1 after "Couldn't get file %s:%s\n". */
gint64 lumv_fs_manager_get_file_size (LumvFSManager *mgr, const char *repo_id, int version,
                                      const char *file_id);

/* Total size of the regular files below `root_id` (0 for the empty id);
 * -1 when an object cannot be loaded. */
gint64 lumv_fs_manager_get_fs_size (LumvFSManager *mgr, const char *repo_id, int version,
                                    const char *root_id);

/* Number of regular files below `root_id`; -1 when a folder cannot be
 * loaded. */
int lumv_fs_manager_count_fs_files (LumvFSManager *mgr, const char *repo_id, int version,
                                    const char *root_id);

/* Adds every block id of every file below `root_id` to `bl` (each once,
 * in first-seen order); -1 after "[fs mgr] Failed to find file %s.\n" when a
 * file object is missing, or when a folder cannot be loaded. */
int lumv_fs_manager_get_block_list (LumvFSManager *mgr, const char *repo_id, int version,
                                    const char *root_id, BlockList *bl);

/* ---- Paths (components split at '/'; empty components are skipped) ---- */

/* The folder at `path` below `root_id` (the root for ""). */
LumvDir *lumv_fs_manager_get_dir_by_path (LumvFSManager *mgr, const char *repo_id, int version,
                                          const char *root_id, const char *path, GError **error);

/* The same, sorted as lumv_fs_manager_get_dir_sorted does. */
LumvDir *lumv_fs_manager_get_dir_sorted_by_path (LumvFSManager *mgr, const char *repo_id,
                                                 int version, const char *root_id, const char *path,
                                                 GError **error);

/* A copy of the entry at `path`; NULL without an error when the folder has
 * no such entry, NULL with an error (or logged) when the folder is
 * missing. */
LumvFsDirent *lumv_fs_manager_get_dirent_by_path (LumvFSManager *mgr, const char *repo_id,
                                                  int version, const char *root_id,
                                                  const char *path, GError **error);

/* The id of the entry at `path` (the root id and folder mode for "" or
 * "/"); `*mode` (may be NULL) gets its mode. NULL without an error when
 * there is no such entry. */
char *lumv_fs_manager_path_to_obj_id (LumvFSManager *mgr, const char *repo_id, int version,
                                      const char *root_id, const char *path, guint32 *mode,
                                      GError **error);

/* The same, only when the entry is not a folder / only when it is one. */
char *lumv_fs_manager_path_to_file_id (LumvFSManager *mgr, const char *repo_id, int version,
                                       const char *root_id, const char *path, GError **error);
char *lumv_fs_manager_path_to_dir_id (LumvFSManager *mgr, const char *repo_id, int version,
                                      const char *root_id, const char *path, GError **error);

/* Called for each folder and regular file below a folder path, with the
 * entry's path; FALSE ends the walk with -1, `*stop` (folders only) skips
 * the folder's contents. */
typedef gboolean (*TraverseFSPathCallback) (LumvFSManager *mgr, const char *path,
                                            LumvFsDirent *dent, void *user_data, gboolean *stop);

/* Walks the tree below the folder at `dir_path` (the folder itself first).
 * 0 or -1. */
int lumv_fs_manager_traverse_path (LumvFSManager *mgr, const char *repo_id, int version,
                                   const char *root_id, const char *dir_path,
                                   TraverseFSPathCallback callback, void *user_data);

/* Called for each object of a tree: `type` is LUMV_FS_TYPE_DIR or
 * LUMV_FS_TYPE_FILE. */
typedef gboolean (*TraverseFSTreeCallback) (LumvFSManager *mgr, const char *repo_id, int version,
                                            const char *obj_id, int type, void *user_data,
                                            gboolean *stop);

/* Walks every folder and non-empty file object below `root_id`, each folder
 * before its contents; 0, or -1 at the first failure unless `skip_errors`. */
int lumv_fs_manager_traverse_tree (LumvFSManager *mgr, const char *repo_id, int version,
                                   const char *root_id, TraverseFSTreeCallback callback,
                                   void *user_data, gboolean skip_errors);

/* ---- Indexing (content-defined or fixed-size chunking) ---- */

/* `*report` of lumv_fs_manager_index_blocks when the disk failed (full,
 * read-only, I/O error; lumv_fs_is_disk_fault): not a fault of the file. */
#define LUMV_INDEX_DISK_FAULT 2

/* Chunks the regular file at `file_path` into blocks of library `repo_id`
 * (encrypted with `crypt` when given; stored), stores its file object when
 * `write_data` and puts the file id (20 bytes) into `sha1` and the size into
 * `*size`. An empty file gets the all-zero id and writes nothing. Chunk
 * sizes come from the manager's block_size (cdc_set_block_size). `use_cdc` FALSE chunks in fixed
 * sizes on a pool of 3 threads. A chunking failure sets `*report` (may be
 * NULL) to 0, or to LUMV_INDEX_DISK_FAULT when the disk failed. 0 or -1. */
int lumv_fs_manager_index_blocks (LumvFSManager *mgr, const char *repo_id, int version,
                                  const char *file_path, unsigned char sha1[20], gint64 *size,
                                  struct LumvCrypt *crypt, gboolean write_data, gboolean use_cdc,
                                  int *report);

/* The block writer of indexing (a WriteblockFunc): encrypts the chunk when
 * `crypt` is given, names it by the SHA-1 of the bytes to store (of a new
 * UUID text instead when the manager's disable_block_hash is set) and,
 * with `write_data`, stores it unless the block exists. The chunk's
 * writer_data is the LumvFSManager; it may be NULL when nothing is
 * written. 0 or -1. */
int write_chunk (const char *repo_id, int version, CDCDescriptor *chunk, struct LumvCrypt *crypt,
                 unsigned char *checksum, gboolean write_data);

/* Cuts the file into chunks of block_sz bytes (the last one shorter),
 * written by 3 threads with write_chunk; fills block_nr, blk_sha1s and
 * file_sum of `cdc`. A chunk that cannot be read whole fails the job.
 * 0 or -1. */
int chunk_file_fixed_size (LumvFSManager *mgr, const char *repo_id, int version,
                           const char *file_path, gint64 file_size, struct LumvCrypt *crypt,
                           CDCFileDescriptor *cdc);

/* Stores the file object of a chunking result and puts its id (20 bytes)
 * into `sha1`: version >= 1 the JSON form, version 0 the binary form. 0 or
 * -1. */
int write_file_object (LumvFSManager *mgr, const char *repo_id, int version, CDCFileDescriptor *cdc,
                       unsigned char *sha1);

/* The id that a version >= 1 file object of the chunking result would get,
 * without storing anything ("version" 0 in the text for a library of
 * storage version 0). */
void calculate_file_id_from_cdc (int version, CDCFileDescriptor *cdc, unsigned char *file_id_sha1);

/* ---- Checkout of one file ---- */

#define CHECKOUT_ERR_FAILED 2 /* missing file object, local file error, no conflict name */
#define CHECKOUT_ERR_BLOCK 3  /* a block could not be fetched or written */

/* Writes block `block_id` of library `repo_id` at the current position of
 * `fd` (fetching and decrypting it as needed); 0, or non-zero on failure. */
typedef int (*CheckoutBlockFunc) (const char *repo_id, const char *block_id, int fd,
                                  struct LumvCrypt *crypt, void *user_data);

/* What the checkout of the sync engine hands its block callback. */
typedef struct CheckoutBlockAux {
    struct LumvFs *fs; /* the layer the block is written through (not owned) */
    char *repo_id;
    char *host;
    char *token;
    gboolean fileserver_direct;
    struct HttpTxTask *task; /* not owned */
} CheckoutBlockAux;

/* Frees the three texts and the record (not the task); NULL is allowed. */
void checkout_block_aux_free (CheckoutBlockAux *aux);

typedef struct FileCheckoutRequest {
    const char *repo_id;
    int version;
    const char *file_id;
    const char *file_path; /* target path in the worktree */
    guint32 mode;
    gint64 mtime;                 /* 0: leave the file's time */
    struct LumvCrypt *crypt;      /* NULL for a plain library */
    const char *in_repo_path;     /* for conflict names from history */
    const char *conflict_head_id; /* commit whose history names conflict copies */
    gboolean force_conflict;      /* keep the replaced local file as a conflict copy */
    gboolean *conflicted;         /* out: a conflict copy was made */
    const char *email;            /* modifier of a forced conflict copy, or NULL */
    gint64 resume_offset;         /* where writing resumes in the temporary file */
    int resume_block;             /* first block to write */
    gboolean flush;               /* flush the bytes before the temporary file closes */
} FileCheckoutRequest;

/* Writes file `file_id` into "<file_path>~" (tagged with the file id in its
 * stream "user.file-id"), block by block through `callback`, through the
 * manager's layer (atomic-file.h), flushes it and moves it into place. A
 * plain library's temporary file survives a failed block
 * (CHECKOUT_ERR_BLOCK) and is resumed from `resume_block` at
 * `resume_offset` when it still holds the same file id. No other
 * temporary file stays: the folder it is written in is held open, so that
 * it is removed even when the user moved or renamed the folder meanwhile
 * (the new file is then not placed: the checkout fails, and a later one
 * places it where the server says).
 *
 * The local file is never lost. It is kept as "<file_path>.sbak" only
 * until the new file is in place (a backup found without its file, left by
 * a checkout cut short between the two moves, is taken as this one's), and
 * restored when that fails, in which case the new content goes to a conflict copy named
 * from the history of `conflict_head_id`. With `force_conflict` the local
 * file becomes a conflict copy named with `email` and the current time
 * before the new file takes its place; when that is impossible the
 * checkout fails and the local file stays where it was. The new file
 * never replaces a file that appears at the path meanwhile, and a conflict
 * copy never replaces a file.
 *
 * `*error_code` (set to 0 by the caller) gets CHECKOUT_ERR_FAILED or
 * CHECKOUT_ERR_BLOCK on failure. 0 or -1. */
int lumv_fs_manager_checkout_file (LumvFSManager *mgr, FileCheckoutRequest *req, int *error_code,
                                   CheckoutBlockFunc callback, void *user_data);

/* Removes "<file_path>.sbak" when it is a backup that a checkout of that
 * file made (it carries the mark) and a file is at `file_path`: what a
 * checkout cut short after placing the new file and before removing the
 * backup leaves. For a caller that finds the file already holding the
 * version it checks out. A backup without the mark (the user's own file)
 * or without its file stays. */
void lumv_fs_manager_drop_checkout_backup (LumvFSManager *mgr, const char *file_path);

/* The two halves of lumv_fs_manager_checkout_file, for a caller that
 * checks many files out at once: write each temporary file (on any
 * thread), flush their file system once (lumv_fs_flush_all), then place
 * each one. A flush per file would cost far more than the writes.
 *
 * lumv_fs_manager_checkout_write: the temporary file, closed (flushed only
 * with the request's `flush`), in `*written`; 0, or -1 with `*error_code`
 * set and nothing held. */
struct LumvAtomicFile;
int lumv_fs_manager_checkout_write (LumvFSManager *mgr, FileCheckoutRequest *req, int *error_code,
                                    CheckoutBlockFunc callback, void *user_data,
                                    struct LumvAtomicFile **written);

/* Places a written file as lumv_fs_manager_checkout_file does; `written`
 * is used up either way (it holds a descriptor until then). 0, or -1 with
 * `*error_code` set. */
int lumv_fs_manager_checkout_place (LumvFSManager *mgr, FileCheckoutRequest *req,
                                    struct LumvAtomicFile *written, int *error_code);

#endif
