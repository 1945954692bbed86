// Records of files held open by programs, and the office auto-lock thread.
#include "office-lock.h"

#include "db.h"
#include "filelock-mgr.h"
#include "fileops.h"
#include "log.h"
#include "lumivar-session.h"
#include "repo-mgr.h"

#include <string.h>

#include <atomic>
#include <string>

namespace {

const char kLockPrefix[] = "~$";
/* Office suites on Linux: ".~lock.NAME#" beside NAME. */
const char kOtherLockPrefix[] = ".~lock.";

void locked_file_free (LockedFile *file)
{
    if (!file)
        return;
    g_free (file->operation);
    g_free (file);
}

// The id is copied into the record's fixed buffer and cut to its size; a NULL id leaves the zeroed
// buffer empty, which lumv_locked_file_set_add_update reads as no stored id.
LockedFile *locked_file_new (const char *operation, gint64 old_mtime, const char *file_id)
{
    LockedFile *file = g_new0 (LockedFile, 1);
    file->operation = g_strdup (operation);
    file->old_mtime = old_mtime;
    if (file_id)
        g_strlcpy (file->file_id, file_id, sizeof (file->file_id));
    return file;
}

// Row callback for the SELECT in lumv_locked_file_set_new, so the columns are path, operation,
// old_mtime, file_id in that order. Rows with a NULL path or operation are skipped, a repeated
// path keeps its last row, and TRUE is returned for every row.
gboolean load_locked_file (sqlite3_stmt *stmt, void *data)
{
    GHashTable *table = static_cast<GHashTable *> (data);
    const char *path = reinterpret_cast<const char *> (sqlite3_column_text (stmt, 0));
    const char *operation = reinterpret_cast<const char *> (sqlite3_column_text (stmt, 1));
    const char *file_id = reinterpret_cast<const char *> (sqlite3_column_text (stmt, 3));
    if (path && operation)
        g_hash_table_replace (table, g_strdup (path),
                              locked_file_new (operation, sqlite3_column_int64 (stmt, 2), file_id));
    return TRUE;
}

/* Until start-up installs the server's requests no lock reaches it. */
int no_server (const char *, gboolean, const char *, const char *, const char *)
{
    // Failing here makes lumv_office_lock_handle_job log a warning and record no lock.
    return -1;
}

const LumvOfficeLockServerOps kNoServerOps = {no_server, no_server};

// Atomic so that lumv_office_lock_set_server_ops and the worker thread can swap and read the table
// without a mutex. It is never NULL, because the setter falls back to kNoServerOps.
std::atomic<const LumvOfficeLockServerOps *> g_server_ops{&kNoServerOps};

/* A regular file (not a link) at `path`. */
bool is_regular_file (const std::string &path)
{
    LumvStat st;
    // False for a missing path and for a directory, so a job whose document is gone or replaced
    // sends nothing to the server.
    return lumv_stat (path.c_str (), &st) == 0 && S_ISREG (st.st_mode);
}

void office_lock_job_free (OfficeLockJob *job)
{
    if (!job)
        return;
    g_free (job->path);
    g_free (job);
}

} // namespace

// Without a database the set stays empty, and later adds fail with -1. With one, the library's
// rows are read into the table under db_lock; the table owns its keys and records.
LockedFileSet *lumv_locked_file_set_new (LumvRepoManager *mgr, const char *repo_id)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr, nullptr);

    LockedFileSet *fset = g_new0 (LockedFileSet, 1);
    fset->mgr = mgr;
    g_strlcpy (fset->repo_id, repo_id, sizeof (fset->repo_id));
    fset->locked_files =
        g_hash_table_new_full (g_str_hash, g_str_equal, g_free, (GDestroyNotify)locked_file_free);
    if (!mgr->db)
        return fset;

    g_mutex_lock (&mgr->db_lock);
    sqlite_query_foreach_row (
        mgr->db, "SELECT path, operation, old_mtime, file_id FROM LockedFiles WHERE repo_id=?",
        load_locked_file, fset->locked_files, 1, "string", repo_id);
    g_mutex_unlock (&mgr->db_lock);
    return fset;
}

