// The clock of the sync manager: its start, the scheduling pass every
// second, the checks against each server (protocol version and address,
// notification server and tokens, folder permissions, server locks), the
// transfer-state tick and switching automatic sync on and off.
#include "sync-mgr.h"

#include "branch-mgr.h"
#include "filelock-mgr.h"
#include "folder-perms.h"
#include "http-queries.h"
#include "http-tx-task.h"
#include "job-mgr.h"
#include "log.h"
#include "lumivar-config.h"
#include "lumivar-session.h"
#include "mq-mgr.h"
#include "office-lock.h"
#include "notif-mgr.h"
#include "platform/shell-notify.h"
#include "repo-mgr.h"
#include "sync-mgr-priv.h"
#include "timer.h"
#include "wt-monitor.h"

#include <jansson.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#undef DEBUG_FLAG
#define DEBUG_FLAG LUMIVAR_DEBUG_SYNC

namespace {

// Period of auto_sync_pulse; each tick runs the server checks and one scheduling pass over every
// library.
const int kPulseMs = 1000;
// Period of update_tx_state. The byte counters are reset on each tick, so the published rates are
// bytes per tick.
const int kTxStateMs = 1000;
// Delay of refresh_all_overlays. That callback returns 0, so the timer fires once, ten seconds
// after start.
const int kRefreshAllMs = 10000;
/* At most one protocol query per server in this many seconds. */
const gint64 kProtocolRetrySeconds = 10;
/* Periodic folder-permission and locked-files queries. */
const gint64 kServerCheckSeconds = 30;
/* The release check of locally locked files. */
const gint64 kLockedFilesCheckSeconds = 10;
/* Notification tokens are asked again after three days. */
const gint64 kJwtLifetimeSeconds = 259200;
/* Token queries one server may have in flight before another starts. */
const gint64 kMaxPendingTokenRequests = 11;
// Upper bound on the protocol version used with any server: a server at 3 is used at 2, a server
// at 1 stays at 1.
const int kClientProtocolVersion = 2;

/* `url` with its port replaced by (or extended with) `port` (":8082"). */
char *replace_port (const char *url, const char *port)
{
    size_t len = strlen (url);
    if (len <= 7)
        return g_strdup (url);
    const char *colon = strrchr (url + 7, ':');
    if (!colon)
        return g_strconcat (url, port, nullptr);
    // The precision argument copies only the part before the colon, then appends the new port.
    return g_strdup_printf ("%.*s%s", (int)(colon - url), url, port);
}

/* ------------------------------------------------------ protocol check */

struct ProtocolQuery {
    // Heap-allocated per query and deleted by whichever callback receives it. The host is held as
    // std::string so it outlives the caller's buffer.
    LumvSyncManager *mgr;
    HttpServerState *state;
    std::string host;
};

// The effective host, the direct-fileserver flag and the version are written together under
// servers_lock. The version is stored atomically because it is read elsewhere without that lock.
void set_server_version (LumvSyncManager *mgr, HttpServerState *state, const char *host,
                         int server_version, gboolean fileserver)
{
    // Example: a server reporting 3 yields 2, while a server reporting 1 yields 1.
    int version = server_version > kClientProtocolVersion ? kClientProtocolVersion : server_version;
    g_mutex_lock (&mgr->priv->servers_lock);
    g_free (state->effective_host);
    state->effective_host = g_strdup (host);
    // The flag is only ever set here, never cleared, so a host found through the fileserver port
    // stays marked as direct.
    if (fileserver)
        state->fileserver_direct = 1;
    g_atomic_int_set (&state->http_version, version);
    g_mutex_unlock (&mgr->priv->servers_lock);
    g_message ("File syncing protocol version on server %s is %d. Client file syncing protocol "
               "version is %d. "
               "Use version %d.\n",
               host, server_version, kClientProtocolVersion, version);
}

// Second stage of the protocol check, against the fileserver port. checking is cleared whatever
// the outcome. On failure http_version stays unset, so check_http_protocol asks again once
// kProtocolRetrySeconds have passed since last_http_check.
void check_fileserver_protocol_done (ProtocolVersionCheckResult *result, void *data)
{
    ProtocolQuery *q = static_cast<ProtocolQuery *> (data);
    q->state->checking = 0;
    if (result->check_success && !result->not_supported)
        set_server_version (q->mgr, q->state, q->host.c_str (), result->version, TRUE);
    delete q;
}

// Completes the first protocol query. It takes one of three paths: use the address as answered,
// give up for now on https, or try the same host at its fileserver port.
void check_protocol_done (ProtocolVersionCheckResult *result, void *data)
{
    ProtocolQuery *q = static_cast<ProtocolQuery *> (data);
    HttpServerState *state = q->state;
    if (result->check_success && !result->not_supported) {
        set_server_version (q->mgr, state, q->host.c_str (), result->version, FALSE);
        // Cleared only on this success path and the https path; on the fallback path checking
        // stays 1 while the second query runs, so no new query starts.
        state->checking = 0;
    } else if (g_str_has_prefix (q->host.c_str (), "https")) {
        /* Asked again at the same address after the retry delay. */
        state->checking = 0;
    } else {
        char *fileserver = http_fileserver_url (q->host.c_str ());
        g_free (state->testing_host);
        state->testing_host = g_strdup (fileserver);
        ProtocolQuery *next = new ProtocolQuery{q->mgr, state, fileserver};
        if (http_tx_manager_check_protocol_version (lumv->http_tx_mgr, fileserver, 1,
                                                    check_fileserver_protocol_done, next) < 0) {
            delete next;
            state->checking = 0;
        }
        g_free (fileserver);
    }
    delete q;
}

/* ------------------------------------------------- notification server */

struct NotifQuery {
    HttpServerState *state;
};

// The notification ping is sent once per server state. When the server is not alive, notif_checked
// is already set, so it is never pinged again and notif_enabled stays 0.
void check_notif_server_done (int alive, void *data)
{
    NotifQuery *q = static_cast<NotifQuery *> (data);
    if (alive) {
        q->state->notif_enabled = 1;
        g_message ("Notification server is enabled on the remote server %s.\n",
                   q->state->effective_host);
    }
    delete q;
}

// Connects the notification manager once the server is known to support it, and otherwise starts a
// single liveness ping.
void check_notif_server (LumvSyncManager *mgr, LumvRepo *repo)
{
    const char *url = lumv_repo_get_text (&repo->server_url);
    HttpServerState *state = sync_mgr_find_server_state (mgr, url, FALSE);
    if (!state)
        return;
    if (state->notif_enabled) {
        lumv_notif_manager_connect_server (lumv->notif_mgr, url, repo->fileserver_direct);
        return;
    }
    // A ping is already out or has already answered no; nothing more to do.
    if (state->notif_checked)
        return;
    // Servers reached directly at the fileserver are pinged on port 8083 instead of their sync
    // URL.
    char *addr = state->fileserver_direct ? replace_port (url, ":8083") : g_strdup (url);
    NotifQuery *q = new NotifQuery{state};
    // notif_checked is set only when the ping was actually scheduled, so a scheduling failure is
    // retried on the next pulse.
    if (http_tx_manager_ping_server (lumv->http_tx_mgr, addr, state->fileserver_direct,
                                     check_notif_server_done, q) == 0)
        state->notif_checked = 1;
    else
        delete q;
    g_free (addr);
}

/* ------------------------------------------------- notification tokens */

struct TokenQuery {
    LumvSyncManager *mgr;
    HttpServerState *state;
    std::string repo_id;
};

// Decrements the pending count first, so every exit frees the slot taken in check_jwt_token.
void get_jwt_token_done (UrlGetResult *result, void *data)
{
    TokenQuery *q = static_cast<TokenQuery *> (data);
    q->state->pending_token_requests--;
    int status = result->http_status;
    // A failure with status 0 means no HTTP answer at all. These statuses, like a missing library,
    // end the query without touching the stored token.
    if ((!result->success && status == 0) || status == 403 || status == 404 || status == 500) {
        delete q;
        return;
    }
    // The library is looked up again by id because it may have been removed while the request was
    // in flight; the reference taken here is dropped at the end.
    LumvRepo *repo = lumv_repo_manager_get_repo (lumv->repo_mgr, q->repo_id.c_str ());
    if (!repo) {
        delete q;
        return;
    }
    json_t *object = nullptr;
    if (result->rsp_content && result->rsp_size > 0)
        object = json_loadb (result->rsp_content, result->rsp_size, 0, nullptr);
    json_t *member = object ? json_object_get (object, "jwt_token") : nullptr;
    if (member && json_is_string (member))
        lumv_repo_replace_text (repo, &repo->jwt_token, json_string_value (member));
    else
        g_warning ("Failed to parse jwt token for repo %s\n", repo->id);
    if (object)
        json_decref (object);
    lumv_repo_unref (repo);
    delete q;
}

// Refreshes the per-library notification token at most every three days. Between refreshes it only
// makes sure the library is subscribed.
void check_jwt_token (LumvSyncManager *mgr, LumvRepo *repo)
{
    HttpServerState *state = sync_mgr_repo_server_state (mgr, repo);
    // At most kMaxPendingTokenRequests (11) queries may be outstanding per server; further
    // libraries wait for a later pulse.
    if (!state || !state->notif_enabled ||
        state->pending_token_requests >= kMaxPendingTokenRequests)
        return;

    gint64 now = sync_mgr_now ();
    const char *token = lumv_repo_get_text (&repo->token);
    // Example: a token fetched 100000 s ago is still within the 259200 s lifetime, so only the
    // subscription is checked.
    if (now - __atomic_load_n (&repo->last_jwt_request, __ATOMIC_RELAXED) <= kJwtLifetimeSeconds) {
        LumvNotifManager *notif = lumv->notif_mgr;
        if (!lumv_notif_manager_is_repo_subscribed (notif, repo) && token &&
            lumv_repo_get_text (&repo->server_url))
            lumv_notif_manager_subscribe_repo (notif, repo);
        return;
    }

    // Stamped before the host check and the request, so a skipped or failed request is not
    // repeated until another lifetime has passed.
    __atomic_store_n (&repo->last_jwt_request, now, __ATOMIC_RELAXED);
    const char *host = lumv_repo_get_text (&repo->effective_host);
    if (!host)
        return;
    // Direct fileserver hosts take "<host>/repo/<id>/jwt-token"; other hosts take the same path
    // under "/lumvhttp".
    char *url = repo->fileserver_direct
                    ? g_strdup_printf ("%s/repo/%s/jwt-token", host, repo->id)
                    : g_strdup_printf ("%s/lumvhttp/repo/%s/jwt-token", host, repo->id);
    // Counted before scheduling and undone if scheduling fails, so the count matches the callbacks
    // that will actually run.
    state->pending_token_requests++;
    TokenQuery *q = new TokenQuery{mgr, state, repo->id};
    if (http_tx_manager_get_url (lumv->http_tx_mgr, host, url, token, get_jwt_token_done, q) < 0) {
        state->pending_token_requests--;
        delete q;
    }
    g_free (url);
}

/* ------------------------------------- folder permissions, server locks */

struct ServerQuery {
    LumvSyncManager *mgr;
    HttpServerState *state;
};

/* The libraries of `server_url` to ask about, with their stored time
 * stamps (`locks`: of the server locks, else of the permissions). */
GList *build_perm_requests (LumvSyncManager *mgr, GList *repos, const char *server_url,
                            gboolean immediate, gboolean locks)
{
    // Only libraries with a token, a head branch and this exact server URL are included. Libraries
    // with no usable head are skipped without a request.
    GList *requests = nullptr;
    for (GList *ptr = repos; ptr; ptr = ptr->next) {
        LumvRepo *repo = static_cast<LumvRepo *> (ptr->data);
        const char *token = lumv_repo_get_text (&repo->token);
        if (!token || g_strcmp0 (lumv_repo_get_text (&repo->server_url), server_url) != 0)
            continue;
        LumvBranch *head = lumv_repo_get_head (repo);
        if (!head)
            continue;
        lumv_branch_unref (head);
        /* Subscribed libraries hear of changes from push messages. */
        if (!immediate && lumv_notif_manager_is_repo_subscribed (lumv->notif_mgr, repo))
            continue;
        // The stored time stamp lets the server answer only what changed since then. A negative
        // stamp, meaning none is stored, is sent as 0.
        gint64 ts = locks ? lumv_filelock_manager_get_timestamp (lumv->filelock_mgr, repo->id)
                          : lumv_repo_manager_get_folder_perm_timestamp (lumv->repo_mgr, repo->id);
        // A null request is skipped, so the list can be empty even when libraries match.
        RepoPermRequest *req = repo_perm_request_new (repo->id, token, ts < 0 ? 0 : ts);
        if (req)
            requests = g_list_prepend (requests, req);
    }
    // Built by prepending and then reversed, which keeps the libraries in list order at linear
    // cost.
    return g_list_reverse (requests);
}

// Converts the server's permission entries to folder_perm records in the same order. The caller
// frees the returned list.
GList *to_folder_perms (GList *entries)
{
    GList *perms = nullptr;
    for (GList *ptr = entries; ptr; ptr = ptr->next) {
        FolderPermEntry *e = static_cast<FolderPermEntry *> (ptr->data);
        perms = g_list_prepend (perms, folder_perm_new (e->path, e->permission));
    }
    return g_list_reverse (perms);
}

void check_folder_perms_done (FolderPermsQueryResult *result, void *data)
{
    // The query object is freed first; only mgr and state are needed after this point.
    ServerQuery *q = static_cast<ServerQuery *> (data);
    LumvSyncManager *mgr = q->mgr;
    HttpServerState *state = q->state;
    delete q;
    state->checking_folder_perms = 0;
    gint64 now = sync_mgr_now ();
    if (!result->success) {
        // A not-supported answer disables the check only if this server has never answered
        // successfully, so one odd failure after a success does not turn the feature off.
        if (result->not_supported && !state->folder_perms_answered)
            state->folder_perm_not_supported = 1;
        // The failure is stamped as a check too, so the next attempt waits kServerCheckSeconds
        // instead of retrying every pulse.
        state->last_folder_perm_check = now;
        return;
    }
    state->folder_perms_answered = 1;
    LumvRepoManager *repo_mgr = lumv->repo_mgr;
    for (GList *ptr = result->results; ptr; ptr = ptr->next) {
        RepoFolderPerms *perms = static_cast<RepoFolderPerms *> (ptr->data);
        /* A run uses the permissions it started with; asked again later. */
        if (lumv_sync_manager_repo_in_sync (mgr, perms->repo_id))
            continue;
        GList *user = to_folder_perms (perms->user_perms);
        GList *group = to_folder_perms (perms->group_perms);
        // User and group permissions are replaced separately. The time stamp is updated only after
        // both are written.
        lumv_repo_manager_update_folder_perms (repo_mgr, perms->repo_id, FOLDER_PERM_TYPE_USER,
                                               user);
        lumv_repo_manager_update_folder_perms (repo_mgr, perms->repo_id, FOLDER_PERM_TYPE_GROUP,
                                               group);
        lumv_repo_manager_set_folder_perm_timestamp (repo_mgr, perms->repo_id, perms->timestamp);
        folder_perm_list_free (user);
        folder_perm_list_free (group);
    }
    state->last_folder_perm_check = now;
}

void check_server_locked_files_done (LockedFilesQueryResult *result, void *data)
{
    ServerQuery *q = static_cast<ServerQuery *> (data);
    LumvSyncManager *mgr = q->mgr;
    HttpServerState *state = q->state;
    delete q;
    state->checking_locked_files = 0;
    gint64 now = sync_mgr_now ();
    if (!result->success) {
        if (result->not_supported && !state->locked_files_answered)
            state->locked_files_not_supported = 1;
        state->last_locked_files_check = now;
        return;
    }
    state->locked_files_answered = 1;
    LumvFilelockManager *filelock_mgr = lumv->filelock_mgr;
    for (GList *ptr = result->results; ptr; ptr = ptr->next) {
        RepoLockedFiles *locked = static_cast<RepoLockedFiles *> (ptr->data);
        if (lumv_sync_manager_repo_in_sync (mgr, locked->repo_id))
            continue;
        // The time stamp advances only when the update returns 0, so a failed update is asked
        // about again with the old stamp.
        if (lumv_filelock_manager_update (filelock_mgr, locked->repo_id, locked->locked_files) == 0)
            lumv_filelock_manager_update_timestamp (filelock_mgr, locked->repo_id,
                                                    locked->timestamp);
    }
    state->last_locked_files_check = now;
}

// Starts one batched permission query for every qualifying library on the server. No flag is set
// when nothing qualifies.
void check_folder_perms (LumvSyncManager *mgr, const char *server_url, HttpServerState *state,
                         GList *repos, gboolean immediate)
{
    GList *requests = build_perm_requests (mgr, repos, server_url, immediate, FALSE);
    if (!requests)
        return;
    // Set before scheduling so check_servers starts no second query. Both the failure branch and
    // the callback clear it.
    state->checking_folder_perms = 1;
    ServerQuery *q = new ServerQuery{mgr, state};
    if (http_tx_manager_query_folder_perms (lumv->http_tx_mgr, state->effective_host,
                                            state->fileserver_direct, requests,
                                            check_folder_perms_done, q) < 0) {
        g_warning ("Failed to schedule check folder permissions\n");
        state->checking_folder_perms = 0;
        // On a scheduling failure the request list and the query are freed here; on success
        // neither is freed in this function.
        g_list_free_full (requests, (GDestroyNotify)repo_perm_request_free);
        delete q;
    }
}

// Same shape as check_folder_perms, but builds the requests with lock time stamps and asks for the
// server's locked files.
void check_server_locked_files (LumvSyncManager *mgr, const char *server_url,
                                HttpServerState *state, GList *repos, gboolean immediate)
{
    GList *requests = build_perm_requests (mgr, repos, server_url, immediate, TRUE);
    if (!requests)
        return;
    state->checking_locked_files = 1;
    ServerQuery *q = new ServerQuery{mgr, state};
    if (http_tx_manager_query_locked_files (lumv->http_tx_mgr, state->effective_host,
                                            state->fileserver_direct, requests,
                                            check_server_locked_files_done, q) < 0) {
        g_warning ("Failed to schedule check server locked files\n");
        state->checking_locked_files = 0;
        g_list_free_full (requests, (GDestroyNotify)repo_perm_request_free);
        delete q;
    }
}

/* The servers whose state exists, as (URL, state) pairs. */
std::vector<std::pair<std::string, HttpServerState *>> list_servers (LumvSyncManager *mgr)
{
    // The URL and state pairs are copied under servers_lock so that the queries below run without
    // holding it. The URLs are copied into std::string.
    std::vector<std::pair<std::string, HttpServerState *>> servers;
    g_mutex_lock (&mgr->priv->servers_lock);
    GHashTableIter iter;
    gpointer key, value;
    g_hash_table_iter_init (&iter, mgr->http_server_states);
    while (g_hash_table_iter_next (&iter, &key, &value))
        servers.emplace_back (static_cast<const char *> (key),
                              static_cast<HttpServerState *> (value));
    g_mutex_unlock (&mgr->priv->servers_lock);
    return servers;
}

// Runs on each pulse. For every server with a negotiated version that repo_mgr reports as pro, it
// starts the permission and lock queries when due.
void check_servers (LumvSyncManager *mgr, GList *repos)
{
    gint64 now = sync_mgr_now ();
    for (auto &[url, state] : list_servers (mgr)) {
        if (server_state_http_version (state) <= 0 ||
            !lumv_repo_manager_server_is_pro (lumv->repo_mgr, url.c_str ()))
            continue;
        if (!state->folder_perm_not_supported && !state->checking_folder_perms) {
            // The compare-and-exchange consumes an immediate request exactly once. While a query
            // is running, the request stays set until that query has ended.
            if (g_atomic_int_compare_and_exchange (&state->immediate_folder_perm_check, 1, 0))
                check_folder_perms (mgr, url.c_str (), state, repos, TRUE);
            else if (state->last_folder_perm_check == 0 ||
                     now - state->last_folder_perm_check >= kServerCheckSeconds)
                check_folder_perms (mgr, url.c_str (), state, repos, FALSE);
        }
        if (!state->locked_files_not_supported && !state->checking_locked_files) {
            if (g_atomic_int_compare_and_exchange (&state->immediate_locked_files_check, 1, 0))
                check_server_locked_files (mgr, url.c_str (), state, repos, TRUE);
            else if (state->last_locked_files_check == 0 ||
                     now - state->last_locked_files_check >= kServerCheckSeconds)
                check_server_locked_files (mgr, url.c_str (), state, repos, FALSE);
        }
    }
}

/* ---------------------------------------------------- scheduling pass */

gint cmp_repos_by_sync_time (gconstpointer a, gconstpointer b)
{
    // Compared rather than subtracted, so large time values cannot overflow. The sort is
    // ascending, so the least recently synced library is scheduled first.
    int ta = g_atomic_int_get (&static_cast<const LumvRepo *> (a)->last_sync_time);
    int tb = g_atomic_int_get (&static_cast<const LumvRepo *> (b)->last_sync_time);
    return ta < tb ? -1 : ta > tb ? 1 : 0;
}

/* A library marked deleted just after its run ended would wait for the
 * next start: remove it now. */
void remove_deleted_repos (LumvSyncManager *mgr)
{
    // Libraries are collected under the sync manager lock but deleted after unlocking, so del_repo
    // runs without that lock held.
    std::vector<LumvRepo *> gone;
    lumv_sync_manager_lock (mgr);
    GHashTableIter iter;
    gpointer value;
    g_hash_table_iter_init (&iter, mgr->sync_infos);
    while (g_hash_table_iter_next (&iter, nullptr, &value)) {
        LumvSyncInfo *info = static_cast<LumvSyncInfo *> (value);
        LumvSyncTask *task = info->current_task;
        if (!info->in_sync && task && lumv_repo_is_delete_pending (task->repo) &&
            !task->repo_removed) {
            // repo_removed keeps a later pulse from deleting the same library twice. The extra
            // reference keeps the repo alive until del_repo has returned.
            task->repo_removed = 1;
            lumv_repo_ref (task->repo);
            gone.push_back (task->repo);
        }
    }
    lumv_sync_manager_unlock (mgr);
    for (LumvRepo *repo : gone) {
        lumv_repo_manager_del_repo (lumv->repo_mgr, repo);
        lumv_repo_unref (repo);
    }
}

/* Returns TRUE when the pass goes on with the library after the worktree
 * checks. */
gboolean check_worktree (LumvSyncManager *mgr, LumvRepo *repo, gboolean has_head)
{
    // Without a head the library passes straight through with its invalid flag cleared. With a
    // head, a failed worktree check stops the pass.
    LumvRepoManager *repo_mgr = lumv->repo_mgr;
    if (has_head) {
        if (lumv_repo_check_worktree (repo) < 0) {
            // Already marked invalid: the library is skipped quietly without being marked or
            // removed again.
            if (repo->worktree_invalid)
                return FALSE;
            lumv_repo_manager_invalidate_worktree (repo_mgr, repo);
            // When the configuration allows invalid worktrees, the library is only marked invalid
            // and kept; otherwise it is removed automatically.
            if (lumivar_session_config_get_allow_invalid_worktree (lumv))
                return FALSE;
            lumv_repo_manager_auto_remove_repo (repo_mgr, repo);
            return FALSE;
        }
        // A worktree that has come back is revalidated, and the library syncs from the next pulse
        // on.
        if (repo->worktree_invalid) {
            lumv_repo_manager_validate_worktree (repo_mgr, repo);
            return FALSE;
        }
    }
    repo->worktree_invalid = FALSE;
    return TRUE;
}

void schedule_locked_files_check (LumvSyncManager *mgr, LumvRepo *repo)
{
    // Throttles the local lock-release job to once per kLockedFilesCheckSeconds per library. It
    // only runs once the server protocol is known.
    gint64 now = sync_mgr_now ();
    if (!check_http_protocol (mgr, repo))
        return;
    // Example: last check at 100 skips at 105 and runs at 110; 0 means never checked.
    if (repo->last_locked_files_check != 0 &&
        now - repo->last_locked_files_check < kLockedFilesCheckSeconds)
        return;
    /* Without records the job would find nothing to do: an idle library
     * costs no thread, pipe and full read every 10 seconds. */
    if (!lumv_locked_files_exist (lumv->repo_mgr, repo->id)) {
        // Stamped even when nothing is scheduled, so the existence test also runs at most every
        // ten seconds.
        repo->last_locked_files_check = (int)now;
        return;
    }
    // Set before scheduling and reset if scheduling fails. While it is set, schedule_repo returns
    // early for this library.
    repo->locked_files_check_running = TRUE;
    if (schedule_check_locked_files (mgr, repo) < 0) {
        g_warning ("Failed to schedule check local locked files\n");
        repo->locked_files_check_running = FALSE;
    } else {
        repo->last_locked_files_check = (int)now;
    }
}

// Applies the gates in order: auto sync, worktree, token, head, local locks, sync state,
// encryption key, library version, then protocol. It starts a run only when all of them pass.
void schedule_repo (LumvSyncManager *mgr, LumvRepo *repo)
{
    if (!lumv_sync_manager_is_auto_sync_enabled (mgr) || !repo->auto_sync)
        return;

    LumvBranch *head = lumv_repo_get_head (repo);
    gboolean has_head = head != nullptr;
    lumv_branch_unref (head);
    // Runs before the token and head tests, so libraries without a token or head still have their
    // worktree state kept up to date.
    if (!check_worktree (mgr, repo, has_head))
        return;

    if (!lumv_repo_get_text (&repo->token)) {
        lumivar_debug ("repo token of %s (%.8s) is null, would not sync it\n",
                       sync_repo_name (repo), repo->id);
        return;
    }
    if (!has_head)
        return;

    // While the lock job is running, the whole scheduling of this library is skipped, not only the
    // lock check.
    if (repo->version > 0) {
        if (repo->locked_files_check_running)
            return;
        schedule_locked_files_check (mgr, repo);
    }

    LumvSyncInfo *info = get_sync_info (mgr, repo->id);
    if (!info)
        return;
    lumv_sync_manager_lock (mgr);
    // Libraries with three or more permission errors are no longer scheduled.
    gboolean skip = info->in_sync || info->sync_perm_err_cnt > 2;
    lumv_sync_manager_unlock (mgr);
    if (skip)
        return;

    if (repo->encrypted && !lumv_repo_has_enc_key (repo)) {
        // The flag records that the library is waiting for its key; no run starts without one.
        repo->empty_enc_key = TRUE;
        return;
    }
    if (repo->version <= 0) {
        g_warning ("Repo %s(%s) is version 0 library. Syncing is no longer supported.\n",
                   sync_repo_name (repo), repo->id);
        return;
    }
    if (!check_http_protocol (mgr, repo))
        return;

    check_notif_server (mgr, repo);

    int ret = 0;
    gboolean called = FALSE;
    // A positive sync_interval makes sync periodic. Example: last 1000 and interval 60 skips at
    // 1060 and syncs at 1061. With an interval of 0, sync_repo runs on every pulse with FALSE.
    if (repo->sync_interval > 0) {
        gint32 now = (gint32)sync_mgr_now ();
        gint32 last = g_atomic_int_get (&repo->last_sync_time);
        // The 32-bit arithmetic matches the width of last_sync_time.
        if ((gint32)(last + repo->sync_interval) < now) {
            ret = sync_repo (mgr, repo, TRUE);
            called = TRUE;
        }
    } else {
        ret = sync_repo (mgr, repo, FALSE);
        called = TRUE;
    }
    // The token is checked only after a sync_repo call that did not fail.
    if (called && ret >= 0)
        check_jwt_token (mgr, repo);
}

/* ------------------------------------------------------ transfer tick */

void append_transfer_lines (LumvSyncManager *mgr, GList *tasks, GString *text)
{
    // Only tasks in the normal state that have started and not finished are listed. Tasks whose
    // library has no record, and which carry no clone name, are skipped.
    for (GList *ptr = tasks; ptr; ptr = ptr->next) {
        HttpTxTask *task = static_cast<HttpTxTask *> (ptr->data);
        int rt_state = g_atomic_int_get (&task->rt_state);
        if (g_atomic_int_get (&task->state) != HTTP_TASK_STATE_NORMAL ||
            rt_state == HTTP_TASK_RT_STATE_INIT || rt_state == HTTP_TASK_RT_STATE_FINISHED)
            continue;
        std::string name;
        LumvRepo *repo = lumv_repo_manager_get_repo (lumv->repo_mgr, task->repo_id);
        if (repo) {
            name = sync_repo_name (repo);
            lumv_repo_unref (repo);
        } else if (task->is_clone && task->repo_name) {
            /* A library being cloned has no record yet; its download
             * carries the name the clone was asked with. */
            name = task->repo_name;
        } else {
            continue;
        }
        // Each line reads "upload" or "download", a tab, the rate, then the library name, for
        // example "upload\t1024 Docs".
        g_string_append_printf (text, "%s\t%d %s\n",
                                task->ttype == HTTP_TASK_TYPE_UPLOAD ? "upload" : "download",
                                http_tx_task_get_rate (task), name.c_str ());
    }
}

int update_tx_state (void *data)
{
    LumvSyncManager *mgr = static_cast<LumvSyncManager *> (data);
    // The exchange reads and zeroes each counter in one step, so bytes counted during the tick are
    // neither lost nor counted twice.
    g_atomic_int_set (&mgr->upload_rate, g_atomic_int_exchange (&mgr->sent_bytes, 0));
    g_atomic_int_set (&mgr->download_rate, g_atomic_int_exchange (&mgr->recv_bytes, 0));

    HttpTxManager *tx_mgr = lumv->http_tx_mgr;
    GString *text = g_string_new ("");
    GList *uploads = http_tx_manager_list_upload_tasks (tx_mgr);
    append_transfer_lines (mgr, uploads, text);
    g_list_free (uploads);
    GList *downloads = http_tx_manager_list_download_tasks (tx_mgr);
    append_transfer_lines (mgr, downloads, text);
    g_list_free (downloads);
    // Nothing is published when no transfer is active.
    if (text->len > 0)
        lumv_mq_manager_publish_notification (lumv->mq_mgr, LUMIVAR_NOTIF_TRANSFER, text->str);
    g_string_free (text, TRUE);
    // Returning 1 keeps the timer repeating.
    return 1;
}

int refresh_all_overlays (void *data)
{
    LumvSyncManager *mgr = static_cast<LumvSyncManager *> (data);
    platform::shell_notify_assoc_changed ();
    /* The timer frees itself when this returns 0. */
    mgr->priv->refresh_all_timer = nullptr;
    return 0;
}

} // namespace

