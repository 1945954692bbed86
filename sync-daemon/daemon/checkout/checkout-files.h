/*
 * The last phase of a checkout: writing the added and modified files of a
 * diff into the worktree, block by block from the server, creating the
 * added empty folders, and bringing the index up to date.
 *
 * Files are handled by a pool of three workers. A worker looks at the
 * worktree first: a file that already holds the new content only gets its
 * index entry refreshed; a file the user changed since the index recorded
 * it is written with the user's version kept as a conflict copy (file sync
 * error 27); something that is not a regular file at the path (a folder, a
 * link, a device) is never replaced (error 35). Content comes from the
 * server through the block callback: each block must hash to its id and
 * may not be larger than what is left of its file, or nothing of it is
 * written. A large file of a library without encryption resumes from the
 * last whole block that its temporary file holds and that still hashes to
 * its id.
 *
 * Only the calling thread touches the index: workers work on a copy of
 * their entry, write the file's temporary file and hand the task back
 * through a queue; the calling thread moves written files into place in
 * batches, each after one flush of the worktree's file system, so that no
 * file takes its name before its bytes are on the disk. A file that could
 * not be written keeps the entry it had (or gets none), so that the next
 * scan never takes the old content for a local change.
 *
 * Calling sequence: checkout_fetch_and_write_files from the checkout
 * (repo-checkout.h) on the download's thread; checkout_file_with_block_fetch
 * from the sync manager when a file that a program held becomes free.
 *
 * Errors: see each function; single files that fail become file sync
 * errors.
 */
#ifndef LUMV_CHECKOUT_FILES_H
#define LUMV_CHECKOUT_FILES_H

#include <glib.h>

#include "fs-mgr.h"

struct IndexState;
struct CacheEntry;
struct LumvCrypt;
struct HttpTxTask;
struct LumvRepo;
struct LockedFileSet;
struct LumvCaseCache;

/* Results of one file and of the whole phase. */
#define FILE_CHECKOUT_DONE 0
#define FILE_CHECKOUT_CANCELED 1
#define FILE_CHECKOUT_FAILED 2
#define FILE_CHECKOUT_BLOCK_FAILED 3

/* Files larger than this resume a partly written temporary file. */
#define CHECKOUT_RESUME_MIN_SIZE 16777216

/* Threads that fetch and write the files of one checkout, each on a
 * connection of its own. */
#define CHECKOUT_FILE_WORKERS 3

/* The index is written whenever this many bytes of files were finished. */
#define CHECKOUT_INDEX_WRITE_BYTES 104857600

/* TRUE when the library path `path` that a server sent may not be used on
 * disk: empty, absolute, ending in "/", with an empty component, or with a
 * component Windows refuses ("." and ".." included). `*err_id` (may be
 * NULL) gets the file sync error to report: 5 for a name ending in a space
 * or a period, 6 otherwise. */
gboolean checkout_path_refused (const char *path, int *err_id);

/* Writes the 'A' and 'M' entries of `results` (DiffEntry, diff.h) into the
 * worktree and creates the folders of its 'B' entries, with `crypt` (NULL
 * for a plain library), fetching blocks for `task` (whose bytes_done,
 * error and stop_all it updates). `new_head` names conflict copies from
 * history; `fset` records files held by other programs; `case_cache` is
 * the checkout's case-check cache (path-utils.h). The index is
 * written to `index_path` when the last file is done, after every
 * CHECKOUT_INDEX_WRITE_BYTES bytes, and when nothing had to be fetched; a
 * cancel or a failed block transfer stops the phase without writing it.
 * The worktree is reached through `fs`; files are written by the workers
 * and placed by the calling thread in batches, after one flush of the
 * batch (atomic-file.h). A disk that fails (full, read-only, I/O errors)
 * or an index that cannot be saved stops the phase with
 * FILE_CHECKOUT_FAILED. FILE_CHECKOUT_DONE, FILE_CHECKOUT_CANCELED,
 * FILE_CHECKOUT_BLOCK_FAILED or FILE_CHECKOUT_FAILED. */
int checkout_fetch_and_write_files (struct LumvFs *fs, const char *repo_id, int version,
                                    const char *worktree, struct IndexState *istate,
                                    const char *index_path, struct LumvCrypt *crypt,
                                    struct HttpTxTask *task, GList *results, const char *new_head,
                                    struct LockedFileSet *fset, struct LumvCaseCache *case_cache);

