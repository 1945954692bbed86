/*
 * Records per-file sync errors in the FileSyncError table and announces them as JSON
 * notifications. send_file_sync_error is the entry point: it finds the library name, saves the
 * row, calls the task-error hook, then checks an in-memory list keyed by library and path. A
 * notification goes out only for a new (library, path) pair or a changed error code. Listing pages
 * through the rows newest first, and deletion removes one row by id.
 */
#include "file-sync-error.h"

#include "db.h"
#include "log.h"
#include "lumivar-file-sync-error.h"
#include "lumivar-session.h"
#include "mq-mgr.h"
#include "repo-internal.h"
#include "utils.h"

#include <jansson.h>
#include <string.h>
#include <time.h>

namespace {

/* A JSON string of `text`, with bytes that are not UTF-8 turned into '?'. */
json_t *json_text (const char *text)
{
    // A null text becomes an empty JSON string rather than a missing value.
    if (!text)
        text = "";
    json_t *value = json_string (text);
    // json_string gives NULL for text that is not valid UTF-8; a repaired copy is encoded instead,
    // and the caller's text is left untouched.
    if (value)
        return value;
    char *copy = g_strdup (text);
    replace_invalid_utf8 (copy, strlen (copy));
    value = json_string (copy);
    g_free (copy);
    return value;
}

// Row callback: fills one error object from the six columns in SELECT order and prepends it;
// returning TRUE keeps the iteration going.
gboolean collect_error (sqlite3_stmt *stmt, void *data)
{
    auto *list = static_cast<GList **> (data);
    LumivarFileSyncError *error = lumivar_file_sync_error_new ();
    lumivar_file_sync_error_set_id (error, sqlite3_column_int (stmt, 0));
    lumivar_file_sync_error_set_repo_id (
        error, reinterpret_cast<const char *> (sqlite3_column_text (stmt, 1)));
    lumivar_file_sync_error_set_repo_name (
        error, reinterpret_cast<const char *> (sqlite3_column_text (stmt, 2)));
    lumivar_file_sync_error_set_path (
        error, reinterpret_cast<const char *> (sqlite3_column_text (stmt, 3)));
    lumivar_file_sync_error_set_err_id (error, sqlite3_column_int (stmt, 4));
    lumivar_file_sync_error_set_timestamp (error, sqlite3_column_int64 (stmt, 5));
    *list = g_list_prepend (*list, error);
    return TRUE;
}

} // namespace

int save_file_sync_error (const char *repo_id, const char *repo_name, const char *path, int err_id)
{
    g_return_val_if_fail (lumv != nullptr && lumv->repo_mgr != nullptr && repo_id != nullptr, -1);

    LumvRepoManager *mgr = lumv->repo_mgr;
    // Without a database nothing is saved and -1 is returned.
    if (!mgr->db)
        return -1;
    gint64 now = (gint64)time (nullptr);
    int ret;

    /* Delete and insert as one unit, so that a (library, path) never has
     * two rows. */
    g_mutex_lock (&mgr->db_lock);
    // SQL "path=?" never matches NULL, so a library-wide error (null path) needs its own IS NULL
    // delete to replace the earlier row.
    if (path) {
        ret = sqlite_query_exec (mgr->db, "DELETE FROM FileSyncError WHERE repo_id=? AND path=?", 2,
                                 "string", repo_id, "string", path);
        // The insert runs only after a successful delete; ret holds the first failing step's
        // result.
        if (ret == 0)
            ret = sqlite_query_exec (mgr->db,
                                     "INSERT INTO FileSyncError (repo_id, repo_name, path, err_id, "
                                     "timestamp) VALUES (?, ?, ?, ?, ?)",
                                     5, "string", repo_id, "string", repo_name, "string", path,
                                     "int", err_id, "int64", now);
    } else {
        ret = sqlite_query_exec (mgr->db,
                                 "DELETE FROM FileSyncError WHERE repo_id=? AND path IS NULL", 1,
                                 "string", repo_id);
        if (ret == 0)
            ret = sqlite_query_exec (
                mgr->db,
                "INSERT INTO FileSyncError (repo_id, repo_name, err_id, timestamp) "
                "VALUES (?, ?, ?, ?)",
                4, "string", repo_id, "string", repo_name, "int", err_id, "int64", now);
    }
    g_mutex_unlock (&mgr->db_lock);
    return ret;
}

