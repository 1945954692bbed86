/*
 * Path texts and the checks that decide whether a path of a library may be
 * written into a worktree.
 *
 * Paths are UTF-8 with '/' as separator. Libraries are shared with Windows
 * machines, so a worktree keeps Windows rules on any system: names Windows
 * cannot create are refused, and letter case is ignored but kept, which
 * makes two names that differ only in case a case conflict (name-case.h
 * holds the rule of letter case).
 *
 * Returned texts are new copies (g_free). Nothing here logs except the case
 * check, which warns when a folder cannot be listed.
 */
#ifndef LUMV_PATH_UTILS_H
#define LUMV_PATH_UTILS_H

#include <glib.h>

/* Kinds of paths refused by check_windows_invalid_path. */
#define LUMV_INVALID_PATH_TRAILING 0 /* a name ends in a space or a period */
#define LUMV_INVALID_PATH_NAME 1     /* a refused name or character */

/* Paths this long (bytes) or longer are never checked for case conflicts. */
#define LUMV_PATH_MAX 4096

/* A leading "~" that stands alone or is followed by a separator becomes the
 * home folder; all trailing '/' and '\' are removed (never the first
 * character). NULL when the result would not fit LUMV_PATH_MAX bytes with
 * its NUL. */
char *expand_path (const char *src);

/* A copy of `path` without one trailing '/' ("/" stays "/"). */
char *strdup_strip_trailing_slash (const char *path);

/* True when the worktree-relative `path` cannot be created on Windows; sets
 * `*kind` (may be NULL) to LUMV_INVALID_PATH_TRAILING or
 * LUMV_INVALID_PATH_NAME. The components are examined in order, and the
 * first rule that fires decides: "." or ".." (name); a last character that
 * is a space or a period (trailing); one of \ : * ? " < > | or a control
 * character 1-31 (name); a reserved device name (CON, PRN, AUX, NUL,
 * COM1-COM9, LPT1-LPT9 in any case, also with an extension) (name). Empty
 * components and the empty path are valid. */
gboolean check_windows_invalid_path (const char *path, int *kind);

/* The case check's cache for the length of one checkout: the relative
 * paths known free of conflicts, and the names of each folder by case key
 * listed so far, so that a folder of N entries is listed once and not once
 * per new path in it. A path found free is taken to be written next: its
 * first missing name joins its folder's names, and a name of the cache is
 * looked at on disk again before it counts as a conflict, so our own
 * writes and removals keep the answers right. Entries that other programs
 * add to a listed folder during the checkout are not seen. */
typedef struct LumvCaseCache LumvCaseCache;

LumvCaseCache *lumv_case_cache_new (void);
void lumv_case_cache_free (LumvCaseCache *cache);

/* The set of relative paths known free (g_str_hash, keys owned by the set
 * and freed with g_free); owned by the cache. */
GHashTable *lumv_case_cache_free_paths (LumvCaseCache *cache);

/* True when a component of the worktree-relative `path` names an existing
 * file or folder of `worktree` whose stored name is equal up to letter case
 * but not identical. `*conflict_path` (may be NULL) then receives the
 * deepest such prefix of `path`. `case_cache` (may be NULL) is the caller's
 * cache (above): cached free paths are not looked at again, and paths found
 * free are added. Links are never followed: a path going through a link
 * does not exist past it. Paths of LUMV_PATH_MAX bytes or more are not
 * checked (FALSE). */
gboolean is_path_case_conflict (const char *worktree, const char *path, char **conflict_path,
                                LumvCaseCache *case_cache);

#endif
