/*
 * Conflict copy names and the common ancestor of two commits.
 *
 * When the server's version of a file cannot simply replace the local one,
 * one of the two is kept next to the file under a conflict copy name: the
 * file's path with " (LVConflict <modifier> <time>)" before the extension,
 * where the modifier is who last changed the file and the time is rendered
 * as local time "%Y-%m-%d-%H-%M-%S". Without a modifier the form is
 * " (LVConflict <time>)"; without an extension nothing follows the ")".
 * Such names match the pattern " \(LVConflict .+\)".
 *
 * The modifier and time come from the caller or from the library's history
 * (conflict_copy_name_from_history). A modifier is placed in a file name only
 * after characters that could change the path are replaced. A copy never
 * replaces an existing file: when a name is taken, "-1", "-2", ... is added
 * to the time.
 *
 * Returned texts are new copies (g_free); NULL on failure, logged.
 */
#ifndef LUMV_MERGE_H
#define LUMV_MERGE_H

#include <glib.h>

struct LumvFSManager;
struct LumvCommit;
struct LumvCommitManager;

/* The conflict copy name of the file at `path` (a worktree path), with
 * `modifier` (NULL or empty: the forms without it) and time `t` (Unix
 * seconds). The extension is the text after the last '.' of the last
 * component, unless that dot begins the component. */
char *make_conflict_copy_name (const char *path, const char *modifier, gint64 t);

/* The same, with "-N" added to the time when the name is taken, so that the
 * result names no existing file; NULL when no free name is found. */
char *make_unique_conflict_copy_name (const char *path, const char *modifier, gint64 t);

/* The conflict copy name of `file_path` (a worktree path) named after who
 * last changed `in_repo_path` as of commit `head_id`, and when; made unique
 * as make_unique_conflict_copy_name does. NULL when the history cannot be
 * read. The commits come from the commit manager of `mgr`. */
char *conflict_copy_name_from_history (struct LumvFSManager *mgr, const char *repo_id, int version,
                                       const char *head_id, const char *in_repo_path,
                                       const char *file_path);

/* Who last changed `path` as of commit `head_id`, and when: `*modifier`
 * (g_free; NULL when none is recorded) and `*mtime` (0 then). Storage
 * version 1 reads the entry of the head's tree; version 0 walks the history
 * back to the commit that changed the file. 0, or -1 when a commit or
 * folder cannot be loaded. */
int get_last_modifier_and_mtime (struct LumvFSManager *mgr, const char *repo_id,
                                 const char *store_id, int version, const char *head_id,
                                 const char *path, char **modifier, gint64 *mtime);

/* The common ancestor of two commits of one library (a new reference), or
 * NULL when there is none or the history cannot be loaded. */
struct LumvCommit *find_merge_base (struct LumvCommitManager *mgr, struct LumvCommit *head,
                                    struct LumvCommit *remote);

#define COMMIT_POS_UP_TO_DATE 0
#define COMMIT_POS_FAST_FORWARD 1
#define COMMIT_POS_INDEPENDENT 2

/* COMMIT_POS_UP_TO_DATE when the ids are equal or `commit1` is the common
 * ancestor, COMMIT_POS_FAST_FORWARD when `commit2` is, else (also when a
 * commit cannot be loaded) COMMIT_POS_INDEPENDENT. */
int compare_commit_positions (struct LumvCommitManager *mgr, const char *repo_id, int version,
                              const char *commit1, const char *commit2);

/* TRUE when compare_commit_positions answers COMMIT_POS_FAST_FORWARD. */
gboolean commit_is_fast_forward (struct LumvCommitManager *mgr, const char *repo_id, int version,
                                 const char *commit1, const char *commit2);

#endif