/* -------------------------------------------------------------- public */

int auto_sync_pulse (void *data)
{
    // Runs every second: it refreshes the server checks, schedules the libraries in order of their
    // last sync, then removes libraries marked deleted. The library list and its references are
    // freed within the pulse.
    LumvSyncManager *mgr = static_cast<LumvSyncManager *> (data);
    GList *repos = lumv_repo_manager_list_repos (lumv->repo_mgr, -1, -1);

    // The server checks run before the library pass, so an immediate request is acted on within
    // the same pulse.
    check_servers (mgr, repos);
    repos = g_list_sort (repos, cmp_repos_by_sync_time);
    for (GList *ptr = repos; ptr; ptr = ptr->next)
        schedule_repo (mgr, static_cast<LumvRepo *> (ptr->data));
    lumv_repo_list_free (repos);

    remove_deleted_repos (mgr);
    // Returning 1 keeps the pulse timer running.
    return 1;
}

char *http_fileserver_url (const char *url)
{
    g_return_val_if_fail (url != nullptr, nullptr);
    return replace_port (url, ":8082");
}

// Returns TRUE only once the server's protocol version is known. Until then it starts at most one
// query per server every kProtocolRetrySeconds and returns FALSE, and the answer arrives through
// check_protocol_done.
gboolean check_http_protocol (LumvSyncManager *mgr, LumvRepo *repo)
{
    const char *url = lumv_repo_get_text (&repo->server_url);
    if (!url)
        return FALSE;
    HttpServerState *state = sync_mgr_find_server_state (mgr, url, TRUE);
    if (state->checking)
        return FALSE;
    if (server_state_http_version (state) > 0) {
        // The server's negotiated host and mode are copied into the library only when the library
        // has no host yet.
        if (!lumv_repo_get_text (&repo->effective_host)) {
            lumv_repo_replace_text (repo, &repo->effective_host, state->effective_host);
            repo->fileserver_direct = state->fileserver_direct;
        }
        return TRUE;
    }
    gint64 now = sync_mgr_now ();
    // Example: last check at 100 gives FALSE at 105 and a new query at 110.
    if (now - state->last_http_check < kProtocolRetrySeconds)
        return FALSE;

    g_free (state->testing_host);
    state->testing_host = g_strdup (url);
    // Stamped before scheduling, so a scheduling failure also waits out the retry delay.
    state->last_http_check = now;
    ProtocolQuery *q = new ProtocolQuery{mgr, state, url};
    if (http_tx_manager_check_protocol_version (lumv->http_tx_mgr, url, 0, check_protocol_done,
                                                q) == 0)
        state->checking = 1;
    else
        delete q;
    // The query's result is not waited for here; a later pulse sees the version it sets.
    return FALSE;
}

