// The session's start-up job: clears away the stores of libraries that no
// longer exist on a pool thread, then starts the managers on the loop.
#include "session-start.h"

#include "block-backend.h"
#include "cevent.h"
#include "clone-mgr.h"
#include "db.h"
#include "fileops.h"
#include "filelock-mgr.h"
#include "http-tx-mgr.h"
#include "job-mgr.h"
#include "log.h"
#include "repo-mgr.h"
#include "sync-mgr.h"
#include "wt-monitor.h"

#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

gboolean count_row (sqlite3_stmt *stmt, void *data)
{
    return FALSE;
}

/* Whether the store of `id` must stay: the library is known, or being
 * cloned, or either question could not be answered. */
gboolean store_is_needed (LumivarSession *session, const char *id)
{
    /* A library that could not be loaded keeps its stores until its data
     * is back. */
    if (lumv_repo_manager_repo_exists (session->repo_mgr, id) ||
        lumv_repo_manager_repo_unloaded (session->repo_mgr, id))
        return TRUE;
    int rows = sqlite_query_foreach_row (session->clone_mgr->db,
                                         "SELECT 1 FROM CloneTasks WHERE repo_id=?", count_row,
                                         nullptr, 1, "string", id);
    if (rows < 0) {
        g_warning ("Cannot tell whether library %s is being cloned, keeping its stores.\n", id);
        return TRUE;
    }
    return rows > 0;
}

void start_job_done (void *result)
{
    LumivarSession *session = static_cast<LumivarSession *> (result);

    if (cevent_manager_start (session->ev_mgr) < 0)
        g_error ("Failed to start event manager.\n");
    if (http_tx_manager_start (session->http_tx_mgr) < 0)
        g_error ("Failed to start http transfer manager.\n");
    if (lumv_sync_manager_start (session->sync_mgr) < 0)
        g_error ("Failed to start sync manager.\n");
    if (lumv_wt_monitor_start (session->wt_monitor) < 0)
        g_error ("Failed to start worktree monitor.\n");
    if (lumv_repo_manager_start (session->repo_mgr) < 0)
        g_error ("Failed to start repo manager.\n");
    if (lumv_clone_manager_start (session->clone_mgr) < 0)
        g_error ("Failed to start clone manager.\n");
    if (lumv_filelock_manager_start (session->filelock_mgr) < 0)
        g_error ("Failed to start filelock manager.\n");

    g_atomic_int_set (&session->started, TRUE);
}

} // namespace

void *start_job_move_deleted_stores (void *data)
{
    LumivarSession *session = static_cast<LumivarSession *> (data);
    static const char *const kinds[] = {"commits", "fs", "blocks"};

    /* A register that was not read knows no library: every store would
     * look deleted. */
    if (!session->repo_mgr || !session->repo_mgr->init_ok) {
        g_warning ("Libraries were not loaded, leaving every store in place.\n");
        return session;
    }
    if (!session->clone_mgr || !session->clone_mgr->db) {
        g_warning ("Clone tasks are unknown, leaving every store in place.\n");
        return session;
    }

    for (const char *kind : kinds) {
        char *store_dir = g_build_filename (session->lumv_dir, "storage", kind, nullptr);
        LumvFs *fs = session->fs;
        std::vector<std::string> ids;
        auto collect = [] (const char *, const LumvDirEntry *entry, void *data, gboolean *) -> int {
            static_cast<std::vector<std::string> *> (data)->push_back (entry->name);
            return 0;
        };
        if (lumv_fs_traverse_directory (fs, store_dir, collect, &ids) < 0)
            g_warning ("Failed to open store dir %s: %s.\n", store_dir, strerror (errno));
        for (const std::string &id : ids) {
            /* The block store deletes its retired folders itself. */
            if (strcmp (kind, "blocks") == 0 && block_backend_fs_is_retired_name (id.c_str ()))
                continue;
            if (store_is_needed (session, id.c_str ()))
                continue;
            g_message ("Moving %s for deleted repo %s.\n", kind, id.c_str ());
            lumv_repo_manager_move_store (session->repo_mgr, fs, kind, id.c_str ());
        }
        g_free (store_dir);
    }
    return session;
}

void lumv_session_start (LumivarSession *session)
{
    g_return_if_fail (session != nullptr);

    if (lumv_job_manager_schedule_job (session->job_mgr, start_job_move_deleted_stores,
                                       start_job_done, session) < 0)
        g_warning ("Failed to schedule the start-up job.\n");
}