// Reads only the database, not any loaded set; without a database the answer is FALSE.
gboolean lumv_locked_files_exist (LumvRepoManager *mgr, const char *repo_id)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr, FALSE);
    if (!mgr->db)
        return FALSE;
    g_mutex_lock (&mgr->db_lock);
    gboolean any = sqlite_query_row_exists (
        mgr->db, "SELECT 1 FROM LockedFiles WHERE repo_id=? LIMIT 1", 1, "string", repo_id);
    g_mutex_unlock (&mgr->db_lock);
    return any;
}

void lumv_locked_file_set_free (LockedFileSet *fset)
{
    if (!fset)
        return;
    g_hash_table_destroy (fset->locked_files);
    g_free (fset);
}

// The record belongs to the table and stays valid until that path is replaced or removed.
LockedFile *lumv_locked_file_set_lookup (LockedFileSet *fset, const char *path)
{
    g_return_val_if_fail (fset != nullptr && path != nullptr, nullptr);
    return static_cast<LockedFile *> (g_hash_table_lookup (fset->locked_files, path));
}

// A known path gets only its operation and file_id rewritten; old_mtime keeps the value from the
// first insert. In both branches memory changes only after the row write succeeds.
int lumv_locked_file_set_add_update (LockedFileSet *fset, const char *path, const char *operation,
                                     gint64 old_mtime, const char *file_id)
{
    g_return_val_if_fail (fset != nullptr && path != nullptr && operation != nullptr, -1);
    LumvRepoManager *mgr = fset->mgr;
    if (!mgr->db)
        return -1;

    LockedFile *file = lumv_locked_file_set_lookup (fset, path);
    int ret;
    g_mutex_lock (&mgr->db_lock);
    if (file) {
        lumivar_debug_message (LUMIVAR_DEBUG_SYNC, "Update locked file record %.8s, %s, %s.\n",
                               fset->repo_id, path, operation);
        /* Without a new id the stored one stays, in the row as in memory. */
        const char *id = file_id ? file_id : (file->file_id[0] ? file->file_id : nullptr);
        ret = sqlite_query_exec (
            mgr->db,
            "UPDATE LockedFiles SET operation = ?, file_id = ? WHERE repo_id = ? AND path = ?", 4,
            "string", operation, "string", id, "string", fset->repo_id, "string", path);
        if (ret < 0) {
            g_warning ("Failed to update locked file %s to db: %s.\n", path,
                       sqlite3_errmsg (mgr->db));
        } else {
            g_free (file->operation);
            file->operation = g_strdup (operation);
            if (file_id)
                g_strlcpy (file->file_id, file_id, sizeof (file->file_id));
        }
    } else {
        lumivar_debug_message (LUMIVAR_DEBUG_SYNC, "New locked file record %.8s, %s, %s, %lli.\n",
                               fset->repo_id, path, operation, (long long)old_mtime);
        // Six columns: the five given values and a trailing NULL.
        ret = sqlite_query_exec (mgr->db, "INSERT INTO LockedFiles VALUES (?, ?, ?, ?, ?, NULL)", 5,
                                 "string", fset->repo_id, "string", path, "string", operation,
                                 "int64", old_mtime, "string", file_id);
        if (ret < 0)
            g_warning ("Failed to insert locked file %s to db: %s.\n", path,
                       sqlite3_errmsg (mgr->db));
        else
            g_hash_table_replace (fset->locked_files, g_strdup (path),
                                  locked_file_new (operation, old_mtime, file_id));
    }
    g_mutex_unlock (&mgr->db_lock);
    return ret < 0 ? -1 : 0;
}

// An unknown path returns 0 without touching the database. With keep_in_memory TRUE the row goes
// but the record stays, so lookups still find it until the set is freed.
int lumv_locked_file_set_remove (LockedFileSet *fset, const char *path, gboolean keep_in_memory)
{
    g_return_val_if_fail (fset != nullptr && path != nullptr, -1);
    LumvRepoManager *mgr = fset->mgr;

    if (!lumv_locked_file_set_lookup (fset, path))
        return 0;
    lumivar_debug_message (LUMIVAR_DEBUG_SYNC, "Remove locked file record %.8s, %s.\n",
                           fset->repo_id, path);
    if (!mgr->db)
        return -1;

    g_mutex_lock (&mgr->db_lock);
    int ret = sqlite_query_exec (mgr->db, "DELETE FROM LockedFiles WHERE repo_id = ? AND path = ?",
                                 2, "string", fset->repo_id, "string", path);
    if (ret < 0)
        g_warning ("Failed to remove locked file %s from db: %s.\n", path,
                   sqlite3_errmsg (mgr->db));
    g_mutex_unlock (&mgr->db_lock);
    if (ret < 0)
        return -1;
    if (!keep_in_memory)
        g_hash_table_remove (fset->locked_files, path);
    return 0;
}

