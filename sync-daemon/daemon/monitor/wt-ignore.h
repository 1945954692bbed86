/*
 * Which worktree files a library never syncs.
 *
 * Three rule sets decide:
 *   fixed names      "*~", "*.sbak", "#*#", "Thumbs.db", ".DS_Store", "._*"
 *                    (editor backups, the checkout's own temporary files and
 *                    files the desktop leaves behind): always ignored;
 *   office temporary "~$*", "*.tmp", ".~lock*#", ".~*": ignored unless the
 *                    session's sync_extra_temp_file setting is on;
 *   user ignore list the lines of "lumivar-ignore.txt" at the top of the
 *                    worktree, loaded for one commit.
 * The first two are glob patterns matched against one file name ('*' any
 * run of characters, '?' any one character, no escapes, no classes). Each
 * line L of the ignore file becomes the pattern "<worktree>/L*" when L ends
 * in "/", else "<worktree>/L", matched against a whole full path in which
 * '*' also crosses '/': "build/" covers the top-level folder build and all
 * below it, "*.log" covers .log files at any depth. A folder's full path is
 * matched with a trailing "/".
 *
 * Names that are not valid UTF-8 or are 256 bytes or longer are ignored as
 * well, with a warning, since no other machine could store them.
 *
 * Calling sequence: lumv_ignore_patterns_init once at start (the getters
 * also compile on first use); per commit ignore_list_load, the tests, then
 * ignore_list_free. The compiled patterns are read-only and shared by all
 * threads; an ignore list belongs to its commit.
 *
 * Errors: none are returned; a missing or unreadable ignore file gives an
 * empty list.
 */
#ifndef LUMV_WT_IGNORE_H
#define LUMV_WT_IGNORE_H

#include <glib.h>

/* The name of the ignore file at the top of a worktree. */
#define IGNORE_FILE_NAME "lumivar-ignore.txt"

/* Longest file name that is synced, in bytes. */
#define MAX_SYNCED_NAME_LEN 255

/* Compiles the name patterns and the regular expressions below; later calls
 * do nothing. A regular expression that does not compile is logged
 * ("Failed to create regex '%s': %s\n") and stays absent. */
void lumv_ignore_patterns_init (void);

/* " \(LVConflict .+\)": names of conflict copies. NULL when it did not
 * compile. */
GRegex *lumv_conflict_copy_regex (void);

/* "~\$(.+)$": office lock files, capturing the rest of the name. */
GRegex *lumv_office_lock_regex (void);

/* The user ignore list of `worktree` (a list of GPatternSpec); NULL when
 * the ignore file is missing, not a regular file or has no pattern. */
GList *ignore_list_load (const char *worktree);

/* Frees a list from ignore_list_load; NULL is allowed. */
void ignore_list_free (GList *ignore_list);

/* TRUE when a fixed-name pattern matches `name`. */
gboolean name_matches_fixed_ignore_patterns (const char *name);

/* TRUE when an office temporary pattern matches `name`, whatever the
 * setting. */
gboolean name_matches_office_temp_patterns (const char *name);

/* TRUE when the file `name` inside the folder `parent` (a full path; may be
 * NULL, then the user list is not consulted) is not synced. The first rule
 * that fires decides: not UTF-8 ("File name %s contains non-UTF8
 * characters, skip.\n", warning); 256 bytes or longer ("File name %s is too
 * long, skip.\n", warning); contains "/"; a fixed name; an office temporary
 * name while sync_extra_temp_file is off; "parent/name" on the user list. */
gboolean worktree_name_is_ignored (const char *parent, const char *name, GList *ignore_list);

/* The same for a caller that already knows whether the name is a folder
 * (`is_dir` 1 or 0; -1 looks it up), so that no extra stat is needed. */
gboolean worktree_name_is_ignored_typed (const char *parent, const char *name, GList *ignore_list,
                                         int is_dir);

/* TRUE when any component of the worktree-relative `path` is ignored by
 * name, or "<worktree>/<path>" is on the user list. */
gboolean worktree_path_is_ignored (const char *worktree, const char *path, GList *ignore_list);

/* TRUE when the full path (with "/" appended for a folder) matches a
 * pattern of the user list. `is_dir` as above. */
gboolean ignore_list_matches (GList *ignore_list, const char *full_path, int is_dir);

#endif
