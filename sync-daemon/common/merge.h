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

/* The conflict copy name of the file at `path` (a worktree path), with
 * `modifier` (NULL or empty: the forms without it) and time `t` (Unix
 * seconds). The extension is the text after the last '.' of the last
 * component, unless that dot begins the component. */
char *make_conflict_copy_name (const char *path, const char *modifier, gint64 t);

/* The same, with "-N" added to the time when the name is taken, so that the
 * result names no existing file; NULL when no free name is found. */
char *make_unique_conflict_copy_name (const char *path, const char *modifier, gint64 t);

#endif
