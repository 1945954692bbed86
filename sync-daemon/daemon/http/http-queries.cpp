/*
 * Runs single asynchronous server queries, each as a job: protocol version, a library's head
 * commit, a ping and a GET of any URL. The public function packs its arguments into a request
 * struct, and schedule_request hands it to the job manager. The *_thread function then does the
 * blocking HTTP work on a pooled connection and fills the struct's result. Last, the *_done
 * function passes that result to the caller's callback and deletes the struct. Results start
 * zeroed, so every field a thread does not set reads 0.
 */
#include "http-queries.h"

#include "http-request.h"
#include "job-mgr.h"
#include "log.h"
#include "lumivar-session.h"
#include "utils.h"

#include <jansson.h>
#include <string.h>

#include <string>

namespace {

/* Schedules `thread` and `done` for `req`; frees `req` and returns -1 when
 * the job cannot be scheduled. */
template <typename Req>
int schedule_request (HttpTxManager *mgr, Req *req, LumvJobFunc thread, LumvJobDoneFunc done)
{
    // Without a session or job manager, or when scheduling fails, the request is deleted here and
    // its callback never runs.
    LumvJobManager *job_mgr = lumv ? lumv->job_mgr : nullptr;
    if (!job_mgr || lumv_job_manager_schedule_job (job_mgr, thread, done, req) < 0) {
        delete req;
        return -1;
    }
    return 0;
}

/* ---------------------------------------------------------------- protocol version */

struct ProtocolVersionRequest {
    HttpTxManager *mgr;
    std::string host;
    int fileserver_direct;
    HttpProtocolVersionCallback callback;
    void *user_data;
    ProtocolVersionCheckResult result = {};
};

void *check_protocol_version_thread (void *data)
{
    ProtocolVersionRequest *req = static_cast<ProtocolVersionRequest *> (data);
    ProtocolVersionCheckResult *res = &req->result;
    HttpConnectionPool *pool;
    HttpConnection *conn;
    // Without a connection the result carries this fixed error code and check_success stays 0.
    if (http_tx_manager_get_connection (req->mgr, req->host.c_str (), &pool, &conn) < 0) {
        res->error_code = 26;
        return req;
    }

    char *url = http_build_url (req->host.c_str (), req->fileserver_direct, "protocol-version");
    int status = 0, curl_error = 0;
    char *rsp = nullptr;
    gint64 rsp_size = 0;
    if (http_get (conn, url, nullptr, &status, &rsp, &rsp_size, nullptr, nullptr, TRUE,
                  HTTP_LOW_SPEED_TIME, &curl_error) < 0) {
        res->error_code = curl_error_to_sync_error (curl_error);
        goto out;
    }

    // check_success only means the server answered. The version is known only when not_supported
    // is still 0.
    res->check_success = 1;
    // A non-200 answer counts as unsupported and also carries the status mapped to a sync error.
    if (status != 200) {
        g_warning ("Bad response code for GET %s: %d.\n", url, status);
        res->not_supported = 1;
        res->error_code = http_status_to_sync_error (status);
    } else if (!rsp) {
        res->not_supported = 1;
    } else {
        std::string error_text;
        json_t *root = http_reply_to_json (rsp, rsp_size, &error_text);
        // json_object_get returns NULL for a root that is not an object, and that case is treated
        // as a missing version.
        json_t *version = root ? json_object_get (root, "version") : nullptr;
        if (!root) {
            g_warning ("Parse response failed: %s.\n", error_text.c_str ());
            res->not_supported = 1;
        } else if (!json_is_integer (version) || json_integer_value (version) < 0 ||
                   json_integer_value (version) > G_MAXINT) {
            g_warning ("Response doesn't contain protocol version.\n");
            res->not_supported = 1;
        } else {
            res->version = (int)json_integer_value (version);
        }
        // root may be NULL here; json_decref accepts NULL.
        json_decref (root);
    }

out:
    http_conn_pool_put (pool, conn);
    g_free (rsp);
    g_free (url);
    return req;
}

void check_protocol_version_done (void *data)
{
    ProtocolVersionRequest *req = static_cast<ProtocolVersionRequest *> (data);
    req->callback (&req->result, req->user_data);
    delete req;
}

/* ---------------------------------------------------------------- head commit */

struct HeadCommitRequest {
    HttpTxManager *mgr;
    std::string repo_id;
    int repo_version;
    std::string host;
    std::string token;
    int fileserver_direct;
    HttpHeadCommitCallback callback;
    void *user_data;
    HeadCommitCheckResult result = {};
};

void *check_head_commit_thread (void *data)
{
    HeadCommitRequest *req = static_cast<HeadCommitRequest *> (data);
    HeadCommitCheckResult *res = &req->result;
    HttpConnectionPool *pool;
    HttpConnection *conn;
    if (http_tx_manager_get_connection (req->mgr, req->host.c_str (), &pool, &conn) < 0) {
        res->error_code = 26;
        return req;
    }

    const char *repo_id = req->repo_id.c_str ();
    char *url =
        http_build_url (req->host.c_str (), req->fileserver_direct, "repo/%s/commit/HEAD", repo_id);
    int status = 0, curl_error = 0;
    char *rsp = nullptr;
    gint64 rsp_size = 0;
    if (http_get (conn, url, req->token.c_str (), &status, &rsp, &rsp_size, nullptr, nullptr, TRUE,
                  HTTP_LOW_SPEED_TIME, &curl_error) < 0) {
        // A transport failure maps curl's error; check_success stays 0.
        res->error_code = curl_error_to_sync_error (curl_error);
    } else if (status == 200) {
        std::string error_text;
        json_t *root = http_reply_to_json (rsp, rsp_size, &error_text);
        json_t *corrupt = root ? json_object_get (root, "is_corrupted") : nullptr;
        json_t *head = root ? json_object_get (root, "head_commit_id") : nullptr;
        if (!root) {
            g_warning ("Parse response failed: %s.\n", error_text.c_str ());
            res->error_code = 13;
        } else if (json_is_integer (corrupt) && json_integer_value (corrupt) != 0) {
            res->is_corrupt = 1;
            res->check_success = 1;
        } else if (!json_is_string (head)) {
            g_warning ("Check head commit for repo %s failed. "
                       "Response doesn't contain head commit id.\n",
                       repo_id);
            res->error_code = 13;
        } else if (!is_object_id_valid (json_string_value (head))) {
            g_warning ("Check head commit for repo %s failed. "
                       "Response contains invalid head commit id.\n",
                       repo_id);
            res->error_code = 13;
        } else {
            // Takes 40 characters of the id and ends the string at index 40.
            memcpy (res->head_commit, json_string_value (head), 40);
            res->head_commit[40] = '\0';
            res->check_success = 1;
        }
        json_decref (root);
    } else if (status == 444) {
        res->is_deleted = 1;
        res->check_success = 1;
    } else {
        // Any other status fails with the status mapped to a sync error.
        g_warning ("Bad response code for GET %s: %d.\n", url, status);
        res->error_code = http_status_to_sync_error (status);
    }

    http_conn_pool_put (pool, conn);
    g_free (rsp);
    g_free (url);
    return req;
}

void check_head_commit_done (void *data)
{
    HeadCommitRequest *req = static_cast<HeadCommitRequest *> (data);
    req->callback (&req->result, req->user_data);
    delete req;
}

/* ---------------------------------------------------------------- ping */

struct PingRequest {
    HttpTxManager *mgr;
    std::string host;
    int is_notif_server;
    HttpPingCallback callback;
    void *user_data;
    int alive = 0;
};

// alive is 1 only when the GET answers 200. A connection or transport failure leaves it 0. The
// path is <host>/ping for a notification server and <host>/notification/ping otherwise.
void *ping_server_thread (void *data)
{
    PingRequest *req = static_cast<PingRequest *> (data);
    HttpConnectionPool *pool;
    HttpConnection *conn;
    if (http_tx_manager_get_connection (req->mgr, req->host.c_str (), &pool, &conn) < 0)
        return req;

    /* These paths never take the "lumvhttp/" prefix. */
    char *url = g_strdup_printf (req->is_notif_server ? "%s/ping" : "%s/notification/ping",
                                 req->host.c_str ());
    int status = 0, curl_error = 0;
    // No body is collected; only the status matters.
    if (http_get (conn, url, nullptr, &status, nullptr, nullptr, nullptr, nullptr, TRUE,
                  HTTP_LOW_SPEED_TIME, &curl_error) == 0)
        req->alive = status == 200;
    http_conn_pool_put (pool, conn);
    g_free (url);
    return req;
}

void ping_server_done (void *data)
{
    PingRequest *req = static_cast<PingRequest *> (data);
    req->callback (req->alive, req->user_data);
    delete req;
}

/* ---------------------------------------------------------------- URL GET */

struct GetUrlRequest {
    HttpTxManager *mgr;
    std::string host;
    std::string url;
    std::string token;
    // The token string is "" when none was given, so this flag tells no token apart from an empty
    // one.
    bool has_token;
    HttpGetUrlCallback callback;
    void *user_data;
    UrlGetResult result = {};
};

void *get_url_thread (void *data)
{
    GetUrlRequest *req = static_cast<GetUrlRequest *> (data);
    UrlGetResult *res = &req->result;
    HttpConnectionPool *pool;
    HttpConnection *conn;
    if (http_tx_manager_get_connection (req->mgr, req->host.c_str (), &pool, &conn) < 0) {
        res->error_code = 26;
        return req;
    }

    const char *url = req->url.c_str ();
    int status = 0, curl_error = 0;
    char *rsp = nullptr;
    gint64 rsp_size = 0;
    if (http_get (conn, url, req->has_token ? req->token.c_str () : nullptr, &status, &rsp,
                  &rsp_size, nullptr, nullptr, TRUE, HTTP_LOW_SPEED_TIME, &curl_error) < 0) {
        res->error_code = curl_error_to_sync_error (curl_error);
    } else {
        // The body is kept whether or not the status is 200. http_status is filled only for a
        // non-200 answer.
        if (status == 200) {
            res->success = 1;
        } else {
            g_warning ("Bad response code for GET %s: %d.\n", url, status);
            res->http_status = status;
            res->error_code = http_status_to_sync_error (status);
        }
        /* Collected replies are far below 2 GiB (HTTP_MAX_REPLY_SIZE). */
        res->rsp_content = rsp;
        res->rsp_size = (int)rsp_size;
        // The result now owns the body; nulling rsp keeps the g_free below from freeing it.
        rsp = nullptr;
    }

    http_conn_pool_put (pool, conn);
    g_free (rsp);
    return req;
}

void get_url_done (void *data)
{
    GetUrlRequest *req = static_cast<GetUrlRequest *> (data);
    req->callback (&req->result, req->user_data);
    // The body is freed right after the callback returns, so the callback must copy anything it
    // keeps.
    g_free (req->result.rsp_content);
    delete req;
}

} // namespace