int lumv_sync_manager_start (LumvSyncManager *mgr)
{
    LumvSyncManagerPriv *priv = mgr->priv;
    sync_mgr_enable_loop_events (mgr);
    // Timers are created after loop events are enabled. The pulse and the transfer tick both run
    // every second.
    priv->check_sync_timer = lumv_timer_new (auto_sync_pulse, mgr, kPulseMs);
    priv->update_tx_state_timer = lumv_timer_new (update_tx_state, mgr, kTxStateMs);
    g_signal_connect (lumv, "repo-http-fetched", G_CALLBACK (on_repo_http_fetched), mgr);
    g_signal_connect (lumv, "repo-http-uploaded", G_CALLBACK (on_repo_http_uploaded), mgr);

    /* The file-manager refresh loop holds one job thread for good. */
    if (lumv_job_manager_schedule_job (lumv->job_mgr, refresh_windows_explorer_thread, nullptr,
                                       lumv->path_status) < 0)
        g_warning ("Failed to start the file-manager refresh loop.\n");
    priv->refresh_all_timer = lumv_timer_new (refresh_all_overlays, mgr, kRefreshAllMs);

    // This failure returns -1 after the timers and signal handlers above are already in place.
    if (start_update_cached_head_commits (mgr) < 0) {
        g_warning ("Failed to create update cached head commit id thread.\n");
        return -1;
    }
    return 0;
}

