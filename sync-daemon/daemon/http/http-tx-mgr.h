/*
 * The HTTP transfer manager: the daemon's client of the server's sync
 * protocol.
 *
 * The manager keeps one connection pool per server address (the host text
 * that the request URLs start with). Every request takes a reusable libcurl
 * connection from the pool of its host and gives it back afterwards; a
 * connection whose last request failed below HTTP is destroyed instead of
 * reused, and three such failures in a row on one host drop every idle
 * connection of that host. The request primitives are in http-request.h,
 * the transfer-task registry in http-tx-task.h, the single requests of the
 * protocol in http-queries.h.
 *
 * Calling sequence: http_tx_manager_new while the session is created (main
 * thread, before any other thread uses libcurl), http_tx_manager_start on
 * the main loop once the session has started. Pools and connections are
 * used from any thread:
 *
 *   pool = http_conn_pool_find (mgr, host);
 *   conn = http_conn_pool_get (pool);
 *   http_get (conn, url, ...);                  -- marks conn on failure
 *   http_conn_pool_put (pool, conn);
 *
 * Errors: http_tx_manager_new cannot fail; http_conn_pool_get returns NULL
 * when libcurl cannot make a handle (the caller logs "Failed to get
 * connection to host %s.\n" and reports error 26).
 */
#ifndef LUMV_HTTP_TX_MGR_H
#define LUMV_HTTP_TX_MGR_H

#include <curl/curl.h>
#include <glib.h>

struct _LumivarSession;
struct LumvTimer;

typedef struct HttpTxManager HttpTxManager;

typedef struct HttpConnectionPool {
    /* The manager whose settings the requests on this pool's connections use. */
    HttpTxManager *manager;
    /* Copy of the host text the requests use. */
    char *host;
    /* Idle HttpConnection, oldest first. */
    GQueue *idle;
    /* Guards idle and err_count. */
    GMutex lock;
    /* Consecutive transfers on this host that failed below HTTP. */
    int err_count;
} HttpConnectionPool;

typedef struct HttpConnection {
    CURL *handle;
    /* 1: the last request failed below HTTP; destroyed instead of reused. */
    int release;
    /* The pool the connection came from. */
    HttpConnectionPool *pool;
    /* When set, an exchange on the connection is aborted once it answers
     * TRUE; it is asked about once a second, also while nothing arrives,
     * so a stalled transfer notices a cancel. Cleared by
     * http_conn_pool_put. */
    gboolean (*abort_check) (void *data);
    void *abort_data;
} HttpConnection;

struct HttpTxManager {
    /* Library id -> HttpTxTask; changed on the main loop under tasks_lock
     * (http-tx-task.h). */
    GHashTable *download_tasks;
    GHashTable *upload_tasks;
    GMutex tasks_lock;

    /* Host -> HttpConnectionPool; pools live as long as the manager. */
    GHashTable *pools;
    /* Guards pools; never held while a pool's lock is taken. */
    GMutex pools_lock;

    /* The 1000 ms rate timer (http-tx-task.h). */
    struct LumvTimer *rate_timer;

    /* "ca-bundle.pem" in the data folder: the trust file of every request. */
    char *ca_bundle_path;
    /* The system's bundle the trust file is built from. */
    char *system_ca_bundle_path;
    /* Serialises building the trust file. */
    GMutex ca_bundle_lock;
    /* "certs.db" in the data folder: certificates the user accepted. */
    char *certs_db_path;

    /* Matched against reply bodies of the upload's final request; an
     * expression that did not compile is NULL and never matches. */
    GRegex *locked_file_regex;
    GRegex *folder_perm_regex;
    GRegex *too_many_files_regex;

    /* Set at start-up by the areas above this one. */
    /* Checks `head_id` out into the worktree of the download `task`; a
     * CHECKOUT_* result (http-download.h). NULL fails the download there. */
    int (*checkout_head) (struct HttpTxTask *task, const char *head_id);
    /* Counts bytes that a part of a multipart upload of library `repo_id`
     * sent towards the whole; NULL counts nothing. */
    void (*count_multipart_bytes) (const char *repo_id, int bytes);
    /* The counters of bytes sent and received since the last rate tick,
     * which their owner clears every second, and the limits in bytes per
     * second (0: none) that every task's bytes count against. NULL: a
     * task's bytes count for the task alone. */
    gint *sent_bytes, *recv_bytes;
    gint *upload_limit, *download_limit;
};

/* What a download or an upload starts with. Start from HTTP_TX_OPTIONS_INIT
 * and set the fields the call needs: a new field then breaks no caller.
 * Texts are copied. */
typedef struct HttpTxOptions {
    /* HTTP_TX_OPTIONS_VERSION of the caller's header. */
    unsigned int version;
    const char *repo_id;
    /* The library's storage format version. */
    int repo_version;
    /* The server, and the library's access token on it. */
    const char *host;
    const char *token;
    int protocol_version;
    /* The file server is reached directly at `host`. */
    int fileserver_direct;

    /* Downloads only. The commit to fetch and check out. */
    const char *head_id;
    /* 1: a library being cloned, which has no record yet; `passwd` and
     * `worktree` are then the clone's. */
    int is_clone;
    const char *passwd;
    const char *worktree;
    /* The account, and the library's name for messages. */
    const char *email;
    const char *username;
    const char *repo_name;
} HttpTxOptions;

#define HTTP_TX_OPTIONS_VERSION 1
#define HTTP_TX_OPTIONS_INIT                                                                       \
    {                                                                                              \
        HTTP_TX_OPTIONS_VERSION                                                                    \
    }

/* The system bundle that the trust file is built from on this platform. */
#define HTTP_SYSTEM_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt"

/* A manager with empty tables for `session` (whose data folder holds the
 * trust file and certs.db). Never NULL. */
HttpTxManager *http_tx_manager_new (struct _LumivarSession *session);

/* Deletes the trust file (the first request rebuilds it from the current
 * system certificates) and starts the rate timer. Always 0. */
int http_tx_manager_start (HttpTxManager *mgr);

/* The pool of `host` (exact text), created on first use. */
HttpConnectionPool *http_conn_pool_find (HttpTxManager *mgr, const char *host);

/* The oldest idle connection of the pool, or a new one; NULL when libcurl
 * cannot make a handle. */
HttpConnection *http_conn_pool_get (HttpConnectionPool *pool);

/* Gives `conn` back (NULL does nothing). A released connection is
 * destroyed and counts towards the host's failures: at three or more in a
 * row every idle connection of the pool is destroyed too. Otherwise the
 * handle's options are reset, the failure count goes back to 0 and the
 * connection becomes idle. */
void http_conn_pool_put (HttpConnectionPool *pool, HttpConnection *conn);

/* Number of idle connections of the pool. */
guint http_conn_pool_idle_count (HttpConnectionPool *pool);

/* Finds the pool of `host` and takes a connection; on failure logs why,
 * sets *pool or *conn to NULL and returns -1. */
int http_tx_manager_get_connection (HttpTxManager *mgr, const char *host, HttpConnectionPool **pool,
                                    HttpConnection **conn);

#endif
