/*
 * The worktree scan: brings a library's index and the commit's change set
 * up to date with its worktree.
 *
 * The building blocks add a file, a folder or a whole subtree to the index
 * (a changed file's content is chunked into the block store; an unchanged
 * one is recognised by mtime and size without being read), record empty
 * folders and find deleted paths. The full scan (lumv_repo_scan_worktree)
 * compares every index entry and every worktree path; the commit's
 * incremental way, which applies the monitor's events, uses the same
 * blocks.
 *
 * Rules on the way:
 *   - the ignore rules (wt-ignore.h);
 *   - names that other machines cannot store are refused with sync error 5
 *     (a name ending in a space or a period) or 6 (a forbidden name or
 *     character);
 *   - letter case is ignored but kept: of two names in one folder that
 *     differ only in case, only one is synced (the one the index already
 *     knows, else the first in byte order); the others are a case conflict
 *     (sync error 37);
 *   - links and special files are skipped and never followed (wt-walk.h);
 *   - a changed path the folder permissions forbid is left out (reported
 *     with sync error 9 when statuses are updated); a file locked on the
 *     server is left alone, and so is a file the daemon left for later
 *     because a program held it (its locked-file record);
 *   - a folder that cannot be listed whole is left as the index has it (a
 *     partial listing is never taken as an empty folder) and is reported
 *     with sync error 4 unless its parent folder is named "Documents".
 * Paths are relative to the worktree, '/'-separated, without a leading
 * '/'; the empty path is the worktree itself.
 *
 * Every function reaches the worktree through the file-system layer `fs`
 * (fs-layer.h); file content is read through the fs manager's.
 *
 * Calling sequence: the commit loads the index, creates the change set,
 * loads the ignore list and calls lumv_repo_scan_worktree (or the event
 * pass of the commit), then builds the root from the change set.
 *
 * Errors: failures that concern one path are logged, set the path's status
 * to error and, where said, record a file sync error; the scan goes on.
 * Only a failure to add from the worktree root, or a disk fault while a
 * file is stored (the data folder full, read-only or failing), fails the
 * full scan.
 */
#ifndef LUMV_WT_SCAN_H
#define LUMV_WT_SCAN_H

#include <glib.h>

#include <string>

#include "fileops.h"

struct IndexState;
struct LumvCrypt;
struct LumvRepo;
struct ChangeSet;
struct LockedFileSet;

/* Once a size total reaches this many bytes, further files are only
 * queued, so that a commit of a large addition stays small. */
#define PARTIAL_COMMIT_THRESHOLD 104857600LL

/* What the scan honours while adding (absent for the queued-files pass). */
typedef struct ScanOptions {
    struct LockedFileSet *fset; /* NULL for libraries of version 0 */
    struct ChangeSet *changeset;
    gboolean is_repo_ro;
    gboolean update_status; /* set the sync status of the paths seen */
    gboolean *disk_failed;  /* set when a file met a disk fault (may be NULL) */
} ScanOptions;

/* What the add operations answer when the disk failed (full, read-only,
 * I/O error) while a file was stored: the scan stops, and the commit must
 * fail and keep its changes for a later one. */
#define WT_ADD_DISK_FAULT (-2)

/* Adds the file, folder or subtree `path` (its full path is worktree/path)
 * to the index. `ignore_empty_dir` is not used. `total_size` and
 * `remain_files` (a slot for a queue of paths, created once the total
 * reaches the threshold; may be NULL) serve the partial commits of the
 * event pass. Not negative, except the negative result of
 * worktree_add_file when the path is a file, and WT_ADD_DISK_FAULT when a
 * file below met a disk fault. */
int worktree_add_path_recursive (LumvFs *fs, const char *repo_id, int version, const char *modifier,
                                 struct IndexState *istate, const char *worktree, const char *path,
                                 struct LumvCrypt *crypt, gboolean ignore_empty_dir,
                                 GList *ignore_list, gint64 *total_size, GQueue **remain_files,
                                 ScanOptions *options);

/* Adds the regular file `path` (full path `full_path`, stat record `st`):
 * unchanged files only get their status; changed ones are chunked into the
 * block store and enter the index and the change set ('A'). 0, -1, or
 * WT_ADD_DISK_FAULT (then `options->disk_failed` is set too). */
int worktree_add_file (LumvFs *fs, const char *repo_id, int version, const char *modifier,
                       struct IndexState *istate, const char *path, const char *full_path,
                       const LumvStat *st, struct LumvCrypt *crypt, gint64 *total_size,
                       GQueue **remain_files, ScanOptions *options);

/* Marks removed every index entry below `prefix` ("" for all) whose path
 * is gone from the worktree (or is no longer of its type), removes it from
 * the change set with its emptied parents, and drops the marked entries.
 * Paths that are not writable, locked on the server, or held back by a
 * locked-file record are left alone. */
void worktree_mark_deleted_paths (LumvFs *fs, struct IndexState *istate, const char *worktree,
                                  const char *prefix, GList *ignore_list,
                                  struct LockedFileSet *fset, const char *repo_id,
                                  gboolean is_repo_ro, struct ChangeSet *changeset);

/* TRUE when every entry of the folder at `full_path` is ignored. A folder
 * that cannot be listed, or whose listing fails part-way, is not empty. */
gboolean worktree_folder_is_empty (LumvFs *fs, const char *full_path, GList *ignore_list);

/* The same for the folder open as `dir_fd`, whose full path `full_path`
 * names it in the ignore rules and the log. */
gboolean worktree_folder_is_empty_fd (LumvFs *fs, int dir_fd, const char *full_path,
                                      GList *ignore_list);

/* The full scan of `repo`'s worktree into `istate` and the change set of
 * the record. 0, -1, or WT_ADD_DISK_FAULT. */
int lumv_repo_scan_worktree (LumvFs *fs, struct IndexState *istate, struct LumvRepo *repo,
                             struct LumvCrypt *crypt, GList *ignore_list,
                             struct LockedFileSet *fset);

/* The block-indexing callback of add_to_index: chunks the file into the
 * block store and writes its file object. `user_data` is an int report
 * flag (may be NULL) that the chunker clears when a failure is not worth a
 * file sync error. 0 or -1 ("Failed to index file %s.\n"). */
int index_file_blocks_callback (const char *repo_id, int version, const char *full_path,
                                unsigned char sha1[], struct LumvCrypt *crypt, gboolean write_data,
                                void *user_data);

/* TRUE when the index has `path` itself or anything below it. */
bool wt_index_knows (struct IndexState *istate, const std::string &path);

#endif
