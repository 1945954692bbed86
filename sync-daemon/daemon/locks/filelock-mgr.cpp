// Server file locks in memory and in filelocks.db, and the read-only marks
// of files locked by other users.
#include "filelock-mgr.h"

#include "db.h"
#include "lumivar-session.h"
#include "path-perm.h"
#include "path-utils.h"
#include "repo-mgr.h"
#include "sync-status.h"

#include <errno.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

/* Ordered with std::less<> so that a lookup by `const char *` (one per
 * file of every scan) builds no string. */
typedef std::map<std::string, int, std::less<>> PathLocks;

// Run once each when the database is first opened. ServerLockedFiles has no key on (repo_id,
// path), so nothing in the table stops two rows for one path; the timestamp table is keyed by
// repo_id, so REPLACE INTO keeps one row per library.
const char *const kCreateStatements[] = {
    "CREATE TABLE IF NOT EXISTS ServerLockedFiles (repo_id TEXT, path TEXT, locked_by_me INTEGER);",
    "CREATE INDEX IF NOT EXISTS server_locked_files_repo_id_idx ON ServerLockedFiles (repo_id);",
    ("CREATE TABLE IF NOT EXISTS ServerLockedFilesTimestamp (repo_id TEXT, timestamp INTEGER, "
     "PRIMARY KEY (repo_id));"),
};

} // namespace

// In-memory copy of ServerLockedFiles, keyed first by library id and then by path. Writers change
// `locks` under hash_lock first and write the rows afterwards, so readers see a new lock before it
// is stored.
struct LumvFilelockManagerPriv {
    /* Library id to its locks (path to locked_by_me). */
    std::map<std::string, PathLocks, std::less<>> locks;
    /* Guards `locks`. */
    std::mutex hash_lock;
    // Stays null until init opens filelocks.db; every database step checks for null and fails with
    // -1 instead.
    sqlite3 *db = nullptr;
    /* Guards every statement on db; taken before hash_lock. */
    std::mutex db_lock;
};

