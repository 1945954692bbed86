/*
 * HTTP request primitives of the sync protocol, URL building and the
 * mappings of libcurl codes and HTTP statuses to sync error ids.
 *
 * A primitive runs one exchange on a connection taken from a pool
 * (http-tx-mgr.h) and blocks the calling thread until it ends. Every
 * request carries the same set-up: the client's User-Agent, the library
 * token in "Lumivar-Repo-Token" and "Authorization: Token" when one is
 * given, the trust file and the certificates the user accepted for the
 * request's host (certs.db),
 * the configured proxy, a low-speed abort, larger socket buffers. Redirects
 * are followed (a POST stays a POST); the token headers go only to the host
 * of the original URL, never to another scheme, host or port.
 *
 * Errors: a primitive returns 0 when an HTTP status was obtained, whatever
 * it is (callers judge it: 200 is the protocol's only success), and -1
 * when the exchange failed below HTTP. Then the libcurl code is written to
 * *curl_error, no reply buffer is handed out, and the connection is marked
 * for release so that http_conn_pool_put destroys it. Callers turn codes
 * and statuses into sync error ids with the two mappings below.
 *
 * Reply bodies are new buffers (g_free), not NUL-terminated. A collected
 * reply larger than HTTP_MAX_REPLY_SIZE aborts the exchange.
 */
#ifndef LUMV_HTTP_REQUEST_H
#define LUMV_HTTP_REQUEST_H

#include "http-tx-mgr.h"

#include <curl/curl.h>
#include <glib.h>
#include <jansson.h>

#include <string>

#define HTTP_USER_AGENT "Lumivar/9.0.21 (Windows NT)"

/* Low-speed time of every request but the fs-id list. */
#define HTTP_LOW_SPEED_TIME 300
/* Low-speed time of the fs-id list. */
#define HTTP_LOW_SPEED_TIME_LONG 1800

/* Seconds a request waits for its connection to be made. */
#define HTTP_CONNECT_TIMEOUT 30

/* Largest reply body collected into memory. */
#define HTTP_MAX_REPLY_SIZE (512LL * 1024 * 1024)

/* Most redirects followed by one request. */
#define HTTP_MAX_REDIRECTS 10

/* GET `url`. With `rsp_content` the reply body is collected and handed out
 * in *rsp_content / *rsp_size; without it, `callback` (when given) receives
 * the body as libcurl's write callback with `cb_data`. `timeout` switches
 * the low-speed abort on: fewer than 1 byte per second for `timeout_sec`
 * seconds. */
int http_get (HttpConnection *conn, const char *url, const char *token, int *rsp_status,
              char **rsp_content, gint64 *rsp_size, curl_write_callback callback, void *cb_data,
              gboolean timeout, int timeout_sec, int *curl_error);

/* POST the `req_size` bytes of `req_content` (required) to `url`. The
 * low-speed time is HTTP_LOW_SPEED_TIME. */
int http_post (HttpConnection *conn, const char *url, const char *token, const char *req_content,
               gint64 req_size, int *rsp_status, char **rsp_content, gint64 *rsp_size,
               gboolean timeout, int *curl_error);

/* PUT to `url` a body of `req_size` bytes: `req_content` when given; else
 * read through `callback` (`cb_data`), rewound through `seek_cb`; else an
 * empty body. */
int http_put (HttpConnection *conn, const char *url, const char *token, const char *req_content,
              gint64 req_size, curl_read_callback callback, void *cb_data,
              curl_seek_callback seek_cb, int *rsp_status, char **rsp_content, gint64 *rsp_size,
              gboolean timeout, int *curl_error);

/* The sync error id of a libcurl failure. */
int curl_error_to_sync_error (int curl_error);

/* The sync error id of an HTTP status other than 200. */
int http_status_to_sync_error (int status);

/* `host` "/" ["lumvhttp/" unless fileserver_direct] and the formatted path.
 * Ids go into the path as they are; texts that may hold any character must
 * be escaped with http_url_escape first. */
char *http_build_url (const char *host, int fileserver_direct, const char *path_format, ...)
    G_GNUC_PRINTF (3, 4);

/* `text` with every byte outside letters, digits, "-", ".", "_" and "~"
 * written as "%XX" ("/" and non-ASCII bytes included). */
char *http_url_escape (const char *text);

/* A reply body read as JSON (a new reference), or NULL with the parser's
 * text, or "empty reply" for no body, in `*error_text`. */
json_t *http_reply_to_json (const char *data, gint64 size, std::string *error_text);

/* Internal parts of the request set-up, for the primitives and their tests. */

/* Sets the proxy of the session's settings on `handle`. 0, or -1 when the
 * configured proxy cannot be used (a SOCKS proxy without a port): the
 * request must then not run, so that it never bypasses the proxy. */
int set_proxy_options (CURL *handle, HttpTxManager *mgr, gboolean is_https);

/* Builds the trust file when it does not exist. 0 when it exists
 * afterwards, -1 (logged) otherwise. The websocket of the notification
 * client trusts the same file. */
int http_tx_manager_prepare_ca_bundle (HttpTxManager *mgr);

/* Sets the trust file as the CA file of `handle`, building it first when
 * it does not exist. Logged failures leave the handle without a CA file. */
void load_ca_bundle (CURL *handle, HttpTxManager *mgr);

/* Adds to the store of the OpenSSL context `ssl_ctx` the certificates of
 * certs.db that the user accepted for the host of `url`: rows whose key
 * ("scheme://host[:port]") names that host, on any port. Other hosts' rows
 * are no authority here. Bad rows are logged and skipped; a missing file or
 * table adds nothing. */
void http_add_stored_certs (HttpTxManager *mgr, void *ssl_ctx, const char *url);

/* libcurl's TLS-context callback: http_add_stored_certs for the URL of the
 * transfer being connected. Always CURLE_OK. `data` is the manager. */
CURLcode add_stored_certs_to_ssl_ctx (CURL *handle, void *ssl_ctx, void *data);

/* Writes a copy of one block of libcurl's trace to `out`, with the values
 * of the token, authorization and proxy-authorization headers hidden. */
void http_trace_write_masked (FILE *out, curl_infotype type, const char *data, size_t size);

#endif
