/*
 * File sync errors: a failure of syncing one path of a library, or the
 * library as a whole, recorded for the client.
 *
 * Each report rewrites the row of its (library, path) in repo.db's table
 * FileSyncError, so a repeated error moves to the top of the list with a
 * new row id and time; the client lists and deletes the rows over RPC.
 * The client is also told at once through a "sync.error" notification,
 * but only once per (library, path, error id) in the life of the process:
 * a repeated identical report refreshes the row only, a new error id for
 * the same path notifies again. The notification content is one line of
 * JSON: {"repo_id": ..., "repo_name": ..., "path": ..., "err_id": N},
 * without "path" for an error of the whole library.
 *
 * Calling sequence: any thread calls send_file_sync_error once the
 * session's repository manager is initialised; RPC threads list and
 * delete.
 *
 * Errors: statement failures are logged by the SQLite helpers and not
 * reported to reporters.
 */
#ifndef LUMV_FILE_SYNC_ERROR_H
#define LUMV_FILE_SYNC_ERROR_H

#include <glib.h>

#include "repo-mgr.h"

/* The notification type of a file sync error. */
#define LUMV_NOTIF_SYNC_ERROR "sync.error"

/* An error already reported in this run (the manager's sync_errors). */
typedef struct SyncErrorInfo {
    char *repo_id;
    char *repo_name;
    char *path; /* NULL for an error of the whole library */
    int err_id;
    gint64 timestamp;
} SyncErrorInfo;

/* Records, de-duplicates and notifies an error of `path` (NULL: the whole
 * library). Without `repo_name` the library's record gives it; without a
 * record nothing happens. */
void send_file_sync_error (const char *repo_id, const char *repo_name, const char *path,
                           int err_id);

/* Replaces the row of (repo_id, path) by a new one stamped now. 0 or -1. */
int save_file_sync_error (const char *repo_id, const char *repo_name, const char *path, int err_id);

/* Publishes the "sync.error" notification. */
void notify_file_sync_error (const char *repo_id, const char *repo_name, const char *path,
                             int err_id);

/* The stored errors, newest first, skipping `offset` rows and returning at
 * most `limit` (negative: no limit): new LumivarFileSyncError objects
 * (g_object_unref each). */
GList *lumv_repo_manager_get_file_sync_errors (LumvRepoManager *mgr, int offset, int limit);

/* Deletes the row `id`; the statement's result, 0 or -1. */
int lumv_repo_manager_del_file_sync_error (LumvRepoManager *mgr, int id);

#endif