namespace {

// Always answers -1, so a failing step can end with `return rollback (db);`. The ROLLBACK's own
// result is ignored.
int rollback (sqlite3 *db)
{
    sqlite_query_exec (db, "ROLLBACK TRANSACTION;", 0);
    return -1;
}

/* A path from a server that may name a file of a worktree. */
bool server_path_ok (const char *path, const char *repo_id)
{
    // Rejects null, empty and absolute paths, and any path check_windows_invalid_path flags. The
    // warning prints "(null)" for a null path and only the first 8 characters of the library id.
    if (!path || !*path || path[0] == '/' || check_windows_invalid_path (path, nullptr)) {
        g_warning ("Invalid locked file path %s for %.8s, ignored.\n", path ? path : "(null)",
                   repo_id);
        return false;
    }
    return true;
}

/* The library's worktree, or "" when the library or its worktree is
 * unknown. With `include_pending`, a library marked deleted counts too (its
 * locks are removed while it is being removed). */
std::string repo_worktree (LumvFilelockManager *mgr, const char *repo_id, bool include_pending)
{
    // Reads the repo table under repos_lock as a reader and returns a copy, so the text stays
    // valid after the lock is dropped. A missing session or repo manager gives "", which
    // wt_file_mark and the refresh helpers treat as nothing to do.
    LumvRepoManager *repo_mgr = lumv ? lumv->repo_mgr : nullptr;
    if (!repo_mgr)
        return std::string ();
    std::string worktree;
    g_rw_lock_reader_lock (&repo_mgr->repos_lock);
    LumvRepo *repo = static_cast<LumvRepo *> (g_hash_table_lookup (repo_mgr->repos, repo_id));
    if (repo && (include_pending || !lumv_repo_is_delete_pending (repo))) {
        const char *wt = lumv_repo_get_text (&repo->worktree);
        if (wt)
            worktree = wt;
    }
    g_rw_lock_reader_unlock (&repo_mgr->repos_lock);
    return worktree;
}

// False when the session or its repo manager is missing, as well as for an unknown library.
bool repo_known (LumvFilelockManager *mgr, const char *repo_id)
{
    return lumv && lumv->repo_mgr && lumv_repo_manager_repo_exists (lumv->repo_mgr, repo_id);
}

// Refreshes the status of worktree + "/" + path at once. It does nothing for an unknown or
// delete-pending library, or when there is no sync manager.
void refresh_now (LumvFilelockManager *mgr, const char *repo_id, const char *path)
{
    std::string worktree = repo_worktree (mgr, repo_id, false);
    if (worktree.empty () || !lumv->sync_mgr)
        return;
    lumv_path_status_refresh (lumv->path_status, (worktree + "/" + path).c_str ());
}

// Only queues the refresh with lumv_path_status_add_refresh. update calls it for each changed path
// while it holds hash_lock.
void refresh_later (LumvFilelockManager *mgr, const std::string &worktree, const std::string &path)
{
    if (!worktree.empty () && lumv->sync_mgr)
        lumv_path_status_add_refresh (lumv->path_status, (worktree + "/" + path).c_str ());
}

// Sets or clears the read-only permission of one file under the worktree. It answers 0 without
// touching anything when the worktree is "" or the path is rejected. Any other failure keeps the
// negative result of the permission call.
int wt_file_mark (const std::string &worktree, const char *repo_id, const char *path,
                  bool read_only)
{
    if (worktree.empty () || !server_path_ok (path, repo_id))
        return 0;
    int ret = read_only ? lumv_set_path_permission_beneath (worktree.c_str (), path,
                                                            LUMV_PATH_PERM_RO, FALSE)
                        : lumv_unset_path_permission_beneath (worktree.c_str (), path, FALSE);
    /* A missing file has nothing to mark. */
    if (ret < 0 && errno == ENOENT)
        return 0;
    return ret;
}

// Row callback of sqlite_query_foreach_row. A row with a null repo_id or path is skipped, and
// answering TRUE lets the scan go on to the next row.
gboolean load_row (sqlite3_stmt *stmt, void *data)
{
    LumvFilelockManagerPriv *priv = static_cast<LumvFilelockManagerPriv *> (data);
    const char *repo_id = reinterpret_cast<const char *> (sqlite3_column_text (stmt, 0));
    const char *path = reinterpret_cast<const char *> (sqlite3_column_text (stmt, 1));
    if (repo_id && path)
        priv->locks[repo_id][path] = sqlite3_column_int (stmt, 2);
    return TRUE;
}

/* Replaces the row of one path. Under db_lock. */
int store_lock (sqlite3 *db, const char *repo_id, const char *path, int locked_by_me)
{
    // Delete and insert run in one transaction, so the path ends with exactly the one row written
    // here. If any step fails, the whole transaction is rolled back.
    if (sqlite_begin_transaction (db) < 0)
        return -1;
    if (sqlite_query_exec (db, "DELETE FROM ServerLockedFiles WHERE repo_id = ? AND path = ?", 2,
                           "string", repo_id, "string", path) < 0 ||
        sqlite_query_exec (
            db, "INSERT INTO ServerLockedFiles (repo_id, path, locked_by_me) VALUES (?, ?, ?)", 3,
            "string", repo_id, "string", path, "int", locked_by_me) < 0 ||
        sqlite_end_transaction (db) < 0)
        return rollback (db);
    return 0;
}

// LOCKED_BY_ME and LOCKED_BY_ME_AUTO map to their own statuses. Every other stored value,
// LOCKED_BY_OTHERS included, reports FILE_LOCKED_BY_OTHERS.
int lock_status_of (int locked_by_me)
{
    switch (locked_by_me) {
    case LOCKED_BY_ME:
        return FILE_LOCKED_BY_ME_MANUAL;
    case LOCKED_BY_ME_AUTO:
        return FILE_LOCKED_BY_ME_AUTO;
    default:
        return FILE_LOCKED_BY_OTHERS;
    }
}

} // namespace

// priv is made with new because it holds std containers and mutexes. The database stays closed
// until lumv_filelock_manager_init.
LumvFilelockManager *lumv_filelock_manager_new (struct _LumivarSession *session)
{
    LumvFilelockManager *mgr = g_new0 (LumvFilelockManager, 1);
    mgr->priv = new LumvFilelockManagerPriv;
    return mgr;
}