void lumv_sync_manager_check_locks_and_folder_perms (LumvSyncManager *mgr, const char *server_url)
{
    g_return_if_fail (mgr != nullptr && server_url != nullptr);
    // Only existing states of pro servers are flagged. check_servers consumes the flags on the
    // next pulse, even for libraries that are subscribed.
    HttpServerState *state = sync_mgr_find_server_state (mgr, server_url, FALSE);
    if (!state || !lumv_repo_manager_server_is_pro (lumv->repo_mgr, server_url))
        return;
    g_atomic_int_set (&state->immediate_folder_perm_check, 1);
    g_atomic_int_set (&state->immediate_locked_files_check, 1);
}

int lumv_sync_manager_disable_auto_sync (LumvSyncManager *mgr)
{
    g_return_val_if_fail (mgr != nullptr, -1);
    if (!lumv_session_is_started (lumv)) {
        g_message ("sync manager is not started, skip disable auto sync.\n");
        return -1;
    }
    /* Off first: a pass running meanwhile on the loop starts no run after
     * the runs below were cancelled. */
    g_atomic_int_set (&mgr->priv->auto_sync_enabled, 0);
    GList *repos = lumv_repo_manager_list_repos (lumv->repo_mgr, -1, -1);
    for (GList *ptr = repos; ptr; ptr = ptr->next) {
        LumvRepo *repo = static_cast<LumvRepo *> (ptr->data);
        // Only libraries with sync_interval 0 are watched for worktree changes, so only they are
        // unwatched here.
        if (repo->sync_interval == 0)
            lumv_wt_monitor_unwatch_repo (lumv->wt_monitor, repo->id);
        // Runs are cancelled and path status is dropped for every library, whatever its interval.
        lumv_sync_manager_cancel_sync_task (mgr, repo->id);
        lumv_path_status_remove_repo (lumv->path_status, repo->id);
    }
    lumv_repo_list_free (repos);
    lumivar_debug ("[sync mgr] auto sync is disabled\n");
    return 0;
}

int lumv_sync_manager_enable_auto_sync (LumvSyncManager *mgr)
{
    g_return_val_if_fail (mgr != nullptr, -1);
    if (!lumv_session_is_started (lumv)) {
        g_message ("sync manager is not started, skip enable auto sync.\n");
        return -1;
    }
    GList *repos = lumv_repo_manager_list_repos (lumv->repo_mgr, -1, -1);
    for (GList *ptr = repos; ptr; ptr = ptr->next) {
        LumvRepo *repo = static_cast<LumvRepo *> (ptr->data);
        const char *worktree = lumv_repo_get_text (&repo->worktree);
        // Libraries with an interval are not watched, and neither are libraries without a worktree
        // path.
        if (repo->sync_interval == 0 && worktree)
            lumv_wt_monitor_watch_repo (lumv->wt_monitor, repo->id, worktree);
    }
    lumv_repo_list_free (repos);
    // The flag is set last, after the watches above are in place.
    g_atomic_int_set (&mgr->priv->auto_sync_enabled, 1);
    lumivar_debug ("[sync mgr] auto sync is enabled\n");
    return 0;
}
