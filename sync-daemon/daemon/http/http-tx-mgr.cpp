/*
 * Creates the HTTP transfer manager and runs its per-host pools of reusable libcurl handles.
 * http_tx_manager_new sets up libcurl once per process, along with the task tables, the trust-file
 * paths and the reply regexes. http_tx_manager_start deletes the old trust file and starts the
 * rate timer. Callers look up a host's pool, take a connection with http_conn_pool_get and give it
 * back with http_conn_pool_put. That call either resets the connection and queues it as idle, or,
 * when it is marked release, destroys it and counts a failure for the host. Each pool's own lock
 * guards its idle queue and failure count, while pools_lock guards only the host-to-pool table.
 */
#include "http-tx-mgr.h"

#include "fileops.h"
#include "http-tx-task.h"
#include "lumivar-session.h"
#include "timer.h"

#include <glib/gstdio.h>
#include <openssl/ssl.h>

namespace {

GRegex *compile_regex (const char *pattern)
{
    GError *error = nullptr;
    // On failure the regex is NULL and the error is logged and cleared; the manager keeps the
    // NULL, which matches nothing.
    GRegex *regex = g_regex_new (pattern, GRegexCompileFlags (0), GRegexMatchFlags (0), &error);
    if (!regex) {
        g_warning ("Failed to create regex '%s': %s\n", pattern, error ? error->message : "");
        g_clear_error (&error);
    }
    return regex;
}

// Takes NULL, and a connection whose handle was never made, so the flush loop below can pass any
// queued entry.
void connection_free (HttpConnection *conn)
{
    if (!conn)
        return;
    if (conn->handle)
        curl_easy_cleanup (conn->handle);
    g_free (conn);
}

} // namespace

HttpTxManager *http_tx_manager_new (struct _LumivarSession *session)
{
    /* libcurl's global state must be set up before any thread uses it.
     * OpenSSL is told to keep its state at exit: a transfer thread still
     * loading certificates while the process ends would otherwise use
     * locks its exit handler has already freed. */
    static gsize curl_ready = 0;
    // g_once_init_enter lets only the first caller run the set-up; any other thread entering at
    // the same time waits until g_once_init_leave.
    if (g_once_init_enter (&curl_ready)) {
        OPENSSL_init_ssl (OPENSSL_INIT_NO_ATEXIT, NULL);
        curl_global_init (CURL_GLOBAL_ALL);
        g_once_init_leave (&curl_ready, 1);
    }

    HttpTxManager *mgr = g_new0 (HttpTxManager, 1);
    // Both task tables free their key copies and drop the table's task reference when an entry is
    // removed or replaced.
    mgr->download_tasks =
        g_hash_table_new_full (g_str_hash, g_str_equal, g_free, (GDestroyNotify)http_tx_task_free);
    mgr->upload_tasks =
        g_hash_table_new_full (g_str_hash, g_str_equal, g_free, (GDestroyNotify)http_tx_task_free);
    g_mutex_init (&mgr->tasks_lock);
    // No destroy functions: the key is the pool's own host string, and pools live as long as the
    // manager.
    mgr->pools = g_hash_table_new (g_str_hash, g_str_equal);
    g_mutex_init (&mgr->pools_lock);
    g_mutex_init (&mgr->ca_bundle_lock);

    const char *data_dir = session ? session->lumv_dir : nullptr;
    // Without a session folder both paths stay NULL, so preparing the trust file returns -1 and
    // stored certificates are skipped.
    if (data_dir) {
        mgr->ca_bundle_path = g_build_filename (data_dir, "ca-bundle.pem", nullptr);
        mgr->certs_db_path = g_build_filename (data_dir, "certs.db", nullptr);
    }
    mgr->system_ca_bundle_path = g_strdup (HTTP_SYSTEM_CA_BUNDLE);

    mgr->locked_file_regex = compile_regex ("File (.+) is locked");
    mgr->folder_perm_regex =
        compile_regex ("Update to path (.+) is not allowed by folder permission settings");
    mgr->too_many_files_regex = compile_regex ("Too many files in library");
    return mgr;
}