void lumv_office_lock_set_server_ops (const LumvOfficeLockServerOps *ops)
{
    // NULL restores the failing table, so lock requests stop reaching the server.
    g_server_ops = ops ? ops : &kNoServerOps;
}

// A "~$" name needs at least one more character: "~$" is refused, "~$a" is accepted. sizeof counts
// the prefix's 7 characters plus the terminator, so the other form needs one name character before
// the '#': ".~lock.a#" (9) passes, ".~lock.#" (8) fails.
gboolean office_lock_file_name (const char *name)
{
    g_return_val_if_fail (name != nullptr, FALSE);
    size_t len = strlen (name);
    if (strncmp (name, kLockPrefix, 2) == 0)
        return len > 2;
    return len > sizeof (kOtherLockPrefix) && g_str_has_prefix (name, kOtherLockPrefix) &&
           name[len - 1] == '#';
}

// The result is relative to the worktree and freed by the caller. NULL is returned when the name
// is not a lock file or no matching document is found. dir keeps its trailing '/', or is empty at
// the top level.
char *office_lock_file_target (const char *worktree, const char *path)
{
    g_return_val_if_fail (worktree != nullptr && path != nullptr, nullptr);

    const char *slash = strrchr (path, '/');
    const char *name = slash ? slash + 1 : path;
    if (!office_lock_file_name (name))
        return nullptr;
    std::string dir (path, name - path);
    if (name[0] == '.') {
        /* ".~lock.NAME#" always names the whole document. */
        size_t skip = strlen (kOtherLockPrefix);
        // ".~lock.report.odt#" gives "report.odt"; the last character dropped is the '#'.
        std::string doc_name (name + skip, strlen (name) - skip - 1);
        if (!lumv_file_exists ((std::string (worktree) + "/" + dir + doc_name).c_str ()))
            return nullptr;
        return g_strdup ((dir + doc_name).c_str ());
    }
    // "~$report.docx" gives "report.docx", which is returned when it exists beside the lock file.
    std::string doc_name (name + 2);

    if (lumv_file_exists ((std::string (worktree) + "/" + dir + doc_name).c_str ()))
        return g_strdup ((dir + doc_name).c_str ());

    /* Long names: the lock file's name lost the document's first two
     * characters. */
    std::string folder = std::string (worktree) + "/" + dir;
    // Shares the searched name and the first match with the capture-less callback below.
    struct Search {
        const std::string &doc_name;
        std::string entry;
    } search = {doc_name, ""};
    // An entry matches when its name without its first two characters equals doc_name and it is
    // not a "~$" file. Example: lock "~$ngreport.docx" gives doc_name "ngreport.docx", which
    // matches "longreport.docx". The first match stops the walk.
    auto match = [] (const char *, const LumvDirEntry *e, void *data, gboolean *stop) -> int {
        auto *s = static_cast<Search *> (data);
        if (strlen (e->name) > 2 && strncmp (e->name, kLockPrefix, 2) != 0 &&
            s->doc_name == e->name + 2) {
            s->entry = e->name;
            *stop = TRUE;
        }
        return 0;
    };
    if (traverse_directory (folder.c_str (), match, &search) < 0 || search.entry.empty ())
        return nullptr;
    return g_strdup ((dir + search.entry).c_str ());
}

