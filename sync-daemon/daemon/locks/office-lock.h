/*
 * Files that a local program holds open: the records of checkout work that
 * waits for such files, and the automatic server lock of office documents.
 *
 * Locked-file records. When the checkout cannot update or delete a
 * worktree file because a program holds it, it records the pending
 * operation in the table LockedFiles of repo.db ("update" with the id of
 * the file version to write, or "delete") with the file's modification
 * time, and moves on; the sync manager applies the record once the file is
 * free. A LockedFileSet holds one library's records for one checkout,
 * commit or release check, and is used by one thread at a time; its writes
 * go to repo.db under the repository manager's db_lock.
 *
 * Office auto-lock. An office program that opens "Report.docx" leaves the
 * lock file "~$Report.docx" beside it (for long names, "~$" replaces the
 * first two characters: "~$port.docx"); office suites on Linux leave
 * ".~lock.Report.odt#" beside "Report.odt", which counts the same. When
 * the worktree scan sees such a
 * lock file appear on a professional-edition server's library it queues a
 * lock job (lumv_office_lock_queue_event); when it disappears, an unlock
 * job. The office thread (lock_office_file_thread, started at start-up)
 * takes the jobs one by one and asks the server to
 * lock the document for this user, or to unlock it, recording the result
 * in the file-lock manager as an automatic lock of this user. A document
 * locked by another user, or locked by this user by hand, is never locked
 * or unlocked automatically.
 *
 * The server calls go through a table of operations (LumvOfficeLockServerOps)
 * so that tests can record them; start-up installs the sync protocol's
 * lock and unlock requests (http-queries.h) to the library's effective
 * host.
 *
 * Errors: 0 / -1 with the database's message logged; the office thread logs
 * failed server calls and drops the job, so that a later lock-file event
 * tries again.
 */
#ifndef LUMV_OFFICE_LOCK_H
#define LUMV_OFFICE_LOCK_H

#include <glib.h>

struct LumvRepoManager;

/* One pending operation on a file held by a program. */
typedef struct LockedFile {
    char *operation;  /* "update" or "delete"; owned */
    gint64 old_mtime; /* mtime in the index when deferred */
    char file_id[41]; /* the version to check out; empty for "delete" */
} LockedFile;

/* The records of one library. */
typedef struct LockedFileSet {
    struct LumvRepoManager *mgr;
    char repo_id[37];
    /* path text to LockedFile; keys and records owned. */
    GHashTable *locked_files;
} LockedFileSet;

/* The library's records, loaded from repo.db. Never NULL (empty when the
 * rows cannot be read). */
LockedFileSet *lumv_locked_file_set_new (struct LumvRepoManager *mgr, const char *repo_id);
void lumv_locked_file_set_free (LockedFileSet *fset);

/* TRUE when repo.db holds a record of the library (FALSE also when it
 * cannot be read): one indexed row lookup, cheap enough for the scheduling
 * pass. */
gboolean lumv_locked_files_exist (struct LumvRepoManager *mgr, const char *repo_id);

/* The record of `path`, or NULL; owned by the set. */
LockedFile *lumv_locked_file_set_lookup (LockedFileSet *fset, const char *path);

/* Adds a record, or changes the operation (and, when `file_id` is given,
 * the file id) of an existing one; an existing record keeps its first
 * old_mtime. 0 / -1. */
int lumv_locked_file_set_add_update (LockedFileSet *fset, const char *path, const char *operation,
                                     gint64 old_mtime, const char *file_id);

/* Removes the record of `path` from repo.db and, unless `keep_in_memory`
 * (for callers walking the table), from the set. 0 for a path without
 * record. 0 / -1. */
int lumv_locked_file_set_remove (LockedFileSet *fset, const char *path, gboolean keep_in_memory);

/* One job of the office thread. */
typedef struct OfficeLockJob {
    char repo_id[37];
    char *path; /* the document, relative to the worktree; owned */
    int lock;   /* 1 lock, 0 unlock */
} OfficeLockJob;

/* Server requests of the office thread; 0 on success, -1 on failure. */
typedef struct LumvOfficeLockServerOps {
    /* Locks `path` of library `repo_id` on the server at `host` for the
     * owner of `token`. */
    int (*lock_file) (const char *host, gboolean fileserver_direct, const char *token,
                      const char *repo_id, const char *path);
    /* Unlocks it. */
    int (*unlock_file) (const char *host, gboolean fileserver_direct, const char *token,
                        const char *repo_id, const char *path);
} LumvOfficeLockServerOps;

/* Replaces the server requests (NULL: none, every request fails). Start-up
 * installs the HTTP client's; `ops` must outlive its use. */
void lumv_office_lock_set_server_ops (const LumvOfficeLockServerOps *ops);

/* TRUE when the base name `name` is an office lock file's: "~$" and
 * more, or ".~lock." NAME "#". */
gboolean office_lock_file_name (const char *name);

/* The document that the office lock file `path` (relative to `worktree`)
 * belongs to: for ".~lock.NAME#", NAME when that file exists; for "~$",
 * the name without "~$" when that file exists, else the file in the same
 * folder whose name without its first two characters equals the lock
 * file's name without "~$". New text relative to the worktree, or NULL
 * when `path` is no lock file or no document is found. */
char *office_lock_file_target (const char *worktree, const char *path);

/* For a change of the file `path` of library `repo_id`: when it is an
 * office lock file whose document is found and the library's server is a
 * professional edition, queues a lock job (`created`) or an unlock job.
 * TRUE when a job was queued. */
gboolean lumv_office_lock_queue_event (struct LumvRepoManager *mgr, const char *repo_id,
                                       const char *path, gboolean created);

/* Carries one job out (the office thread's step) and frees it. */
void lumv_office_lock_handle_job (OfficeLockJob *job);

/* The office thread: takes jobs from `queue` (the repository manager's
 * lock_office_queue) and handles them, for the life of the process. */
void *lock_office_file_thread (void *queue);

#endif