int http_tx_manager_start (HttpTxManager *mgr)
{
    g_return_val_if_fail (mgr != nullptr, -1);

    /* The trust file reflects the system certificates of the last run;
     * the first request builds it anew. */
    if (mgr->ca_bundle_path) {
        g_mutex_lock (&mgr->ca_bundle_lock);
        // Under the lock that serialises building, so the unlink cannot interleave with a build's
        // existence check.
        lumv_unlink (mgr->ca_bundle_path);
        g_mutex_unlock (&mgr->ca_bundle_lock);
    }

    // A second start keeps the existing timer rather than adding another.
    if (!mgr->rate_timer)
        mgr->rate_timer = lumv_timer_new (http_tx_update_task_rates, mgr, 1000);
    return 0;
}

HttpConnectionPool *http_conn_pool_find (HttpTxManager *mgr, const char *host)
{
    g_return_val_if_fail (mgr != nullptr, nullptr);
    g_return_val_if_fail (host != nullptr, nullptr);

    // Lookup and insertion happen under one lock, so two threads asking for the same host text get
    // the same pool.
    g_mutex_lock (&mgr->pools_lock);
    HttpConnectionPool *pool =
        static_cast<HttpConnectionPool *> (g_hash_table_lookup (mgr->pools, host));
    if (!pool) {
        pool = g_new0 (HttpConnectionPool, 1);
        pool->manager = mgr;
        pool->host = g_strdup (host);
        pool->idle = g_queue_new ();
        g_mutex_init (&pool->lock);
        g_hash_table_insert (mgr->pools, pool->host, pool);
    }
    g_mutex_unlock (&mgr->pools_lock);
    return pool;
}

HttpConnection *http_conn_pool_get (HttpConnectionPool *pool)
{
    g_return_val_if_fail (pool != nullptr, nullptr);

    g_mutex_lock (&pool->lock);
    // The lock is dropped before curl_easy_init, so making a new handle never blocks other users
    // of the pool.
    HttpConnection *conn = static_cast<HttpConnection *> (g_queue_pop_head (pool->idle));
    g_mutex_unlock (&pool->lock);
    if (conn)
        return conn;

    CURL *handle = curl_easy_init ();
    if (!handle)
        return nullptr;
    conn = g_new0 (HttpConnection, 1);
    conn->handle = handle;
    conn->pool = pool;
    return conn;
}

void http_conn_pool_put (HttpConnectionPool *pool, HttpConnection *conn)
{
    if (!pool || !conn)
        return;
    // The hooks belong to the task that used the connection; clearing them keeps the next user
    // from being aborted by that task's cancel.
    conn->abort_check = nullptr;
    conn->abort_data = nullptr;

    if (conn->release) {
        connection_free (conn);
        GQueue dropped = G_QUEUE_INIT;
        g_mutex_lock (&pool->lock);
        pool->err_count++;
        // Example: the first and second consecutive failures only count; the third empties the
        // idle queue, and so does each further failure until a success resets the count.
        if (pool->err_count >= 3) {
            /* The host looks unreachable: idle connections to it are
             * probably dead too. The count is left as it is, so each
             * further failure flushes again. */
            dropped = *pool->idle;
            g_queue_init (pool->idle);
        }
        g_mutex_unlock (&pool->lock);
        for (GList *l = dropped.head; l; l = l->next)
            connection_free (static_cast<HttpConnection *> (l->data));
        g_list_free (dropped.head);
        return;
    }

    // curl_easy_reset clears the options the last request set but keeps the handle's live
    // connections and caches for reuse.
    curl_easy_reset (conn->handle);
    g_mutex_lock (&pool->lock);
    // One clean return ends the run of failures.
    pool->err_count = 0;
    g_queue_push_tail (pool->idle, conn);
    g_mutex_unlock (&pool->lock);
}

guint http_conn_pool_idle_count (HttpConnectionPool *pool)
{
    g_return_val_if_fail (pool != nullptr, 0);
    g_mutex_lock (&pool->lock);
    guint n = g_queue_get_length (pool->idle);
    g_mutex_unlock (&pool->lock);
    return n;
}

int http_tx_manager_get_connection (HttpTxManager *mgr, const char *host, HttpConnectionPool **pool,
                                    HttpConnection **conn)
{
    *conn = nullptr;
    *pool = http_conn_pool_find (mgr, host);
    if (!*pool) {
        g_warning ("Failed to create connection pool for host %s.\n", host);
        return -1;
    }
    *conn = http_conn_pool_get (*pool);
    if (!*conn) {
        g_warning ("Failed to get connection to host %s.\n", host);
        return -1;
    }
    return 0;
}
