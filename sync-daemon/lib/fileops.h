/*
 * The daemon's one file-operations layer: every module touches files and
 * folders only through these functions.
 *
 * Paths are UTF-8 with '/' as separator and are used as they are. Libraries
 * are shared with Windows machines, so what the layer reports must match
 * what a Windows machine sees: a stat record carries only the folder or
 * regular-file type, no permission bits; links and special files are
 * neither and are never followed (a link is reported, renamed or removed as
 * itself). Alternate data streams of a file are its user extended
 * attributes.
 *
 * Functions return 0 (or a descriptor, a count) on success and -1 on
 * failure with errno set; they log nothing unless said below, so callers
 * log with their own context.
 *
 * These are the real file-system layer's helpers (fs-layer.h). Code that
 * must be testable against a failing disk (the stores, the worktree scan,
 * the checkout, removals, store moves) takes a layer as a parameter and
 * uses the lumv_fs_ forms of the same helpers instead.
 */
#ifndef LUMV_FILEOPS_H
#define LUMV_FILEOPS_H

#include <glib.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "fs-layer.h"

/* Attributes of `path` (not followed when it is a link). */
int lumv_stat (const char *path, LumvStat *st);

/* The same record for an open descriptor. */
int lumv_fstat (int fd, LumvStat *st);

/* Creates or truncates a regular file; opened read-write when `flags` ask
 * for writing (O_WRONLY or O_RDWR), else read-only. Other flags are
 * ignored. Returns the descriptor (close-on-exec). A link at `path` is not
 * followed (ELOOP). */
int lumv_create_file (const char *path, int flags);

/* Opens an existing regular file the same way. Folders (EISDIR) and special
 * files (EACCES) are refused without blocking. */
int lumv_open_file (const char *path, int flags);

/* True when something (of any type) is at `path`. */
gboolean lumv_file_exists (const char *path);

/* Creates one folder (0755 before the umask). */
int lumv_mkdir (const char *path);

/* Removes trailing '/' and '\', then creates the folder and its missing
 * parents (0755 before the umask). 0 when it exists as a folder. */
int mkdir_with_parents (const char *path);

/* The same with the mode of the folders created, e.g. 0700 for folders
 * holding secrets. Existing folders keep their mode. */
int mkdir_with_parents_mode (const char *path, int mode);

/* Moves a file or folder; an existing target file is replaced. Fails with
 * EXDEV across file systems (nothing is copied). */
int lumv_rename (const char *from, const char *to);

/* Deletes a file (or a link); ENOENT when missing, EISDIR for a folder. */
int lumv_unlink (const char *path);

/* Seek; the new offset or -1. */
gint64 lumv_lseek (int fd, gint64 offset, int whence);

/* Reads until `n` bytes or the end of the file, retrying after
 * interruptions: the bytes read, or -1. */
gssize lumv_readn (int fd, void *buf, size_t n);

/* Writes all `n` bytes, retrying after interruptions: `n` or -1. */
gssize lumv_writen (int fd, const void *buf, size_t n);

/* Sets only the modification time of a file or folder to `mtime` (Unix
 * seconds). Logs "Failed to set file time for %s: %s.\n" and returns -1. */
int lumv_set_file_time (const char *path, gint64 mtime);

/* Streams: the stream named S of a file is its extended attribute S when S
 * already begins with "user." (the file-id stream "user.file-id" is the
 * attribute "user.file-id"), else "user.S". A missing stream or file gives
 * ENOENT. */

/* Reads the smaller of `n` and the stream's size into `buf`: bytes read or
 * -1. */
gssize read_alternate_data_stream (const char *path, const char *stream, void *buf, size_t n);

/* Creates or replaces the stream with `n` bytes of `data`; 0 or -1. */
int write_alternate_data_stream (const char *path, const char *stream, const void *data, size_t n);

/* Deletes the stream; 0 or -1. */
int remove_alternate_data_stream (const char *path, const char *stream);

/* One entry handed to a traversal callback; valid only during the call. */
typedef struct LumvDirEntry {
    const char *name; /* bytes as stored; may be invalid UTF-8 */
    int dir_fd;       /* the folder being traversed */
    LumvFs *fs;       /* the layer it was listed through (NULL: the real one) */
} LumvDirEntry;

/* Called for each entry of a folder with the folder's path, the entry, the
 * caller's data and a stop flag that starts FALSE. A result below 0 ends
 * the traversal with -1; setting `*stop` ends it after this entry. */
typedef int (*LumvDirentCallback) (const char *dir_path, const LumvDirEntry *entry, void *user_data,
                                   gboolean *stop);

/* Calls `callback` for every entry of the folder but "." and "..", in byte
 * order of the names. Returns the number of entries handed to the
 * callback, or -1 (a folder that cannot be listed logs "Failed to list
 * folder %s: %s.\n"). */
int traverse_directory (const char *dir_path, LumvDirentCallback callback, void *user_data);

/* The same through the layer `fs`. */
int lumv_fs_traverse_directory (LumvFs *fs, const char *dir_path, LumvDirentCallback callback,
                                void *user_data);

/* Called by lumv_walk_store_folder with each stored id; FALSE stops the
 * walk. */
typedef gboolean (*LumvStoreIdFunc) (const char *id, void *user_data);

/* Walks a two-level store folder, whose files are <path>/<first two digits
 * of the id>/<the other digits>, calling `func` with each file's id (the
 * two names joined) in byte order until it returns FALSE. A first-level
 * folder that cannot be listed logs "Failed to open %s dir %s.\n" (with
 * `what`, e.g. "block", naming the kind of store) and is passed over.
 * Returns 0, or -1 when `path` itself cannot be listed. */
int lumv_walk_store_folder (LumvFs *fs, const char *path, const char *what, LumvStoreIdFunc func,
                            void *user_data);

/* The stat record of an entry met by traverse_directory. */
int lumv_stat_from_find_data (const LumvDirEntry *entry, LumvStat *st);

/* Deletes a two-level store folder: the files of each first-level folder,
 * those folders, then the folder itself. A stray file or link met on the
 * way is deleted as itself; links are never followed. A folder that does
 * not exist counts as removed. 0, or -1 when anything is left (logged with
 * `what`, e.g. "block", naming the kind of store). */
int lumv_remove_store_folder (LumvFs *fs, const char *path, const char *what);

#endif
