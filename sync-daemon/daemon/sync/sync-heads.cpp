// The cache of the servers' head commits: a thread asks every server for
// the heads of all its libraries every 30 seconds, so that the scheduling
// pass can tell unchanged libraries without a request per library; push
// messages of the notification server update the cache in between.
#include "sync-mgr.h"

#include "branch-mgr.h"
#include "http-queries.h"
#include "log.h"
#include "lumivar-session.h"
#include "repo-mgr.h"
#include "sync-mgr-priv.h"
#include "utils.h"

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#undef DEBUG_FLAG
#define DEBUG_FLAG LUMIVAR_DEBUG_SYNC

namespace {

const int kRefreshSeconds = 30;
/* A map older than this is not trusted: libraries are checked one by one. */
const gint64 kTrustSeconds = 90;

void *update_cached_head_commits_thread (void *data)
{
    LumvSyncManager *mgr = static_cast<LumvSyncManager *> (data);
    for (;;) {
        /* The stop flag is looked at once a second: waking more often costs
         * an idle daemon more than the refresh itself. */
        for (int i = 0; i < kRefreshSeconds; i++) {
            if (g_atomic_int_get (&mgr->priv->stop_heads_thread))
                return nullptr;
            g_usleep (G_USEC_PER_SEC);
        }
        if (g_atomic_int_get (&mgr->priv->stop_heads_thread))
            return nullptr;
        /* The loop adds server states meanwhile; states are never freed,
         * so the pointers taken under the lock stay valid. */
        std::vector<std::pair<std::string, HttpServerState *>> servers;
        g_mutex_lock (&mgr->priv->servers_lock);
        GHashTableIter iter;
        gpointer key, value;
        g_hash_table_iter_init (&iter, mgr->http_server_states);
        while (g_hash_table_iter_next (&iter, &key, &value))
            servers.emplace_back (static_cast<const char *> (key),
                                  static_cast<HttpServerState *> (value));
        g_mutex_unlock (&mgr->priv->servers_lock);

        for (auto &[url, state] : servers)
            update_server_head_commits (mgr, url.c_str (), state);
    }
    return nullptr;
}

} // namespace

int start_update_cached_head_commits (LumvSyncManager *mgr)
{
    GError *error = nullptr;
    GThread *thread =
        g_thread_try_new ("head-commits", update_cached_head_commits_thread, mgr, &error);
    if (!thread) {
        g_clear_error (&error);
        return -1;
    }
    g_thread_unref (thread);
    return 0;
}

void update_server_head_commits (LumvSyncManager *mgr, const char *server_url,
                                 HttpServerState *state)
{
    if (server_state_http_version (state) < 2)
        return;
    lumivar_debug ("Updating repo head commit ids for server %s.\n", server_url);

    LumivarSession *session = lumv;
    GList *ids = lumv_repo_manager_list_repo_ids_by_server (session->repo_mgr, server_url);
    if (!ids)
        return;

    g_mutex_lock (&mgr->priv->servers_lock);
    char *host = g_strdup (state->effective_host);
    int fileserver_direct = state->fileserver_direct;
    g_mutex_unlock (&mgr->priv->servers_lock);

    int status = 0;
    GHashTable *heads = http_tx_manager_query_head_commits (session->http_tx_mgr, host,
                                                            fileserver_direct, ids, &status);
    if (heads) {
        /* Back after an outage: permissions and locks may have changed
         * while the server could not be asked. */
        if (g_atomic_int_get (&state->server_disconnected) &&
            lumv_repo_manager_server_is_pro (session->repo_mgr, server_url)) {
            g_atomic_int_set (&state->immediate_folder_perm_check, 1);
            g_atomic_int_set (&state->immediate_locked_files_check, 1);
        }
        g_atomic_int_set (&state->server_disconnected, 0);
        g_mutex_lock (&state->head_commits_lock);
        GHashTable *old = state->head_commits;
        state->head_commits = heads;
        state->head_commits_filled = 1;
        state->last_head_commits_update = sync_mgr_now ();
        g_mutex_unlock (&state->head_commits_lock);
        g_hash_table_destroy (old);
    } else if (status >= 502 && status <= 504) {
        g_atomic_int_set (&state->server_disconnected, 1);
    }
    g_free (host);
    string_list_free (ids);
}

gboolean server_head_cache_matches (HttpServerState *state, const char *repo_id,
                                    const char *commit_id)
{
    gint64 now = sync_mgr_now ();
    g_mutex_lock (&state->head_commits_lock);
    gboolean matches = FALSE;
    if (state->head_commits_filled && now - state->last_head_commits_update < kTrustSeconds) {
        const char *head =
            static_cast<const char *> (g_hash_table_lookup (state->head_commits, repo_id));
        matches = head && strcmp (head, commit_id) == 0;
    }
    g_mutex_unlock (&state->head_commits_lock);
    return matches;
}

void lumv_sync_manager_update_server_head (LumvSyncManager *mgr, LumvRepo *repo,
                                           const char *commit_id)
{
    g_return_if_fail (mgr != nullptr && repo != nullptr && commit_id != nullptr);
    HttpServerState *state = sync_mgr_repo_server_state (mgr, repo);
    if (!state)
        return;
    LumvBranch *master = lumv_branch_manager_get_branch (lumv->branch_mgr, repo->id, "master");
    if (!master)
        return;
    if (strcmp (master->commit_id, commit_id) != 0) {
        g_mutex_lock (&state->head_commits_lock);
        g_hash_table_replace (state->head_commits, g_strdup (repo->id), g_strdup (commit_id));
        g_mutex_unlock (&state->head_commits_lock);
        g_atomic_int_set (&repo->last_sync_time, 0);
    }
    lumv_branch_unref (master);
}