// Returns 0 once the query is scheduled, and its callback then runs once with the result. On -1
// the callback never runs.
int http_tx_manager_check_protocol_version (HttpTxManager *mgr, const char *host,
                                            int fileserver_direct,
                                            HttpProtocolVersionCallback callback, void *user_data)
{
    g_return_val_if_fail (mgr != nullptr && host != nullptr && callback != nullptr, -1);

    ProtocolVersionRequest *req =
        new ProtocolVersionRequest{mgr, host, fileserver_direct, callback, user_data};
    return schedule_request (mgr, req, check_protocol_version_thread, check_protocol_version_done);
}

int http_tx_manager_check_head_commit (HttpTxManager *mgr, const char *repo_id, int repo_version,
                                       const char *host, const char *token, int fileserver_direct,
                                       HttpHeadCommitCallback callback, void *user_data)
{
    g_return_val_if_fail (mgr != nullptr && repo_id != nullptr && host != nullptr, -1);
    // A token is required here, unlike in http_tx_manager_get_url, where NULL means no token.
    g_return_val_if_fail (token != nullptr && callback != nullptr, -1);

    HeadCommitRequest *req = new HeadCommitRequest{
        mgr, repo_id, repo_version, host, token, fileserver_direct, callback, user_data};
    return schedule_request (mgr, req, check_head_commit_thread, check_head_commit_done);
}

int http_tx_manager_ping_server (HttpTxManager *mgr, const char *host, int is_notif_server,
                                 HttpPingCallback callback, void *user_data)
{
    g_return_val_if_fail (mgr != nullptr && host != nullptr && callback != nullptr, -1);

    PingRequest *req = new PingRequest{mgr, host, is_notif_server, callback, user_data};
    return schedule_request (mgr, req, ping_server_thread, ping_server_done);
}

int http_tx_manager_get_url (HttpTxManager *mgr, const char *host, const char *url,
                             const char *token, HttpGetUrlCallback callback, void *user_data)
{
    g_return_val_if_fail (mgr != nullptr && host != nullptr && url != nullptr, -1);
    g_return_val_if_fail (callback != nullptr, -1);

    GetUrlRequest *req = new GetUrlRequest{
        mgr, host, url, token ? token : "", token != nullptr, callback, user_data};
    return schedule_request (mgr, req, get_url_thread, get_url_done);
}