/* Checks one file out for a library that is synced: file `file_id` to the
 * worktree path `file_path` (`in_repo_path` inside the library), with the
 * resume point when `crypt` is NULL and the block callback below with
 * `aux`. The other arguments are those of FileCheckoutRequest (fs-mgr.h).
 * 0, or -1. */
int checkout_file_with_block_fetch (struct LumvRepo *repo, const char *file_id,
                                    const char *file_path, guint32 mode, gint64 mtime,
                                    struct LumvCrypt *crypt, const char *in_repo_path,
                                    const char *conflict_head_id, gboolean force_conflict,
                                    gboolean *conflicted, const char *email, CheckoutBlockAux *aux);

/* The block callback of every checkout (a CheckoutBlockFunc): fetches
 * block `block_id` for the task of `user_data` (a CheckoutBlockAux) and
 * writes its plain bytes at the current position of `fd`. With `crypt`
 * the block is decrypted with the library key, else with the all-zero
 * key (which marks the library "empty-enc-key"). No block may be larger
 * than `max_size` bytes (with the cipher's padding); 0 or less means the
 * transfer layer's limit. 0, or -1 with the task's error set (unless it
 * was canceled). */
int checkout_fetch_block (const char *repo_id, const char *block_id, int fd,
                          struct LumvCrypt *crypt, CheckoutBlockAux *aux, gint64 max_size);

/* Creates the empty folder `path` of the worktree (parents included,
 * links never followed) with mtime `mtime` when not 0 and refreshes `ce`
 * (may be NULL) from it. 0, or FILE_CHECKOUT_FAILED after "Failed to
 * create empty dir %s in checkout.\n". */
int checkout_empty_dir (struct LumvFs *fs, const char *worktree, const char *path, gint64 mtime,
                        struct CacheEntry *ce);

/* The resume point of the temporary file of `file_path` for file object
 * `file` of a plain library: the number of leading blocks it holds whole
 * (checked against their ids) and their total size. The block sizes come
 * from the block-map cache or from the server through `aux`. FALSE when
 * there is nothing to resume. */
gboolean checkout_resume_point (const char *repo_id, const LumvFile *file, const char *file_path,
                                CheckoutBlockAux *aux, int *block_index, gint64 *offset);

/* The blocks that the worktree's current version of a file already holds:
 * a plain library's file at `file_path` that the index records as version
 * `old_file_id`, unchanged since (size and time as `old_entry`). The block
 * sizes of the old version come from the block-map cache or from the
 * server through `aux`. NULL when nothing can be reused; free with
 * checkout_local_blocks_free. */
typedef struct CheckoutLocalBlocks CheckoutLocalBlocks;
CheckoutLocalBlocks *checkout_local_blocks_new (const char *repo_id, int version,
                                                const struct CacheEntry *old_entry,
                                                const LumvFile *new_file, const char *file_path,
                                                CheckoutBlockAux *aux);
void checkout_local_blocks_free (CheckoutLocalBlocks *lb);

/* Copies block `block_id` from the file's current version to the current
 * position of `fd` when that version holds it and its bytes there still
 * hash to its id, counting it done for `aux`'s task. 1 copied, 0 not held
 * (fetch it), -1 the copy could not be written. */
int checkout_local_blocks_copy (CheckoutLocalBlocks *lb, const char *block_id, int fd,
                                CheckoutBlockAux *aux, gint64 max_size);

/* Fetching the blocks of a large file of a plain library ahead of its
 * writing, on two connections at once, so that one block's transfer and
 * check overlap the next one's and the writing of the one before. Blocks
 * are taken in file order from `first_block` on; at most a few are held.
 * NULL when not worth it (fewer than four blocks to fetch). */
typedef struct CheckoutPrefetch CheckoutPrefetch;
CheckoutPrefetch *checkout_prefetch_start (const char *repo_id, const LumvFile *file,
                                           guint32 first_block, CheckoutBlockAux *aux);

/* Writes the next block, which must be `block_id`, at the current position
 * of `fd` when it was fetched whole (and is no larger than `max_size`),
 * counting it done for `aux`'s task. 1 written, 0 not fetched ahead (fetch
 * it now, which reports why), -1 the block could not be written. */
int checkout_prefetch_take (CheckoutPrefetch *pf, const char *block_id, int fd,
                            CheckoutBlockAux *aux, gint64 max_size);

/* Stops the fetching threads and drops what they hold; NULL is allowed. */
void checkout_prefetch_free (CheckoutPrefetch *pf);

/* Forgets every cached block map (tests). */
void checkout_block_map_cache_clear (void);

#endif
