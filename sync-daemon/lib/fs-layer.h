/*
 * The file-system layer: the one way the daemon reaches the disk.
 *
 * A layer is a table of operations (LumvFs). The stores, the worktree scan,
 * the checkout, removals and store moves take the layer they work through
 * as a parameter; the daemon hands them the real one (lumv_fs_real) and a
 * test hands them a layer of its own:
 *   - lumv_fs_fault_new: fails chosen calls (the Nth matching call, or
 *     every call on a matching path) with a chosen errno (ENOSPC, EIO,
 *     EACCES, EROFS, ...), and answers "held by another program" for
 *     chosen files;
 *   - lumv_fs_recording_new: records every call (and, when asked, the
 *     bytes written) before passing it on.
 * Both wrap another layer, usually the real one. The path helpers of
 * fileops.h are the real layer's.
 *
 * Operations mirror the system's "at" calls: a name is looked up from the
 * open folder `dir_fd`, or, with AT_FDCWD, it is a path. No operation
 * follows a link at the last component, except `open` when its flags do
 * not say O_NOFOLLOW; the empty name means `dir_fd` itself. Descriptors
 * are plain system descriptors opened through the layer and closed
 * through it.
 *
 * Errors: -1 (or FALSE) with errno set; nothing here logs.
 *
 * Threads: every layer may be used from any thread at once.
 */
#ifndef LUMV_FS_LAYER_H
#define LUMV_FS_LAYER_H

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/types.h>

/* Stat record as the layer fills it:
 *   st_mode  S_IFDIR or S_IFREG alone, 0 for anything else (links and
 *            special files are neither);
 *   st_size  bytes of a regular file, 0 otherwise;
 *   st_atime, st_mtime  access and modification time in whole seconds;
 *   st_ctime  creation time (the change time where the file system keeps
 *             no creation time);
 *   st_ino   the file's number on its file system (0 where unknown);
 *   every other field 0. */
typedef struct stat LumvStat;

/* Kinds of entries a listing reports. */
#define LUMV_FS_OTHER 0 /* a link or a special file */
#define LUMV_FS_FILE 1
#define LUMV_FS_DIR 2

/* Called by `list` for each entry but "." and ".."; FALSE stops the
 * listing (which then succeeds). */
typedef gboolean (*LumvFsListFunc) (const char *name, int kind, void *user_data);

/* Flags of `rename` and `unlink`. */
#define LUMV_FS_NOREPLACE 1  /* rename: fail with EEXIST when `to` exists */
#define LUMV_FS_REMOVE_DIR 1 /* unlink: remove an empty folder */