// Opens the database only when it is not open yet, and ignores the results of the create
// statements. It then loads every row into memory: a loaded entry is added or overwrites one with
// the same path, and entries already in memory are not cleared.
int lumv_filelock_manager_init (LumvFilelockManager *mgr)
{
    g_return_val_if_fail (mgr != nullptr && lumv != nullptr, -1);
    LumvFilelockManagerPriv *priv = mgr->priv;

    // db_lock is held through the whole load and hash_lock is taken after it, in the order the
    // struct requires.
    std::lock_guard<std::mutex> db_guard (priv->db_lock);
    if (!priv->db) {
        char *path = g_build_filename (lumv->lumv_dir, "filelocks.db", nullptr);
        int ret = sqlite_open_db (path, &priv->db);
        g_free (path);
        if (ret < 0)
            return -1;
        for (const char *sql : kCreateStatements)
            sqlite_query_exec (priv->db, sql, 0);
    }

    std::lock_guard<std::mutex> guard (priv->hash_lock);
    /* Rows in insertion order: should a path have several, the last wins. */
    int rows = sqlite_query_foreach_row (
        priv->db, "SELECT repo_id, path, locked_by_me FROM ServerLockedFiles ORDER BY rowid",
        load_row, priv, 0);
    return rows < 0 ? -1 : 0;
}

// Re-applies the read-only marks of files locked by others, for instance after a restart, and
// ignores their results. hash_lock is held while each library's worktree is read under repos_lock.
int lumv_filelock_manager_start (LumvFilelockManager *mgr)
{
    g_return_val_if_fail (mgr != nullptr, -1);
    LumvFilelockManagerPriv *priv = mgr->priv;

    std::lock_guard<std::mutex> guard (priv->hash_lock);
    for (const auto &lib : priv->locks) {
        std::string worktree = repo_worktree (mgr, lib.first.c_str (), false);
        for (const auto &lock : lib.second)
            if (lock.second == LOCKED_BY_OTHERS)
                wt_file_mark (worktree, lib.first.c_str (), lock.first.c_str (), true);
    }
    return 0;
}

// Bad arguments, an unknown library and an unknown path all answer FILE_NOT_LOCKED.
int lumv_filelock_manager_get_lock_status (LumvFilelockManager *mgr, const char *repo_id,
                                           const char *path)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr && path != nullptr, FILE_NOT_LOCKED);
    LumvFilelockManagerPriv *priv = mgr->priv;

    std::lock_guard<std::mutex> guard (priv->hash_lock);
    auto lib = priv->locks.find (repo_id);
    if (lib == priv->locks.end ())
        return FILE_NOT_LOCKED;
    auto lock = lib->second.find (path);
    if (lock == lib->second.end ())
        return FILE_NOT_LOCKED;
    return lock_status_of (lock->second);
}

// Only LOCKED_BY_OTHERS counts; the caller's own locks answer FALSE.
gboolean lumv_filelock_manager_is_file_locked (LumvFilelockManager *mgr, const char *repo_id,
                                               const char *path)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr && path != nullptr, FALSE);
    LumvFilelockManagerPriv *priv = mgr->priv;

    std::lock_guard<std::mutex> guard (priv->hash_lock);
    auto lib = priv->locks.find (repo_id);
    if (lib == priv->locks.end ())
        return FALSE;
    auto lock = lib->second.find (path);
    return lock != lib->second.end () && lock->second == LOCKED_BY_OTHERS;
}

// Any positive stored value counts as locked by me.
gboolean lumv_filelock_manager_is_file_locked_by_me (LumvFilelockManager *mgr, const char *repo_id,
                                                     const char *path)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr && path != nullptr, FALSE);
    LumvFilelockManagerPriv *priv = mgr->priv;

    std::lock_guard<std::mutex> guard (priv->hash_lock);
    auto lib = priv->locks.find (repo_id);
    if (lib == priv->locks.end ())
        return FALSE;
    auto lock = lib->second.find (path);
    return lock != lib->second.end () && lock->second > 0;
}

// Stores any locked_by_me value without checking the path and leaves the worktree permission
// alone; lock_file does both. Memory is updated and the path refreshed before the row is written.
// If the write fails, memory keeps the new value and -1 is returned.
int lumv_filelock_manager_mark_file_locked (LumvFilelockManager *mgr, const char *repo_id,
                                            const char *path, int locked_by_me)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr && path != nullptr, -1);
    LumvFilelockManagerPriv *priv = mgr->priv;

    {
        std::lock_guard<std::mutex> guard (priv->hash_lock);
        priv->locks[repo_id][path] = locked_by_me;
    }
    refresh_now (mgr, repo_id, path);

    std::lock_guard<std::mutex> db_guard (priv->db_lock);
    if (!priv->db || store_lock (priv->db, repo_id, path, locked_by_me) < 0) {
        g_warning ("Failed to update server locked files for %.8s: %s.\n", repo_id,
                   priv->db ? sqlite3_errmsg (priv->db) : "no database");
        return -1;
    }
    return 0;
}

