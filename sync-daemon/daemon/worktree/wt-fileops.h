/*
 * File operations on a library's worktree shared by the checkout, the
 * commit and the retry of files that were held open: creating the folders
 * of a path, removing what the server deleted (never a file the user
 * changed since the index recorded it), telling whether another program
 * holds a file or folder, comparing a worktree file with a file id, and
 * saving the index through a shadow file.
 *
 * Paths inside the library are '/'-separated and relative to the
 * worktree. Below the worktree folder no link is ever followed: a path
 * through a link counts as missing, and a link itself is neither a file
 * nor a folder, so it is never removed or created through.
 *
 * Whether a program holds a file is the file-system layer's answer
 * (held_by_other, fs-layer.h): on this platform a write-lease probe, which
 * finds any other open descriptor of the file.
 *
 * Every operation reaches the disk through the layer `fs` it is given.
 *
 * Calling sequence: any thread, no state; each call logs its failure and
 * returns it, nothing is retried.
 */
#ifndef LUMV_WT_FILEOPS_H
#define LUMV_WT_FILEOPS_H

#include <glib.h>

#include "index.h"

#include "fileops.h"

struct IndexState;
struct LumvCrypt;

/* Joins `worktree`, "/" and the first `len` bytes of `path`, creating the
 * folders on the way (not the last component). NULL after "entry name
 * should not be empty.\n" for len 0, or after "Failed to create directory
 * %s.\n" when a folder cannot be made (also because a file or a link has
 * its name). New text. */
char *prepare_checkout_path (LumvFs *fs, const char *worktree, const char *path, int len);

/* Removes the worktree path `path` that the server deleted. `mode` is the
 * entry's mode (a folder when its type is 040000); `old_mtime` the mtime
 * the index recorded.
 * A folder: removed when empty, or when it holds nothing but regular files
 * of fixed ignored names (which are deleted); otherwise it stays (-1).
 * A file: left in place (-1, "File %s is changed. Skip removing the
 * file.\n") when its mtime differs from `old_mtime`, unless it is an
 * ".eml" file; else deleted. A path that does not exist, or is not of the
 * entry's type, is 0. */
int remove_worktree_path (LumvFs *fs, const char *worktree, const char *path, guint32 mode,
                          gint64 old_mtime);

/* The folder half of remove_worktree_path. */
int remove_worktree_dir (LumvFs *fs, const char *worktree, const char *path);

/* TRUE when another program holds the file open. A missing file (or a
 * link) is free. `locked_on_server` (the file's copy is then read-only)
 * makes no difference to the probe, which needs no write access. */
gboolean worktree_file_locked_by_app (LumvFs *fs, const char *path, const char *worktree,
                                      gboolean locked_on_server);

/* TRUE when another program holds any file of the folder or below it. A
 * folder that cannot be listed is logged and counts as free. */
gboolean worktree_dir_locked_by_app (LumvFs *fs, const char *path, const char *worktree);

/* Compares the content of the file `path` (`st` its stat record) with the
 * file id `file_id` (20 raw bytes) of library storage version `version`,
 * chunking with the library's `crypt` (may be NULL) without storing
 * anything: first with the sizes indexing uses (the fs manager's block size
 * through cdc_set_block_size), then with the sizes of calculate_chunk_size. 0 same, non-zero
 * different, -1 after "Failed to chunk file.\n". An empty file is the all-zero id. */
int compare_file_with_id (LumvFs *fs, const char *path, const LumvStat *st,
                          const unsigned char *file_id, struct LumvCrypt *crypt, int version);

/* Whether the user changed the regular file `path` (`st` its stat record)
 * since the index recorded it as `ce`, before a checkout overwrites or
 * deletes it: a new size or modification time is a change; a new file
 * number alone (a restore from backup, a file system whose numbers are
 * not stable) only leads to a look at the content, which is a change when
 * its id is not the index's. ".eml" files are judged like any other. A
 * content that cannot be read counts as changed. */
gboolean worktree_file_changed_since_index (LumvFs *fs, const char *path, const LumvStat *st,
                                            const struct CacheEntry *ce, struct LumvCrypt *crypt,
                                            int version);

/* Average chunk size of the second comparison: 1 MiB below 2 GiB, 2 MiB
 * below 4 GiB, 4 MiB below 8 GiB, 8 MiB from there on. */
guint32 calculate_chunk_size (gint64 file_size);

/* Saves the index (index_write_to_file): writes it whole to
 * "<index_path>.shadow", flushes it and renames it over `index_path`. On any failure the old index
 * file stays as it was. 0, or -1 after "Failed to open shadow index: %s.\n", "Failed to write
 * shadow index: %s.\n" or "Failed to update index errno=%d %s\n". A shadow file left by a crash is
 * truncated by the next save. */
int write_index_via_shadow (LumvFs *fs, struct IndexState *istate, const char *index_path);

#endif