typedef struct LumvFs {
    /* Opens `name` as openat(2) does (O_CLOEXEC is always added); a
     * descriptor or -1. */
    int (*open) (struct LumvFs *fs, int dir_fd, const char *name, int flags, int mode);
    /* Closes a descriptor opened through the layer; 0 or -1. */
    int (*close) (struct LumvFs *fs, int fd);
    /* One read(2) or write(2): the bytes moved, 0 at the end, or -1. */
    gssize (*read) (struct LumvFs *fs, int fd, void *buf, size_t n);
    gssize (*write) (struct LumvFs *fs, int fd, const void *buf, size_t n);
    /* lseek(2); the new offset or -1. */
    gint64 (*seek) (struct LumvFs *fs, int fd, gint64 offset, int whence);
    /* Cuts or extends an open file to `len` bytes; 0 or -1. */
    int (*truncate) (struct LumvFs *fs, int fd, gint64 len);
    /* Writes what the file or folder holds through to the disk (fsync);
     * 0 or -1. */
    int (*flush) (struct LumvFs *fs, int fd);
    /* Writes everything pending on the file system that holds `fd`
     * through to the disk (syncfs); 0 or -1. */
    int (*flush_all) (struct LumvFs *fs, int fd);
    /* The stat record of `name` (see LumvStat); 0 or -1. */
    int (*stat) (struct LumvFs *fs, int dir_fd, const char *name, LumvStat *st);
    /* Calls `func` for each entry of the open folder `dir_fd`, in no
     * particular order; 0, or -1 when the folder cannot be read (entries
     * may have been reported before). */
    int (*list) (struct LumvFs *fs, int dir_fd, LumvFsListFunc func, void *user_data);
    /* Creates one folder; 0 or -1. */
    int (*mkdir) (struct LumvFs *fs, int dir_fd, const char *name, int mode);
    /* Moves a file or folder, replacing a file at `to` unless `flags` has
     * LUMV_FS_NOREPLACE; 0 or -1. */
    int (*rename) (struct LumvFs *fs, int from_dir, const char *from, int to_dir, const char *to,
                   int flags);
    /* Deletes a file, link or (with LUMV_FS_REMOVE_DIR) empty folder; 0 or
     * -1. */
    int (*unlink) (struct LumvFs *fs, int dir_fd, const char *name, int flags);
    /* Makes `to` a second name of the file `from`; 0 or -1. */
    int (*link) (struct LumvFs *fs, int from_dir, const char *from, int to_dir, const char *to);
    /* Sets only the modification time (Unix seconds); 0 or -1. */
    int (*set_time) (struct LumvFs *fs, int dir_fd, const char *name, gint64 mtime);
    /* Sets the permission bits of an open file; 0 or -1. */
    int (*set_mode) (struct LumvFs *fs, int fd, int mode);
    /* The stream `stream` of the file at `path` (its user extended
     * attribute, see fileops.h): read the smaller of `n` and its size
     * (bytes read or -1), create or replace it, delete it (0 or -1). A
     * missing stream gives ENOENT. */
    gssize (*get_stream) (struct LumvFs *fs, const char *path, const char *stream, void *buf,
                          size_t n);
    int (*set_stream) (struct LumvFs *fs, const char *path, const char *stream, const void *data,
                       size_t n);
    int (*remove_stream) (struct LumvFs *fs, const char *path, const char *stream);
    /* TRUE when another program holds the regular file `name` open (for
     * reading or writing): a file that may not be replaced or deleted
     * under it. A missing file, or one the platform cannot tell about, is
     * free. */
    gboolean (*held_by_other) (struct LumvFs *fs, int dir_fd, const char *name);
    /* Frees the layer (never the real one). */
    void (*destroy) (struct LumvFs *fs);
    /* Starts writing `len` bytes of the open file from `offset` to the
     * disk without waiting for them (nothing is made durable: a later
     * flush still is), so that the flush finds less to write. May be NULL
     * (a layer that passes no hints on). */
    void (*start_flush) (struct LumvFs *fs, int fd, gint64 offset, gint64 len);
} LumvFs;

/* TRUE for the errors that a whole disk gives rather than one file: full
 * (ENOSPC, EDQUOT), read-only (EROFS), failing (EIO). Work that meets one
 * stops and is tried again later as a whole; other errors concern one
 * file and are reported for it. */
gboolean lumv_fs_is_disk_fault (int err);

/* The real layer, shared by the whole process. */
LumvFs *lumv_fs_real (void);

/* Frees a layer made by one of the constructors below; NULL is ignored. */
void lumv_fs_free (LumvFs *fs);

/* ---- The fault layer ---- */