void notify_file_sync_error (const char *repo_id, const char *repo_name, const char *path,
                             int err_id)
{
    g_return_if_fail (lumv != nullptr && lumv->mq_mgr != nullptr && repo_id != nullptr);

    json_t *object = json_object ();
    json_object_set_new (object, "repo_id", json_text (repo_id));
    json_object_set_new (object, "repo_name", json_text (repo_name));
    // A null path leaves the "path" key out of the notification.
    if (path)
        json_object_set_new (object, "path", json_text (path));
    json_object_set_new (object, "err_id", json_integer (err_id));
    /* Neither compact nor indented: one line with ", " and ": ". */
    char *content = json_dumps (object, JSON_PRESERVE_ORDER);
    json_decref (object);
    // When serialisation fails, nothing is published.
    if (!content)
        return;
    lumv_mq_manager_publish_notification (lumv->mq_mgr, LUMV_NOTIF_SYNC_ERROR, content);
    free (content);
}

void send_file_sync_error (const char *repo_id, const char *repo_name, const char *path, int err_id)
{
    g_return_if_fail (lumv != nullptr && lumv->repo_mgr != nullptr && repo_id != nullptr);

    LumvRepoManager *mgr = lumv->repo_mgr;
    // g_strdup of NULL gives NULL, so a missing name falls back to the stored library's name; for
    // an unknown library nothing is saved, hooked or notified.
    char *name = g_strdup (repo_name);
    if (!name) {
        LumvRepo *repo = lumv_repo_manager_get_repo (mgr, repo_id);
        if (!repo)
            return;
        name = g_strdup (lumv_repo_get_text (&repo->name));
        lumv_repo_unref (repo);
    }

    // The save result is not checked, so the list update and notification still happen when the
    // database write fails.
    save_file_sync_error (repo_id, name, path, err_id);
    if (mgr->hooks.set_task_error)
        mgr->hooks.set_task_error (repo_id, err_id);

    gint64 now = (gint64)time (nullptr);
    g_mutex_lock (&mgr->sync_errors_lock);
    SyncErrorInfo *found = nullptr;
    for (GList *ptr = mgr->sync_errors; ptr; ptr = ptr->next) {
        SyncErrorInfo *info = static_cast<SyncErrorInfo *> (ptr->data);
        // g_strcmp0 lets two null paths match each other.
        if (strcmp (info->repo_id, repo_id) == 0 && g_strcmp0 (info->path, path) == 0) {
            found = info;
            break;
        }
    }
    // Example: error 5 on "a/b" twice sends one notification and refreshes the timestamp; error 7
    // on the same path then sends a second.
    if (found) {
        if (found->err_id != err_id) {
            found->err_id = err_id;
            notify_file_sync_error (repo_id, name, path, err_id);
        }
        found->timestamp = now;
    } else {
        SyncErrorInfo *info = g_new0 (SyncErrorInfo, 1);
        info->repo_id = g_strdup (repo_id);
        info->repo_name = g_strdup (name);
        info->path = g_strdup (path);
        info->err_id = err_id;
        info->timestamp = now;
        mgr->sync_errors = g_list_prepend (mgr->sync_errors, info);
        notify_file_sync_error (repo_id, name, path, err_id);
    }
    g_mutex_unlock (&mgr->sync_errors_lock);
    g_free (name);
}

GList *lumv_repo_manager_get_file_sync_errors (LumvRepoManager *mgr, int offset, int limit)
{
    g_return_val_if_fail (mgr != nullptr, nullptr);
    if (!mgr->db)
        return nullptr;

    GList *list = nullptr;
    g_mutex_lock (&mgr->db_lock);
    // Bind order is limit then offset: offset 20 with limit 10 returns the 21st to 30th newest
    // rows.
    int rows =
        sqlite_query_foreach_row (mgr->db,
                                  "SELECT id, repo_id, repo_name, path, err_id, timestamp FROM "
                                  "FileSyncError ORDER BY id DESC LIMIT ? OFFSET ?",
                                  collect_error, &list, 2, "int", limit, "int", offset);
    g_mutex_unlock (&mgr->db_lock);
    // On a query failure, the objects already collected are released and NULL is returned, the
    // same result as an empty table.
    if (rows < 0) {
        g_list_free_full (list, g_object_unref);
        return nullptr;
    }
    // collect_error prepends, so reversing restores the newest-first order of the query.
    return g_list_reverse (list);
}

int lumv_repo_manager_del_file_sync_error (LumvRepoManager *mgr, int id)
{
    g_return_val_if_fail (mgr != nullptr, -1);

    return repo_db_exec (mgr, "DELETE FROM FileSyncError WHERE id=?", 1, "int", id);
}