/* Forgets the lock; 1 when the library had no locks at all, 0 when done,
 * -1 when the database write failed. */
static int forget_lock (LumvFilelockManager *mgr, const char *repo_id, const char *path)
{
    // Mirrors mark_file_locked: memory first, then the refresh, then the row.
    LumvFilelockManagerPriv *priv = mgr->priv;
    {
        std::lock_guard<std::mutex> guard (priv->hash_lock);
        // An unknown library answers 1 with no refresh and no database work. A known library whose
        // path is absent still goes through the refresh and the DELETE.
        auto lib = priv->locks.find (repo_id);
        if (lib == priv->locks.end ())
            return 1;
        lib->second.erase (path);
    }
    refresh_now (mgr, repo_id, path);

    std::lock_guard<std::mutex> db_guard (priv->db_lock);
    if (!priv->db ||
        sqlite_query_exec (priv->db, "DELETE FROM ServerLockedFiles WHERE repo_id = ? AND path = ?",
                           2, "string", repo_id, "string", path) < 0) {
        g_warning ("Failed to remove locked file %s from %.8s: %s.\n", path, repo_id,
                   priv->db ? sqlite3_errmsg (priv->db) : "no database");
        return -1;
    }
    return 0;
}

// Maps 1 (library had no locks) to success. The file's read-only mark is left as it is.
int lumv_filelock_manager_mark_file_unlocked (LumvFilelockManager *mgr, const char *repo_id,
                                              const char *path)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr && path != nullptr, -1);
    return forget_lock (mgr, repo_id, path) < 0 ? -1 : 0;
}

// Checks the path before anything is stored. Only a lock by others makes the worktree file
// read-only, and the result of that mark is not checked.
int lumv_filelock_manager_lock_file (LumvFilelockManager *mgr, const char *repo_id,
                                     const char *path, int locked_by_me)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr && path != nullptr, -1);
    if (!server_path_ok (path, repo_id))
        return -1;
    if (lumv_filelock_manager_mark_file_locked (mgr, repo_id, path, locked_by_me) < 0)
        return -1;
    if (locked_by_me == LOCKED_BY_OTHERS)
        lumv_filelock_manager_lock_wt_file (mgr, repo_id, path);
    return 0;
}

// Clears the file's read-only mark even when the library had no locks in memory.
int lumv_filelock_manager_unlock_file (LumvFilelockManager *mgr, const char *repo_id,
                                       const char *path)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr && path != nullptr, -1);
    if (!server_path_ok (path, repo_id))
        return -1;
    if (forget_lock (mgr, repo_id, path) < 0)
        return -1;
    lumv_filelock_manager_unlock_wt_file (mgr, repo_id, path);
    return 0;
}

