/*
 * Read-only marks on disk: the daemon takes the write rights of a worktree
 * file away while the file is locked on the server by another user, and
 * gives them back when the lock ends.
 *
 * A mark is the file's mode with its write bits cleared (read-only) or the
 * owner's write bit set (read-write), together with a record of the write
 * bits the file had before the first mark, kept in the user extended
 * attribute "user.lumivar.perm" ("ro 0644"-style text: the kind and the
 * saved write bits in octal). Where the file system has no user extended
 * attributes the record is kept in memory for the life of the process.
 * Setting a mark again keeps the first record, so removing the mark gives
 * back exactly the bits the file had before; removing a mark that is not
 * there changes nothing. A file whose mode was changed meanwhile by someone
 * else keeps their other bits.
 *
 * Links and special files are never followed or changed: a link as the
 * target fails (ELOOP), and a recursive walk skips links and special files.
 * The functions taking a root and a relative path resolve the path inside
 * the root without passing through any link, and refuse absolute paths and
 * "." or ".." components (EINVAL), so that a path from a server cannot
 * reach outside the worktree.
 *
 * Errors: 0 on success, -1 with errno set; failures other than a missing
 * file are logged at warning level. On failure the file keeps its rights
 * (a recursive walk may have changed the entries before the failing one).
 */
#ifndef LUMV_PATH_PERM_H
#define LUMV_PATH_PERM_H

#include <glib.h>

#define LUMV_PATH_PERM_RO 1
#define LUMV_PATH_PERM_RW 2

/* Sets the mark `perm` (LUMV_PATH_PERM_RO or LUMV_PATH_PERM_RW) on `path`
 * and, with `recursive`, on everything below a folder. The folders on the
 * way to `path` are the caller's and are followed. */
int lumv_set_path_permission (const char *path, int perm, gboolean recursive);

/* Removes the mark of `path` (and below, with `recursive`), giving back the
 * write bits recorded when it was set. */
int lumv_unset_path_permission (const char *path, gboolean recursive);

/* LUMV_PATH_PERM_RO, LUMV_PATH_PERM_RW, or 0 for no mark and on errors. */
int lumv_get_path_permission (const char *path);

/* The same three for `relpath` ('/' separated) inside the folder `root`. */
int lumv_set_path_permission_beneath (const char *root, const char *relpath, int perm,
                                      gboolean recursive);
int lumv_unset_path_permission_beneath (const char *root, const char *relpath, gboolean recursive);
int lumv_get_path_permission_beneath (const char *root, const char *relpath);

#endif