/* Operation bits of a fault rule. */
enum {
    LUMV_FS_OP_OPEN = 1 << 0,
    LUMV_FS_OP_CLOSE = 1 << 1,
    LUMV_FS_OP_READ = 1 << 2,
    LUMV_FS_OP_WRITE = 1 << 3,
    LUMV_FS_OP_SEEK = 1 << 4,
    LUMV_FS_OP_TRUNCATE = 1 << 5,
    LUMV_FS_OP_FLUSH = 1 << 6,
    LUMV_FS_OP_FLUSH_ALL = 1 << 7,
    LUMV_FS_OP_STAT = 1 << 8,
    LUMV_FS_OP_LIST = 1 << 9,
    LUMV_FS_OP_MKDIR = 1 << 10,
    LUMV_FS_OP_RENAME = 1 << 11,
    LUMV_FS_OP_UNLINK = 1 << 12,
    LUMV_FS_OP_LINK = 1 << 13,
    LUMV_FS_OP_SET_TIME = 1 << 14,
    LUMV_FS_OP_SET_MODE = 1 << 15,
    LUMV_FS_OP_GET_STREAM = 1 << 16,
    LUMV_FS_OP_SET_STREAM = 1 << 17,
    LUMV_FS_OP_REMOVE_STREAM = 1 << 18,
    LUMV_FS_OP_HELD = 1 << 19,
};

/* Every operation that changes the disk. */
#define LUMV_FS_OPS_CHANGING                                                                       \
    (LUMV_FS_OP_WRITE | LUMV_FS_OP_TRUNCATE | LUMV_FS_OP_FLUSH | LUMV_FS_OP_FLUSH_ALL |            \
     LUMV_FS_OP_MKDIR | LUMV_FS_OP_RENAME | LUMV_FS_OP_UNLINK | LUMV_FS_OP_LINK |                  \
     LUMV_FS_OP_SET_TIME | LUMV_FS_OP_SET_MODE | LUMV_FS_OP_SET_STREAM | LUMV_FS_OP_REMOVE_STREAM)

/* One rule: the calls of the operations `ops` (0: every operation but
 * LUMV_FS_OP_HELD) on paths that `path` matches (NULL: any path; '*'
 * matches any run of characters, '/' included, '?' one character) are
 * counted from 1; calls `nth` to `nth + count - 1` fail with `err`
 * (`count` -1: every call from the nth on). An `open` with O_CREAT
 * counts as a write of its path too, so that "the Nth write" is met
 * whichever way a file is made.
 * A listing that fails gives `entries` entries first (0 for none).
 * With LUMV_FS_OP_HELD alone, matching files are reported held by another
 * program instead (`err` unused). */
typedef struct LumvFsFault {
    unsigned ops;
    const char *path;
    int nth;
    int count;
    int err;
    int entries;
} LumvFsFault;

/* A layer that passes every call to `inner` but those its rules fail. */
LumvFs *lumv_fs_fault_new (LumvFs *inner);

/* Adds a rule (copied); the rules are checked in the order added and the
 * first whose window holds the call decides. */
void lumv_fs_fault_add (LumvFs *fault_fs, const LumvFsFault *rule);

/* Shorthand: calls of `ops` on `path` fail with `err` from the `nth` on,
 * `count` of them. */
void lumv_fs_fault_fail (LumvFs *fault_fs, unsigned ops, const char *path, int nth, int count,
                         int err);

/* Lifts every rule: calls pass again, and the counts below start afresh. */
void lumv_fs_fault_clear (LumvFs *fault_fs);

/* Calls failed (or answered "held") so far. */
int lumv_fs_fault_hits (LumvFs *fault_fs);

/* Calls that some rule matched so far, failed or not: with a rule whose
 * window never opens (`nth` past any count), the number of calls an
 * operation makes, to choose which one to fail in a second run. */
int lumv_fs_fault_seen (LumvFs *fault_fs);

/* ---- The recording layer ---- */

/* One recorded call. Paths are whole paths (a descriptor's as the system
 * names it); `path2` is the target of a rename or link. */
typedef struct LumvFsCall {
    unsigned op; /* one LUMV_FS_OP_ bit */
    char *path;
    char *path2;
    int fd;        /* the descriptor used, or the one `open` gave */
    int flags;     /* of open, rename, unlink */
    gint64 offset; /* write: where the bytes went; truncate: the length */
    GBytes *data;  /* write: the bytes, when data is recorded */
    gssize result; /* what the call answered */
    int err;       /* its errno when it failed, else 0 */
} LumvFsCall;