// Replaces the library's locks with the server's list in three phases. It filters the incoming
// paths, reconciles memory and worktree marks under hash_lock, then rewrites the library's rows
// from a snapshot of memory. Example: held {a: OTHERS, b: ME}, incoming {a: ME, c: OTHERS}. Then a
// becomes ME and loses its mark, b is erased and unmarked, and c is added and marked read-only.
int lumv_filelock_manager_update (LumvFilelockManager *mgr, const char *repo_id,
                                  GHashTable *locked_files)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr && locked_files != nullptr, -1);
    LumvFilelockManagerPriv *priv = mgr->priv;

    /* The server's list, without paths that name no worktree file. */
    PathLocks incoming;
    GHashTableIter iter;
    gpointer key, value;
    g_hash_table_iter_init (&iter, locked_files);
    while (g_hash_table_iter_next (&iter, &key, &value)) {
        const char *path = static_cast<const char *> (key);
        if (server_path_ok (path, repo_id))
            incoming[path] = GPOINTER_TO_INT (value);
    }

    PathLocks stored;
    {
        std::lock_guard<std::mutex> guard (priv->hash_lock);
        auto lib = priv->locks.find (repo_id);
        // A library with no entry and an empty list needs nothing, so it returns 0 before any
        // database work.
        if (lib == priv->locks.end ()) {
            if (incoming.empty ())
                return 0;
            lib = priv->locks.emplace (repo_id, PathLocks ()).first;
        }
        if (!repo_known (mgr, repo_id)) {
            g_warning ("Failed to find repo %s\n", repo_id);
            return -1;
        }
        std::string worktree = repo_worktree (mgr, repo_id, false);
        PathLocks &held = lib->second;

        // Paths the server no longer lists are unmarked, queued for refresh and erased. For listed
        // paths, only a change to or from LOCKED_BY_OTHERS updates the value and the read-only
        // mark.
        for (auto it = held.begin (); it != held.end ();) {
            auto in = incoming.find (it->first);
            if (in == incoming.end ()) {
                wt_file_mark (worktree, repo_id, it->first.c_str (), false);
                refresh_later (mgr, worktree, it->first);
                it = held.erase (it);
                continue;
            }
            if (it->second != LOCKED_BY_OTHERS && in->second == LOCKED_BY_OTHERS) {
                it->second = LOCKED_BY_OTHERS;
                wt_file_mark (worktree, repo_id, it->first.c_str (), true);
                refresh_later (mgr, worktree, it->first);
            } else if (it->second == LOCKED_BY_OTHERS && in->second != LOCKED_BY_OTHERS) {
                it->second = in->second;
                wt_file_mark (worktree, repo_id, it->first.c_str (), false);
                refresh_later (mgr, worktree, it->first);
            }
            ++it;
        }
        // Paths new to memory are stored with the server's value and always refreshed. Only locks
        // by others are marked read-only.
        for (const auto &in : incoming) {
            if (held.count (in.first))
                continue;
            held[in.first] = in.second;
            refresh_later (mgr, worktree, in.first);
            if (in.second == LOCKED_BY_OTHERS)
                wt_file_mark (worktree, repo_id, in.first.c_str (), true);
        }
    }

    /* The rows are replaced whole or not at all, so that a restart loads
     * what memory held after the last successful update. */
    std::lock_guard<std::mutex> db_guard (priv->db_lock);
    {
        // The snapshot is taken after db_lock is held. Concurrent updates therefore write in
        // db_lock order, each writing what memory holds at that moment.
        std::lock_guard<std::mutex> guard (priv->hash_lock);
        auto lib = priv->locks.find (repo_id);
        if (lib != priv->locks.end ())
            stored = lib->second;
    }
    // With no database this answers -1, but the memory and worktree changes above stay.
    if (!priv->db || sqlite_begin_transaction (priv->db) < 0)
        return -1;
    if (sqlite_query_exec (priv->db, "DELETE FROM ServerLockedFiles WHERE repo_id = ?", 1, "string",
                           repo_id) < 0) {
        g_warning ("Failed to remove server locked files for %.8s: %s.\n", repo_id,
                   sqlite3_errmsg (priv->db));
        return rollback (priv->db);
    }
    // An empty snapshot leaves the library with no rows after the DELETE.
    if (!stored.empty ()) {
        sqlite3_stmt *stmt = sqlite_prepare_statement (
            priv->db,
            "INSERT INTO ServerLockedFiles (repo_id, path, locked_by_me) VALUES (?, ?, ?)");
        if (!stmt)
            return rollback (priv->db);
        // One prepared INSERT serves every path; reset and clear_bindings make it ready for the
        // next row. On failure the statement is finalized before the rollback.
        for (const auto &lock : stored) {
            if (sqlite_bind_parameters (priv->db, stmt, 3, "string", repo_id, "string", lock.first,
                                        "int", lock.second) < 0 ||
                sqlite3_step (stmt) != SQLITE_DONE) {
                g_warning ("Failed to insert server file lock for %.8s: %s.\n", repo_id,
                           sqlite3_errmsg (priv->db));
                sqlite3_finalize (stmt);
                return rollback (priv->db);
            }
            sqlite3_reset (stmt);
            sqlite3_clear_bindings (stmt);
        }
        sqlite3_finalize (stmt);
    }
    if (sqlite_end_transaction (priv->db) < 0)
        return rollback (priv->db);
    return 0;
}

