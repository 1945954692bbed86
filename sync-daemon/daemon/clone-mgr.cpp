/*
 * Opens the clone.db database in the session's folder and creates its five tables in it; starting
 * and cancelling tasks by account do nothing. Call lumv_clone_manager_new first, then
 * lumv_clone_manager_init, which needs the open database handle.
 */
#include "clone-mgr.h"

#include "db.h"
#include "log.h"
#include "lumivar-session.h"

LumvCloneManager *lumv_clone_manager_new (struct _LumivarSession *session)
{
    // The path is freed right after opening, since only the database handle is kept.
    char *db_path = g_build_filename (session->lumv_dir, "clone.db", nullptr);
    sqlite3 *db = nullptr;
    int rc = sqlite_open_db_owner_only (db_path, &db);
    g_free (db_path);
    // On a negative result no manager is made and the caller gets nullptr.
    if (rc < 0) {
        g_critical ("[Clone mgr] Failed to open db\n");
        return nullptr;
    }

    LumvCloneManager *mgr = g_new0 (LumvCloneManager, 1);
    mgr->session = session;
    mgr->db = db;
    return mgr;
}

int lumv_clone_manager_init (LumvCloneManager *mgr)
{
    // Every statement uses IF NOT EXISTS, so running init again leaves existing tables and their
    // rows as they are.
    static const char *const statements[] = {
        "CREATE TABLE IF NOT EXISTS CloneTasks (repo_id TEXT PRIMARY KEY, repo_name TEXT, "
        "token TEXT, dest_id TEXT,worktree_parent TEXT, passwd TEXT, server_addr TEXT, "
        "server_port TEXT, email TEXT);",
        "CREATE TABLE IF NOT EXISTS CloneTasksMoreInfo (repo_id TEXT PRIMARY KEY, more_info TEXT);",
        "CREATE TABLE IF NOT EXISTS CloneEncInfo (repo_id TEXT PRIMARY KEY, enc_version INTEGER, "
        "random_key TEXT);",
        "CREATE TABLE IF NOT EXISTS CloneVersionInfo (repo_id TEXT PRIMARY KEY, "
        "repo_version INTEGER);",
        "CREATE TABLE IF NOT EXISTS CloneServerURL (repo_id TEXT PRIMARY KEY, server_url TEXT);",
    };
    g_return_val_if_fail (mgr != nullptr, -1);

    // Stops at the first failing statement and answers -1; tables created before it stay.
    for (const char *sql : statements)
        if (sqlite_query_exec (mgr->db, sql, 0) < 0)
            return -1;
    return 0;
}

// Always answers 0 without doing anything.
int lumv_clone_manager_start (LumvCloneManager *mgr)
{
    return 0;
}

// Has no effect for any server_url or email.
void lumv_clone_manager_cancel_tasks_by_account (LumvCloneManager *mgr, const char *server_url,
                                                 const char *email)
{
}
