/*
 * The commit of a library's worktree: turns the local changes into a new
 * commit on the library's head branch ("local").
 *
 * lumv_repo_commit_worktree loads the library's index, creates the change
 * set (changeset.h) into the library record, brings both up to date with
 * the worktree, either by applying the monitor's queued events
 * (wt-events.h) or, when asked, by a full scan (wt-scan.h), and builds the
 * new root folder from the change set. When the root differs from the head
 * commit's, it creates the commit, with a description of the changes
 * against the head, moves the head branch to it, writes the events behind
 * it to the event log, saves the index and emits the session signal
 * "repo-committed" with the library.
 *
 * Calling sequence: the sync manager runs lumv_repo_commit_worktree on a
 * job thread, at most one commit in the whole daemon at a time, and never
 * while the library transfers; the index, the change set and the record's
 * `changeset` field are therefore used without locks. The signal is
 * emitted on that thread.
 *
 * Errors: the result tells three cases apart: a new commit id; NULL with no
 * error (nothing changed, or the library is not ready: no head branch, no
 * usable worktree); NULL with an error of the "lumivar" domain:
 *   504 "Internal data structure error"  index or change set unusable
 *   500 "Failed to add"                  the library is not watched (the
 *                                        events cannot be read) or the scan
 *                                        of the worktree root failed
 *   500 "Failed to generate commit"      the new tree cannot be saved
 *   504 "Data corrupt"                   the head commit is missing
 *   504 "Internal error"                 the commit or the index cannot be
 *                                        saved (a saved commit stays)
 *   504 "Failed to write data"           a file could not be stored: the data
 *                                        folder is full, read-only or failing
 * With each failure comes the sync error id that fits it: 23 (data could
 * not be written: a failed tree, commit or index, or a disk fault while
 * files were stored), 22 (the head commit is missing) or 4. A failed
 * commit has taken events off the monitor's queue that it did not commit:
 * its caller must have the next commit scan the whole worktree, so that no
 * change is lost.
 * Failures that concern one path do not fail the commit; they become path
 * statuses and file sync errors.
 */
#ifndef LUMV_REPO_COMMIT_H
#define LUMV_REPO_COMMIT_H

#include <glib.h>

struct LumvRepo;

/* The version of this client recorded in its commits. */
#define LUMV_COMMIT_CLIENT_VERSION "9.0.21"

/* Commits the local changes of `repo`'s worktree. `is_manual_sync` scans
 * the whole worktree instead of applying the queued events;
 * `is_initial_commit` only skips the diagnostic check of the index against
 * the tree when nothing changed. The new commit id (g_free), or NULL (see
 * the module comment for `error`; `*sync_error`, which may be NULL, gets
 * the sync error id of a failure, else SYNC_ERROR_ID_NO_ERROR). */
char *lumv_repo_commit_worktree (struct LumvRepo *repo, gboolean is_manual_sync,
                                 gboolean is_initial_commit, int *sync_error, GError **error);

/* Creates the commit of `root_id` with `desc` on the head branch of `repo`
 * (creator, device name, client version and the library's encryption
 * fields filled), stores it and moves the head branch to it. 0 with the
 * new id in `commit_id` (41 bytes), or -1 with nothing moved. */
int lumv_repo_create_commit (struct LumvRepo *repo, const char *root_id, const char *desc,
                             char *commit_id);

#endif
