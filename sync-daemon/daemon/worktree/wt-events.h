/*
 * Applying the worktree monitor's change events: the usual way a commit
 * brings a library's index and its change set up to date, looking only at
 * the paths that changed instead of the whole worktree.
 *
 * One pass takes the events that were queued in the library's
 * LumvWTStatus when it began, in order:
 *   create/update and scan-dir  add the path (a file, or a folder with all
 *                               it holds; "" is the whole worktree);
 *   delete                      drops the path from the index and the tree;
 *   rename                      moves index entries and tree entries, then
 *                               checks the new path's content;
 *   overflow                    scans the whole worktree;
 *   attribute change            refreshes the entry's mode and mtime;
 *   watch error                 sync error 40; the pass stops.
 * A delete followed by a create of the same base name is taken as a move.
 * Since nothing but the name ties the two halves, the new path's content is
 * always read again: the old path is removed as for a delete and the new
 * one added as for a create, so a different file never inherits the old
 * one's id.
 *
 * Large additions are cut into parts. When the library record's
 * create_partial_commit flag is set and the content added in one pass
 * reaches PARTIAL_COMMIT_THRESHOLD, the pass stops so that the commit made
 * from it can be uploaded first; the files of the event not yet read are
 * only queued on the event, which goes back to the head of the queue. The
 * next passes add those files (with the same writability, server-lock and
 * locked-file tests as the first part) until none remain. The status's
 * partial-commit flag tells the sync manager to commit again at once; the
 * multipart operations below tell it that parts follow and when the last
 * one was made.
 *
 * On the way every path is checked as the full scan checks it: ignored
 * paths are left alone, names that Windows cannot store get sync error 5
 * or 6, and of names that differ only in letter case only one is synced
 * (the one the index knows, else the first in byte order; the others get
 * sync error 37). No link is ever followed. The pass also refreshes the
 * sync status of the paths the monitor reported changed, asks the office
 * auto-lock worker to lock or unlock documents whose lock files appear or
 * disappear, and reloads the monitor's watch when the ignore file changes
 * (and queues a scan of the whole worktree for the next commit, which
 * loads the new rules).
 *
 * The worktree is reached through the file-system layer `fs`.
 *
 * Calling sequence: the commit (repo-commit.h) loads the index, creates the
 * change set into the library record, loads the ignore list and the
 * locked-file set, then calls lumv_repo_apply_worktree_events on its job
 * thread. The monitor keeps queueing meanwhile; only the events present
 * when the pass began are applied.
 *
 * Errors: the pass fails only when the library is not watched (no
 * LumvWTStatus). Failures that concern one path or one event are logged,
 * reported as path status and file sync errors, and the pass goes on.
 */
#ifndef LUMV_WT_EVENTS_H
#define LUMV_WT_EVENTS_H

#include <glib.h>

struct IndexState;
struct LumvCrypt;
struct LumvRepo;
struct LockedFileSet;

/* What the pass tells the sync manager about a multipart upload. Both are
 * called on the commit's job thread. */
typedef struct LumvMultipartOps {
    /* A partial commit was made and parts follow: unless the library's
     * multipart upload is already flagged, flag it and record
     * `total_bytes` as its multipart total. */
    void (*set_multipart_upload) (const char *repo_id, gint64 total_bytes);
    /* The last part has been added: the commit now made ends the multipart
     * upload. */
    void (*set_end_multipart_upload) (const char *repo_id);
} LumvMultipartOps;

/* Installs the sync manager's multipart operations (NULL: none, nothing is
 * told). `ops` must outlive its use. */
void lumv_repo_set_multipart_ops (const LumvMultipartOps *ops);

/* Applies the queued change events of `repo` to `istate` and to the change
 * set of the record (repo->changeset, may be absent), with the library's
 * `crypt` (may be NULL), user `ignore_list` and locked-file set `fset`
 * (may be NULL). `*applied` (may be NULL) receives copies of the events
 * applied (WTEvent, freed with wt_event_free), the last applied first.
 * 0, also when the pass stopped early for a partial commit or a watch
 * error; WT_ADD_DISK_FAULT when a file met a disk fault (the pass stops;
 * the events it took are gone, so the caller must scan the whole worktree
 * in a later commit); -1 after "Can't find worktree status for repo
 * %s(%.8s).\n". */
int lumv_repo_apply_worktree_events (struct LumvFs *fs, struct LumvRepo *repo,
                                     struct IndexState *istate, struct LumvCrypt *crypt,
                                     GList *ignore_list, struct LockedFileSet *fset,
                                     GList **applied);

#endif
