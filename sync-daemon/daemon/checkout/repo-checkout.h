/*
 * Checkout of a downloaded head commit into a library's worktree, the diff
 * of two commits for the client, and the check of encrypted libraries'
 * blocks.
 *
 * The download (http-download.h) calls lumv_repo_checkout_new_head on its
 * job thread once the head commit and every fs object of its tree are in
 * the local stores. The checkout diffs the library's "master" tree (the
 * empty tree for a clone) against the new tree and applies the changes in
 * a fixed order:
 *
 *   deletions  a file the user changed since the index recorded it stays;
 *              a folder that cannot be emptied goes to "recycle-bin" in
 *              the session's worktree folder
 *   renames    moved on disk with the letter-case rules below, else
 *              checked out again as additions
 *   index      written once the renames are in
 *   files      fetched block by block and written by three workers
 *              (checkout-files.h); a file the user changed is kept as a
 *              conflict copy
 *
 * Everything the server sends is outside input: a path that is absolute,
 * has empty, "." or ".." components, or names something Windows cannot
 * store is never used on disk (file sync error 5 or 6); a path that
 * differs only in letter case from an existing file or folder is a case
 * conflict (error 37) and is not written; the worktree is reached without
 * following links, and nothing outside it is ever written or removed.
 *
 * Calling sequence: lumv_repo_checkout_new_head from the download's
 * thread, one checkout per library at a time; lumv_repo_diff_commits from
 * any thread; check_enc_blocks_thread as a detached thread started by the
 * repository manager.
 *
 * The worktree and the stores are reached through the session's
 * file-system layer (fs-layer.h).
 *
 * Errors: the checkout answers one of the results below (the download
 * turns them into its own outcome); single files that fail become file
 * sync errors and never stop it, except when the disk itself fails (full,
 * read-only, an I/O error) or the index cannot be saved: the checkout then
 * fails (CHECKOUT_FAILED, which the download reports as error 23), the
 * branch stays, and the next download checks the same head out again,
 * finding what this one wrote in place. The diff answers NULL with an
 * error text.
 */
#ifndef LUMV_REPO_CHECKOUT_H
#define LUMV_REPO_CHECKOUT_H

#include <glib.h>

#include "http-download.h"

struct HttpTxTask;
struct LumvRepo;
struct IndexState;

/* The folder of the session's worktree folder that takes folders the
 * checkout could not empty. */
#define CHECKOUT_RECYCLE_BIN "recycle-bin"

/* Checks the tree of `new_head` out into the worktree of the download
 * `task` (for a clone, task->worktree) and brings the library's index up
 * to date. Adds the size of the files to write to the task's bytes_total.
 * One of the results above. */
int lumv_repo_checkout_new_head (struct HttpTxTask *task, const char *new_head);

/* The changes from commit `old_commit_id` to `new_commit_id` of `repo` as
 * a list of DiffEntry (diff.h; may be empty). An empty or NULL old id
 * compares the new commit with its parent (nothing for a first commit),
 * or with both parents for a merge commit. `fold_dir_results`: a new or
 * deleted folder is one entry. NULL with `*error_text` (a constant:
 * "Can't find new commit", "Can't find old commit", "Failed to do diff")
 * on failure. */
GList *lumv_repo_diff_commits (struct LumvRepo *repo, const char *old_commit_id,
                               const char *new_commit_id, gboolean fold_dir_results,
                               const char **error_text);

/* Removes the folder `path` of the worktree that the server deleted,
 * bottom-up, keeping every file the user changed or added (`istate` tells
 * what the index recorded). A folder that still exists afterwards is moved
 * into the recycle folder under its name (with "(1)", "(1)(2)", ... when
 * taken) and reported as file sync error 30 for library `repo_id`. Links
 * are never followed: a link inside the folder counts as a local change.
 * 0 when the folder is gone from the worktree (or was not there), -1 when
 * it stays. The worktree is reached through `fs`. */
struct LumvFs;
int checkout_remove_folder (struct LumvFs *fs, const char *repo_id, const char *repo_name,
                            const char *worktree, const char *path, struct IndexState *istate);

/* Removes from the folder `path` of the worktree what the index recorded
 * and the user left alone, and the folders that this empties. 0 when the
 * folder is gone (or was not there), 1 when something of the user's
 * stays in it, -1 on a bad path. */
int checkout_remove_unchanged (struct LumvFs *fs, const char *worktree, const char *path,
                               struct IndexState *istate);

/* ---- Check of encrypted libraries' blocks ---- */

/* Turns the check on or off (off by default: nothing in the daemon turns
 * it on) and sets the wait before it starts, in seconds (60). */
void check_enc_blocks_set_enabled (gboolean enabled, int delay_seconds);

/* Checks one encrypted library: its worktree files against the head's file
 * ids, and the first block of files missing from the worktree against the
 * library key and the all-zero key. When the blocks turn out to be
 * encrypted with the all-zero key, the library is marked ("empty-enc-key"
 * "true" and the record's empty_enc_key). 0 when the check ran to its end
 * (marked or not), -1 when it could not. */
int check_enc_repo_blocks (struct LumvRepo *repo);

/* Thread body: returns at once unless the check is on; otherwise waits,
 * then checks every encrypted library with a key and a server whose
 * property "check-blocks" is not "true", and sets that property after a
 * completed check. Returns NULL. */
void *check_enc_blocks_thread (void *unused);

#endif