// TRUE only when a job was queued. That needs a known library with a worktree and server URL, a
// lock file that leads to an existing document, and a server that lumv_repo_manager_server_is_pro
// accepts. Creation of the lock file asks for a lock, any other event for an unlock.
gboolean lumv_office_lock_queue_event (LumvRepoManager *mgr, const char *repo_id, const char *path,
                                       gboolean created)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr && path != nullptr, FALSE);

    LumvRepo *repo = lumv_repo_manager_get_repo (mgr, repo_id);
    if (!repo)
        return FALSE;
    const char *worktree = lumv_repo_get_text (&repo->worktree);
    const char *server_url = lumv_repo_get_text (&repo->server_url);
    char *doc = worktree && server_url ? office_lock_file_target (worktree, path) : nullptr;
    gboolean pro = doc && lumv_repo_manager_server_is_pro (mgr, server_url);
    // The record is released before queuing; the job holds only copies of the id and path.
    lumv_repo_unref (repo);
    if (!pro) {
        g_free (doc);
        return FALSE;
    }
    OfficeLockJob *job = g_new0 (OfficeLockJob, 1);
    g_strlcpy (job->repo_id, repo_id, sizeof (job->repo_id));
    // The job takes the document path; whoever pops the job frees it.
    job->path = doc;
    job->lock = created ? 1 : 0;
    g_async_queue_push (mgr->lock_office_queue, job);
    return TRUE;
}

// Always frees the job. The library is looked up again, so a library removed after queuing drops
// the job. A lock is asked for only when the path is not locked at all. Only an automatic lock by
// this user is released, so manual locks and other users' locks survive closing the document. The
// server is called first, and the local record changes only after it succeeds.
void lumv_office_lock_handle_job (OfficeLockJob *job)
{
    g_return_if_fail (job != nullptr);
    if (!lumv || !lumv->repo_mgr || !lumv->filelock_mgr) {
        office_lock_job_free (job);
        return;
    }

    LumvRepo *repo = lumv_repo_manager_get_repo (lumv->repo_mgr, job->repo_id);
    if (!repo) {
        office_lock_job_free (job);
        return;
    }
    /* The texts stay valid while the record is held. */
    const char *worktree = lumv_repo_get_text (&repo->worktree);
    const char *name = lumv_repo_get_text (&repo->name);
    const char *host = lumv_repo_get_text (&repo->effective_host);
    const char *token = lumv_repo_get_text (&repo->token);
    if (!worktree || !is_regular_file (std::string (worktree) + "/" + job->path)) {
        lumv_repo_unref (repo);
        office_lock_job_free (job);
        return;
    }

    // Read once, so both calls of one job use the same table even if it is swapped meanwhile.
    const LumvOfficeLockServerOps *ops = g_server_ops;
    int status =
        lumv_filelock_manager_get_lock_status (lumv->filelock_mgr, job->repo_id, job->path);
    if (job->lock) {
        g_message ("Auto lock file %s/%s\n", name ? name : "", job->path);
        if (status == FILE_NOT_LOCKED) {
            if (!ops || !ops->lock_file ||
                ops->lock_file (host, repo->fileserver_direct, token, job->repo_id, job->path) < 0)
                g_warning ("Failed to lock %s in repo %.8s on server.\n", job->path, job->repo_id);
            else
                lumv_filelock_manager_mark_file_locked (lumv->filelock_mgr, job->repo_id, job->path,
                                                        LOCKED_BY_ME_AUTO);
        }
    } else {
        g_message ("Auto unlock file %s/%s\n", name ? name : "", job->path);
        if (status == FILE_LOCKED_BY_ME_AUTO) {
            if (!ops || !ops->unlock_file ||
                ops->unlock_file (host, repo->fileserver_direct, token, job->repo_id, job->path) <
                    0)
                g_warning ("Failed to unlock %s in repo %.8s on server.\n", job->path,
                           job->repo_id);
            else
                lumv_filelock_manager_mark_file_unlocked (lumv->filelock_mgr, job->repo_id,
                                                          job->path);
        }
    }
    lumv_repo_unref (repo);
    office_lock_job_free (job);
}

// Blocks on the queue and never returns; each popped job passes to lumv_office_lock_handle_job,
// which frees it.
void *lock_office_file_thread (void *queue)
{
    GAsyncQueue *q = static_cast<GAsyncQueue *> (queue);
    g_return_val_if_fail (q != nullptr, nullptr);
    for (;;)
        lumv_office_lock_handle_job (static_cast<OfficeLockJob *> (g_async_queue_pop (q)));
    return nullptr;
}