/* A layer that records every call to `inner` (with the bytes of writes
 * when `with_data`). */
LumvFs *lumv_fs_recording_new (LumvFs *inner, gboolean with_data);

/* The calls recorded so far: a new array of copies (free each with
 * lumv_fs_call_free, then the array), oldest first. */
GPtrArray *lumv_fs_recording_calls (LumvFs *rec_fs);

/* Forgets what was recorded. */
void lumv_fs_recording_clear (LumvFs *rec_fs);

void lumv_fs_call_free (LumvFsCall *call);

/* The path of an open descriptor as the system names it, or NULL; new
 * text. */
char *lumv_fs_fd_path (int fd);

/* ---- Path helpers over any layer ---- */

/* The same helpers as fileops.h, through `fs`. */
int lumv_fs_stat (LumvFs *fs, const char *path, LumvStat *st);
int lumv_fs_fstat (LumvFs *fs, int fd, LumvStat *st);
gboolean lumv_fs_exists (LumvFs *fs, const char *path);
int lumv_fs_open_file (LumvFs *fs, const char *path, int flags);
int lumv_fs_create_file (LumvFs *fs, const char *path, int flags);
/* lumv_fs_open_file below the folder `dir_fd`. */
int lumv_fs_open_file_at (LumvFs *fs, int dir_fd, const char *name, int flags);
int lumv_fs_close (LumvFs *fs, int fd);
int lumv_fs_mkdir (LumvFs *fs, const char *path);
int lumv_fs_mkdir_with_parents (LumvFs *fs, const char *path, int mode);
int lumv_fs_rename (LumvFs *fs, const char *from, const char *to);
/* Fails with EEXIST when something is at `to`. */
int lumv_fs_rename_noreplace (LumvFs *fs, const char *from, const char *to);
int lumv_fs_unlink (LumvFs *fs, const char *path);
int lumv_fs_rmdir (LumvFs *fs, const char *path);
int lumv_fs_link (LumvFs *fs, const char *from, const char *to);
gssize lumv_fs_readn (LumvFs *fs, int fd, void *buf, size_t n);
gssize lumv_fs_writen (LumvFs *fs, int fd, const void *buf, size_t n);
gint64 lumv_fs_lseek (LumvFs *fs, int fd, gint64 offset, int whence);
/* Sets the modification time; logs "Failed to set file time for %s:
 * %s.\n" on failure. */
int lumv_fs_set_file_time (LumvFs *fs, const char *path, gint64 mtime);
gssize lumv_fs_read_stream (LumvFs *fs, const char *path, const char *stream, void *buf, size_t n);
int lumv_fs_write_stream (LumvFs *fs, const char *path, const char *stream, const void *data,
                          size_t n);
int lumv_fs_remove_stream (LumvFs *fs, const char *path, const char *stream);

/* Writes the folder `folder`'s entries through to the disk, so that
 * renames into it survive a power cut; 0 or -1. */
int lumv_fs_flush_folder (LumvFs *fs, const char *folder);

/* Writes everything pending on the file system that holds `path` through
 * to the disk; 0 or -1. One call makes every file written before it
 * durable: the daemon calls it before a branch head or an index comes to
 * name what was written (see atomic-file.h). */
int lumv_fs_flush_all (LumvFs *fs, const char *path);

/* Calls the layer's start_flush when it has one. */
void lumv_fs_start_flush (LumvFs *fs, int fd, gint64 offset, gint64 len);

/* TRUE when another program holds the file at `path` open. */
gboolean lumv_fs_held_by_other (LumvFs *fs, const char *path);

/* The whole regular file at `path` (a link is not followed) as a new
 * buffer (g_free) with a NUL after its `*len` bytes; NULL with errno,
 * EFBIG for a file of more than `max` bytes. */
char *lumv_fs_read_file (LumvFs *fs, const char *path, gsize max, gsize *len);

#endif