// Answers the result of sqlite_query_exec, or -1 when the database is not open.
int lumv_filelock_manager_update_timestamp (LumvFilelockManager *mgr, const char *repo_id,
                                            gint64 timestamp)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr, -1);
    LumvFilelockManagerPriv *priv = mgr->priv;

    std::lock_guard<std::mutex> db_guard (priv->db_lock);
    if (!priv->db)
        return -1;
    return sqlite_query_exec (priv->db, "REPLACE INTO ServerLockedFilesTimestamp VALUES (?, ?)", 2,
                              "string", repo_id, "int64", timestamp);
}

// Answers -1 when the database is not open, the library has no row, or preparing, binding or
// stepping fails. sqlite3_finalize accepts a null statement, so a failed prepare needs no separate
// branch.
gint64 lumv_filelock_manager_get_timestamp (LumvFilelockManager *mgr, const char *repo_id)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr, -1);
    LumvFilelockManagerPriv *priv = mgr->priv;

    std::lock_guard<std::mutex> db_guard (priv->db_lock);
    if (!priv->db)
        return -1;
    gint64 ts = -1;
    sqlite3_stmt *stmt = sqlite_prepare_statement (
        priv->db, "SELECT timestamp FROM ServerLockedFilesTimestamp WHERE repo_id = ?");
    if (stmt && sqlite_bind_parameters (priv->db, stmt, 1, "string", repo_id) == 0 &&
        sqlite3_step (stmt) == SQLITE_ROW)
        ts = sqlite3_column_int64 (stmt, 0);
    sqlite3_finalize (stmt);
    return ts;
}

// Both tables are cleared in one transaction before memory is touched. If that fails, the
// library's locks and read-only marks stay as they were.
int lumv_filelock_manager_remove (LumvFilelockManager *mgr, const char *repo_id)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr, -1);
    LumvFilelockManagerPriv *priv = mgr->priv;

    {
        std::lock_guard<std::mutex> db_guard (priv->db_lock);
        if (!priv->db || sqlite_begin_transaction (priv->db) < 0)
            return -1;
        if (sqlite_query_exec (priv->db, "DELETE FROM ServerLockedFiles WHERE repo_id = ?", 1,
                               "string", repo_id) < 0) {
            g_warning ("Failed to remove server locked files for %.8s: %s.\n", repo_id,
                       sqlite3_errmsg (priv->db));
            return rollback (priv->db);
        }
        if (sqlite_query_exec (priv->db, "DELETE FROM ServerLockedFilesTimestamp WHERE repo_id = ?",
                               1, "string", repo_id) < 0) {
            g_warning ("Failed to remove server locked files timestamp for %.8s: %s.\n", repo_id,
                       sqlite3_errmsg (priv->db));
            return rollback (priv->db);
        }
        if (sqlite_end_transaction (priv->db) < 0)
            return rollback (priv->db);
    }

    PathLocks dropped;
    {
        std::lock_guard<std::mutex> guard (priv->hash_lock);
        auto lib = priv->locks.find (repo_id);
        if (lib != priv->locks.end ()) {
            // The locks are moved out under hash_lock, so the slow permission changes below run
            // without holding it.
            dropped = std::move (lib->second);
            priv->locks.erase (lib);
        }
    }
    /* The marks would otherwise outlive the locks that set them. */
    std::string worktree = repo_worktree (mgr, repo_id, true);
    for (const auto &lock : dropped)
        if (lock.second == LOCKED_BY_OTHERS)
            wt_file_mark (worktree, repo_id, lock.first.c_str (), false);
    return 0;
}

// Reads the worktree without delete-pending libraries. An unknown library, a rejected path or a
// missing file answers 0.
int lumv_filelock_manager_lock_wt_file (LumvFilelockManager *mgr, const char *repo_id,
                                        const char *path)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr && path != nullptr, -1);
    return wt_file_mark (repo_worktree (mgr, repo_id, false), repo_id, path, true);
}

// Same lookup as lock_wt_file, but it clears the read-only permission instead.
int lumv_filelock_manager_unlock_wt_file (LumvFilelockManager *mgr, const char *repo_id,
                                          const char *path)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr && path != nullptr, -1);
    return wt_file_mark (repo_worktree (mgr, repo_id, false), repo_id, path, false);
}
