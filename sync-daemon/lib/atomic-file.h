/*
 * Files replaced whole: the one writer of every file the daemon creates or
 * replaces in one piece (blocks, objects, the index, checked-out user
 * files, the trust file, ...). A reader sees the old content or the new,
 * never a part, and a power cut leaves one or the other.
 *
 * Calling sequence (a lock-file lifecycle):
 *   af = lumv_atomic_file_hold (fs, path, &options)
 *                  -- a new temporary file, in the same folder unless the
 *                     options name another folder of the same file system
 *   lumv_atomic_file_write (af, data, len) ...
 *                  -- or writes through lumv_atomic_file_fd (af) and `fs`
 *   lumv_atomic_file_commit (af)
 *                  -- flushes the bytes (LUMV_AF_FLUSH_DATA), closes, moves
 *                     the temporary file over `path`, flushes the folder
 *                     (LUMV_AF_FLUSH_NAME)
 *   or lumv_atomic_file_rollback (af)
 *                  -- closes and deletes the temporary file
 *   or lumv_atomic_file_keep (af)
 *                  -- closes and keeps the temporary file, to be held again
 *                     later with `resume` (a checkout cut short)
 * Each of the last four ends the lifecycle and frees `af`; until then the
 * target is untouched.
 *
 * Durability. A rename can reach the disk before the bytes it names; after
 * a power cut the target would then be empty or cut short. Two ways keep
 * that from happening:
 *   - LUMV_AF_FLUSH_DATA: the bytes are flushed before the rename (one
 *     flush per file: for files written one at a time);
 *   - no flag, and one lumv_fs_flush_all of the file system before the
 *     renames (or before anything that names the files): for many files at
 *     once, where a flush per file would cost far more than the writes.
 * The stores take the second way: nothing names a block or an object but
 * a branch head or an index, and both flush the data folder's file system
 * before they move. The checkout of user files writes a batch of
 * temporary files, flushes their file system once and then renames them.
 *
 * Errors: -1 (or NULL) with errno set, logged as warnings naming the
 * target; a failed commit leaves the target as it was and deletes the
 * temporary file, except when only the flush of the folder after the
 * rename failed (LUMV_AF_FLUSH_NAME): the new file is then in place but
 * not known to be durable, and the failure is reported all the same.
 *
 * Threads: one lifecycle belongs to one thread at a time; it may be handed
 * to another thread between calls.
 */
#ifndef LUMV_ATOMIC_FILE_H
#define LUMV_ATOMIC_FILE_H

#include <glib.h>

#include "fs-layer.h"

/* Flush bits of the options. */
#define LUMV_AF_FLUSH_DATA 1 /* commit flushes the file's bytes before the rename */
#define LUMV_AF_FLUSH_NAME 2 /* commit flushes the folder after the rename */
#define LUMV_AF_FLUSH_ALL (LUMV_AF_FLUSH_DATA | LUMV_AF_FLUSH_NAME)

/* Where the temporary file is. */
enum {
    /* ".NAME.XXXXXX~" beside the target: unique, hidden, and a name the
     * worktree scan never indexes. */
    LUMV_AF_TEMP_HIDDEN = 0,
    /* The target's path followed by `suffix` (e.g. "~", ".shadow"): one
     * fixed name, so that a file cut short can be found and resumed. */
    LUMV_AF_TEMP_SUFFIX,
    /* "<tmp_dir>/NAME.XXXXXX": a folder of temporary files on the same file
     * system, for stores whose folders hold nothing but finished files. */
    LUMV_AF_TEMP_DIR,
};

/* Permission bits that mean "as the system makes a file" (0666 less the
 * umask): for the user's files. */
#define LUMV_AF_MODE_DEFAULT (-1)

typedef struct LumvAtomicFileOptions {
    int mode;            /* 0: owner-only (0600); LUMV_AF_MODE_DEFAULT; or the bits */
    unsigned flush;      /* LUMV_AF_FLUSH_ bits */
    int temp;            /* LUMV_AF_TEMP_ */
    const char *suffix;  /* LUMV_AF_TEMP_SUFFIX */
    const char *tmp_dir; /* LUMV_AF_TEMP_DIR */
    /* LUMV_AF_TEMP_SUFFIX: continue the temporary file that is there,
     * cut to `resume_offset` bytes, instead of starting a new one. */
    gboolean resume;
    gint64 resume_offset;
    /* A stream set on a new temporary file (a failure to set it is
     * ignored) and removed before the commit's rename: tells what a
     * temporary file left behind holds. */
    const char *stream;
    const void *stream_data;
    size_t stream_len;
} LumvAtomicFileOptions;

typedef struct LumvAtomicFile LumvAtomicFile;

/* Starts replacing `path` through `fs`; `options` may be NULL (hidden
 * temporary file, owner-only, nothing flushed). NULL (logged) when the
 * temporary file cannot be made. */
LumvAtomicFile *lumv_atomic_file_hold (LumvFs *fs, const char *path,
                                       const LumvAtomicFileOptions *options);

/* The temporary file's descriptor, for writers of their own (through the
 * same layer). */
int lumv_atomic_file_fd (LumvAtomicFile *af);

/* The temporary file's path. */
const char *lumv_atomic_file_temp_path (LumvAtomicFile *af);

/* Appends `len` bytes; 0 or -1 (the lifecycle goes on: roll back). */
int lumv_atomic_file_write (LumvAtomicFile *af, const void *data, size_t len);

/* Publishes the bytes as `path`, replacing what was there; 0 or -1. */
int lumv_atomic_file_commit (LumvAtomicFile *af);

/* Publishes the bytes as `other_path` instead, never replacing anything
 * there (EEXIST); on failure the temporary file is kept and the lifecycle
 * goes on (another name may be tried, or roll back). Once the rename is
 * done it succeeds: a failed flush of the folder is only logged. 0 or
 * -1. */
int lumv_atomic_file_commit_as (LumvAtomicFile *af, const char *other_path);

/* Closes what is open; the lifecycle goes on (commit or roll back later,
 * on any thread). Flushes the bytes first with LUMV_AF_FLUSH_DATA. 0 or
 * -1 (then roll back). */
int lumv_atomic_file_close (LumvAtomicFile *af);

void lumv_atomic_file_rollback (LumvAtomicFile *af);
void lumv_atomic_file_keep (LumvAtomicFile *af);

/* The whole lifecycle for bytes in memory. 0 or -1 (logged). */
int lumv_atomic_file_replace (LumvFs *fs, const char *path, const void *data, size_t len,
                              const LumvAtomicFileOptions *options);

#endif
