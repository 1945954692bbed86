/*
 * Server file locks: the daemon's copy of the locks that servers hold on
 * files of the synced libraries, in memory and in "filelocks.db".
 *
 * A lock belongs to one user. A file locked by another user gets the
 * read-only mark on disk (path-perm.h) for as long as the lock lasts; the
 * path status shows "locked" or "locked_by_me"; every change asks the file
 * manager to redraw the file. Locks arrive as each library's full list
 * from the periodic locked-files query (lumv_filelock_manager_update), as
 * push notifications (lock_file, unlock_file), and from the user's own
 * lock requests and the office auto-lock (mark_file_locked,
 * mark_file_unlocked).
 *
 * Paths are relative to the library's worktree, '/' separated. Paths that
 * come from a server are checked before anything is recorded or changed on
 * disk: a path that is absolute, has "." or ".." components or a name
 * Windows refuses is dropped with a warning, and the disk is reached only
 * through a walk inside the worktree that never passes a link.
 *
 * Calling sequence: lumv_filelock_manager_new (session creation),
 * lumv_filelock_manager_init (opens the database and loads it; a failure
 * leaves the manager usable with what was read), lumv_filelock_manager_start
 * (after the repository manager: marks the files locked by others). The
 * rest from any thread.
 *
 * Locks: the database mutex is taken before the table mutex where both are
 * needed. A library's list replaces the database rows in one transaction,
 * and a path has one row at most, so a restart loads exactly the state
 * last stored.
 *
 * Errors: 0 / -1; database failures are logged with the database's message.
 * Memory is changed before the database: after a failed write memory may
 * hold a lock that the file lacks until the next list from the server.
 * Lookups never fail: an unknown library or path reads as not locked.
 */
#ifndef LUMV_FILELOCK_MGR_H
#define LUMV_FILELOCK_MGR_H

#include <glib.h>

struct _LumivarSession;
struct LumvFilelockManagerPriv;

/* locked_by_me values of a lock, as the server sends them. */
#define LOCKED_BY_OTHERS 0
#define LOCKED_BY_ME 1
#define LOCKED_BY_ME_AUTO 2

/* Lock status of a path. */
#define FILE_NOT_LOCKED 0
#define FILE_LOCKED_BY_OTHERS 1
#define FILE_LOCKED_BY_ME_MANUAL 2
#define FILE_LOCKED_BY_ME_AUTO 3

typedef struct LumvFilelockManager {
    struct LumvFilelockManagerPriv *priv;
} LumvFilelockManager;

/* A new manager with empty tables; never NULL. */
LumvFilelockManager *lumv_filelock_manager_new (struct _LumivarSession *session);

/* Opens "filelocks.db" in the data folder, creates its tables and loads
 * every lock. 0, or -1 when the file cannot be opened or read. */
int lumv_filelock_manager_init (LumvFilelockManager *mgr);

/* Marks read-only every worktree file locked by another user. 0. */
int lumv_filelock_manager_start (LumvFilelockManager *mgr);

/* TRUE when `path` is locked by another user. */
gboolean lumv_filelock_manager_is_file_locked (LumvFilelockManager *mgr, const char *repo_id,
                                               const char *path);

/* TRUE when `path` is locked by this user (by hand or automatically). */
gboolean lumv_filelock_manager_is_file_locked_by_me (LumvFilelockManager *mgr, const char *repo_id,
                                                     const char *path);

/* FILE_NOT_LOCKED, FILE_LOCKED_BY_OTHERS (locked_by_me 0 or a value other
 * than 1 and 2), FILE_LOCKED_BY_ME_MANUAL (1) or FILE_LOCKED_BY_ME_AUTO (2). */
int lumv_filelock_manager_get_lock_status (LumvFilelockManager *mgr, const char *repo_id,
                                           const char *path);

/* Records `path` as locked with `locked_by_me` and redraws it. Does not
 * touch the disk. 0, or -1 when the database write fails. */
int lumv_filelock_manager_mark_file_locked (LumvFilelockManager *mgr, const char *repo_id,
                                            const char *path, int locked_by_me);

/* Forgets the lock of `path` and redraws it; nothing for a library without
 * locks. Does not touch the disk. 0 / -1. */
int lumv_filelock_manager_mark_file_unlocked (LumvFilelockManager *mgr, const char *repo_id,
                                              const char *path);

/* A lock learnt from the server: records it and, for another user's lock,
 * marks the worktree file read-only. 0 / -1. */
int lumv_filelock_manager_lock_file (LumvFilelockManager *mgr, const char *repo_id,
                                     const char *path, int locked_by_me);

/* An unlock learnt from the server: forgets the lock and removes the
 * read-only mark (also when no lock was recorded). 0 / -1. */
int lumv_filelock_manager_unlock_file (LumvFilelockManager *mgr, const char *repo_id,
                                       const char *path);

/* Replaces the library's locks by the server's list `locked_files` (path
 * text to locked_by_me as GINT_TO_POINTER; not taken), marking and
 * unmarking worktree files as locks of other users come and go. 0, or -1
 * when the library is unknown or the database write fails (the rows then
 * stay as they were). */
int lumv_filelock_manager_update (LumvFilelockManager *mgr, const char *repo_id,
                                  GHashTable *locked_files);

/* The server's time stamp of the library's last list: stored; read back,
 * -1 when never stored. */
int lumv_filelock_manager_update_timestamp (LumvFilelockManager *mgr, const char *repo_id,
                                            gint64 timestamp);
gint64 lumv_filelock_manager_get_timestamp (LumvFilelockManager *mgr, const char *repo_id);

/* Forgets the library's locks and time stamp, and removes the read-only
 * marks its locks set (while the library's worktree is still known). 0, or
 * -1 when the database write fails (nothing else changes then). */
int lumv_filelock_manager_remove (LumvFilelockManager *mgr, const char *repo_id);

/* Marks the worktree file `path` of the library read-only, resp. removes
 * the mark. Nothing for an unknown library, a missing file or a path
 * refused by the checks above. 0, or -1 when a mark could not be changed. */
int lumv_filelock_manager_lock_wt_file (LumvFilelockManager *mgr, const char *repo_id,
                                        const char *path);
int lumv_filelock_manager_unlock_wt_file (LumvFilelockManager *mgr, const char *repo_id,
                                          const char *path);

#endif
