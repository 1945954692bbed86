/*
 * Runs one blocking HTTP exchange (GET, POST or PUT) on the libcurl handle of a pooled connection,
 * and writes libcurl's trace with token headers hidden. http_get, http_post and http_put fill a
 * RequestParams and a ReplySink on their own stack and pass them to http_request. http_request
 * loops over redirect hops: setup_request resets the handle and sets every option afresh,
 * curl_easy_perform runs the exchange, and write_reply sends the body to a growing ReplyBuffer,
 * the caller's callback or nowhere. Redirects are followed here rather than by libcurl, so that
 * the token is dropped for another origin. On any failure below HTTP the connection is marked for
 * release and no buffer is handed out.
 */
#include "http-request.h"

#include "log.h"
#include "lumivar-session.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include <string>

#undef DEBUG_FLAG
#define DEBUG_FLAG LUMIVAR_DEBUG_HTTP

namespace {

enum class Method { GET, POST, PUT };

const char *method_name (Method m)
{
    switch (m) {
    case Method::GET:
        return "GET";
    case Method::POST:
        return "POST";
    case Method::PUT:
        return "PUT";
    }
    // Reached only for a value outside the three enumerators.
    return "GET";
}

/* A request body in memory, read from `pos` on. */
struct RequestBody {
    // Borrowed from the caller and never freed here; `pos` is advanced by read_request_body and
    // set back to 0 for a resend.
    const char *data;
    gint64 size;
    gint64 pos;
};

/* A reply body collected into memory. */
struct ReplyBuffer {
    // `size` bytes are in use out of `cap` allocated; `data` is either handed to the caller or
    // freed by http_request.
    char *data = nullptr;
    size_t size = 0;
    size_t cap = 0;
};

/* Where the reply body of one exchange goes. */
struct ReplySink {
    // Queried for the status of the reply being received, to recognise redirect bodies.
    CURL *handle;
    /* Collect into this buffer, or else ... */
    ReplyBuffer *buf;
    /* ... hand the body to the caller's callback, or else drop it. */
    curl_write_callback user_cb;
    void *user_data;
};

/* Everything one request needs besides its URL and token. */
struct RequestParams {
    Method method;
    // Set for an in-memory body; otherwise a PUT may stream through `read_cb`/`seek_cb` with
    // `rw_data`.
    RequestBody *mem_body;
    curl_read_callback read_cb;
    curl_seek_callback seek_cb;
    void *rw_data;
    gint64 body_size;
    ReplySink *sink;
    gboolean timeout;
    int timeout_sec;
};

size_t read_request_body (char *ptr, size_t size, size_t nmemb, void *userp)
{
    RequestBody *body = static_cast<RequestBody *> (userp);
    // Rejects a size * nmemb product that would wrap; the abort ends the exchange with a libcurl
    // error.
    if (size != 0 && nmemb > G_MAXSIZE / size)
        return CURL_READFUNC_ABORT;
    gint64 remaining = body->size - body->pos;
    // Returning 0 tells libcurl the body has ended.
    if (remaining <= 0)
        return 0;
    size_t n = size * nmemb;
    // Copies at most what is left: for example, 16384 requested with 100 remaining copies 100.
    if ((guint64)remaining < n)
        n = (size_t)remaining;
    memcpy (ptr, body->data + body->pos, n);
    body->pos += n;
    return n;
}

int rewind_request_body (void *userp, curl_off_t offset, int origin)
{
    RequestBody *body = static_cast<RequestBody *> (userp);
    // Only a rewind to the start is supported, which is all a resend of the body needs; any other
    // position fails and libcurl gives up the resend.
    if (offset != 0 || origin != SEEK_SET)
        return CURL_SEEKFUNC_FAIL;
    body->pos = 0;
    return CURL_SEEKFUNC_OK;
}

size_t read_nothing (char *ptr, size_t size, size_t nmemb, void *userp)
{
    // Used for a PUT without a body: the first read already reports the end.
    return 0;
}

/* Appends one delivered piece; 0 (abort) when the reply grows too large or
 * memory runs out. */
size_t collect_reply_body (ReplyBuffer *buf, const char *ptr, size_t n)
{
    // Returning 0 here equals the count delivered, so it does not abort.
    if (n == 0)
        return 0;
    // Compared in 64 bits so that the sum cannot wrap; a reply that would pass 512 MiB by even one
    // byte aborts the exchange.
    if ((guint64)buf->size + n > (guint64)HTTP_MAX_REPLY_SIZE) {
        g_warning ("Reply body larger than %lld bytes refused.\n", (long long)HTTP_MAX_REPLY_SIZE);
        return 0;
    }
    if (buf->size + n > buf->cap) {
        // Capacity starts at 16 KiB and doubles until the piece fits: an empty buffer receiving
        // 40000 bytes grows 16384 → 32768 → 65536.
        size_t cap = buf->cap ? buf->cap : 16384;
        while (cap < buf->size + n)
            cap *= 2;
        char *grown = static_cast<char *> (g_try_realloc (buf->data, cap));
        // On failure the old block stays in `buf->data` and is freed by http_request on its
        // failure path.
        if (!grown) {
            g_warning ("Not enough memory.\n");
            return 0;
        }
        buf->data = grown;
        buf->cap = cap;
    }
    memcpy (buf->data + buf->size, ptr, n);
    buf->size += n;
    return n;
}

/* libcurl's progress callback of a connection with an abort check:
 * non-zero aborts the exchange. */
int abort_if_asked (void *data, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    HttpConnection *conn = static_cast<HttpConnection *> (data);
    // A non-zero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
    return conn->abort_check && conn->abort_check (conn->abort_data) ? 1 : 0;
}

bool is_redirect_status (long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

/* TRUE when the reply being received is a redirect that will be followed:
 * its body belongs to nobody. */
bool receiving_redirect (CURL *handle)
{
    long status = 0;
    char *location = nullptr;
    if (curl_easy_getinfo (handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        return false;
    if (!is_redirect_status (status))
        return false;
    // With automatic following switched off, libcurl still reports the Location target here; a 3xx
    // without one is treated as a final reply.
    return curl_easy_getinfo (handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location;
}

size_t write_reply (char *ptr, size_t size, size_t nmemb, void *userp)
{
    ReplySink *sink = static_cast<ReplySink *> (userp);
    if (size != 0 && nmemb > G_MAXSIZE / size)
        return 0;
    size_t n = size * nmemb;
    // A redirect body is reported as consumed, so the transfer goes on, but it is kept out of the
    // buffer, which holds only the final reply's body.
    if (receiving_redirect (sink->handle))
        return n;
    // A buffer takes precedence over a user callback; with neither, the body is dropped by
    // reporting it as consumed.
    if (sink->buf)
        return collect_reply_body (sink->buf, ptr, n);
    if (sink->user_cb)
        return sink->user_cb (ptr, size, nmemb, sink->user_data);
    return n;
}

int set_socket_options (void *clientp, curl_socket_t fd, curlsocktype purpose)
{
    int sndbuf = 0;
    socklen_t len = sizeof (sndbuf);
    // Raises the send buffer to at least 128 KiB and never lowers it; a failure of either socket
    // option is ignored, and the socket is used as it is.
    if (getsockopt (fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, &len) == 0 && sndbuf < 131072) {
        sndbuf = 131072;
        setsockopt (fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof (sndbuf));
    }
    int on = 1;
    // Disables Nagle's algorithm, so that small writes such as headers leave at once.
    setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof (on));
    return CURL_SOCKOPT_OK;
}

int curl_trace (CURL *handle, curl_infotype type, char *data, size_t size, void *userp)
{
    // Only informational text and headers are traced; request and reply bodies never reach the
    // log.
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT)
        return 0;
    // The lock keeps lines from requests on other threads from interleaving in the log file.
    lumivar_log_lock ();
    FILE *fp = lumivar_log_get_file ();
    if (fp) {
        http_trace_write_masked (fp, type, data, size);
        fflush (fp);
    }
    lumivar_log_unlock ();
    return 0;
}

bool starts_with_nocase (const char *line, size_t len, const char *prefix)
{
    size_t plen = strlen (prefix);
    // The length check comes first because `line` is not NUL-terminated at `len`.
    return len >= plen && g_ascii_strncasecmp (line, prefix, plen) == 0;
}

/* Scheme, host and port of `url`, lower case, default port filled in;
 * FALSE when it does not parse. */
gboolean url_origin (const char *url, std::string &origin, std::string &scheme)
{
    CURLU *u = curl_url ();
    if (!u)
        return FALSE;
    char *s = nullptr, *h = nullptr, *p = nullptr;
    gboolean ok = curl_url_set (u, CURLUPART_URL, url, 0) == CURLUE_OK &&
                  curl_url_get (u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK &&
                  curl_url_get (u, CURLUPART_HOST, &h, 0) == CURLUE_OK &&
                  curl_url_get (u, CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) == CURLUE_OK;
    if (ok) {
        char *ls = g_ascii_strdown (s, -1), *lh = g_ascii_strdown (h, -1);
        scheme = ls;
        origin = std::string (ls) + "://" + lh + ":" + p;
        g_free (ls);
        g_free (lh);
    }
    curl_free (s);
    curl_free (h);
    curl_free (p);
    curl_url_cleanup (u);
    return ok;
}

/* Sets every option of one exchange on the connection's handle. 0, or -1
 * with *code set when the request must not run. */
int setup_request (HttpConnection *conn, const char *url, const char *token, const RequestParams &p,
                   curl_slist **headers, char *errbuf, CURLcode *code)
{
    CURL *h = conn->handle;
    HttpTxManager *mgr = conn->pool ? conn->pool->manager : nullptr;
    LumivarSession *session = lumv;

    // The handle is reused across requests; the reset clears the previous exchange's options, so
    // every option not set below falls back to libcurl's default.
    curl_easy_reset (h);

    if (lumivar_debug_flag_is_set (LUMIVAR_DEBUG_CURL)) {
        /* The trace goes through a filter that hides every token. */
        curl_easy_setopt (h, CURLOPT_DEBUGFUNCTION, curl_trace);
        curl_easy_setopt (h, CURLOPT_VERBOSE, 1L);
    }

    *headers = curl_slist_append (*headers, "User-Agent: " HTTP_USER_AGENT);
    if (p.method != Method::GET)
        /* An empty "Expect:" on the wire (libcurl's spelling for a header
         * without value is "Name;"): no 100-continue round trip. */
        *headers = curl_slist_append (*headers, "Expect;");
    // curl_slist_append keeps its own copy, so the formatted headers are freed right away.
    if (token) {
        char *h1 = g_strdup_printf ("Lumivar-Repo-Token: %s", token);
        char *h2 = g_strdup_printf ("Authorization: Token %s", token);
        *headers = curl_slist_append (*headers, h1);
        *headers = curl_slist_append (*headers, h2);
        g_free (h1);
        g_free (h2);
    }
    // The list must outlive curl_easy_perform; http_request detaches and frees it after each hop.
    curl_easy_setopt (h, CURLOPT_HTTPHEADER, *headers);
    curl_easy_setopt (h, CURLOPT_URL, url);
    // Requests run on worker threads, so libcurl must not use signals for its timeouts.
    curl_easy_setopt (h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (h, CURLOPT_ERRORBUFFER, errbuf);

    curl_easy_setopt (h, CURLOPT_CONNECTTIMEOUT, (long)HTTP_CONNECT_TIMEOUT);
    // The progress callback runs only when NOPROGRESS is 0, so it is installed just for
    // connections that carry an abort check.
    if (conn->abort_check) {
        curl_easy_setopt (h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt (h, CURLOPT_XFERINFOFUNCTION, abort_if_asked);
        curl_easy_setopt (h, CURLOPT_XFERINFODATA, conn);
    }

    if (p.timeout) {
        // Fewer than 1 byte per second for `timeout_sec` seconds ends the exchange with a timeout.
        curl_easy_setopt (h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt (h, CURLOPT_LOW_SPEED_TIME, (long)p.timeout_sec);
    }

    // With no session, verification stays on.
    gboolean verify = !(session && session->disable_verify_certificate);
    if (!verify) {
        curl_easy_setopt (h, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt (h, CURLOPT_SSL_VERIFYHOST, 0L);
    }

    curl_easy_setopt (h, CURLOPT_WRITEFUNCTION, write_reply);
    curl_easy_setopt (h, CURLOPT_WRITEDATA, p.sink);

    if (p.method == Method::POST) {
        curl_easy_setopt (h, CURLOPT_POST, 1L);
        // The size is declared up front, so the body is sent with a Content-Length; the seek
        // function lets libcurl resend it.
        curl_easy_setopt (h, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)p.body_size);
        curl_easy_setopt (h, CURLOPT_READFUNCTION, read_request_body);
        curl_easy_setopt (h, CURLOPT_READDATA, p.mem_body);
        curl_easy_setopt (h, CURLOPT_SEEKFUNCTION, rewind_request_body);
        curl_easy_setopt (h, CURLOPT_SEEKDATA, p.mem_body);
    } else if (p.method == Method::PUT) {
        curl_easy_setopt (h, CURLOPT_UPLOAD, 1L);
        if (p.mem_body) {
            curl_easy_setopt (h, CURLOPT_INFILESIZE_LARGE, (curl_off_t)p.body_size);
            curl_easy_setopt (h, CURLOPT_READFUNCTION, read_request_body);
            curl_easy_setopt (h, CURLOPT_READDATA, p.mem_body);
            curl_easy_setopt (h, CURLOPT_SEEKFUNCTION, rewind_request_body);
            curl_easy_setopt (h, CURLOPT_SEEKDATA, p.mem_body);
        } else if (p.read_cb) {
            curl_easy_setopt (h, CURLOPT_INFILESIZE_LARGE, (curl_off_t)p.body_size);
            curl_easy_setopt (h, CURLOPT_READFUNCTION, p.read_cb);
            curl_easy_setopt (h, CURLOPT_READDATA, p.rw_data);
            curl_easy_setopt (h, CURLOPT_SEEKFUNCTION, p.seek_cb);
            curl_easy_setopt (h, CURLOPT_SEEKDATA, p.rw_data);
        } else {
            // A known size of 0 rather than an unknown one, so the PUT carries an empty body and
            // no chunked encoding.
            curl_easy_setopt (h, CURLOPT_INFILESIZE_LARGE, (curl_off_t)0);
            curl_easy_setopt (h, CURLOPT_READFUNCTION, read_nothing);
        }
    }

    // A proxy that cannot be used stops the request here, before any connection is made; the
    // scheme is taken from the URL's first five characters.
    if (mgr && set_proxy_options (h, mgr, g_ascii_strncasecmp (url, "https", 5) == 0) < 0) {
        *code = CURLE_COULDNT_RESOLVE_PROXY;
        return -1;
    }

    /* Redirects are followed by the caller of this function, which decides
     * whether the token headers go along. */
    curl_easy_setopt (h, CURLOPT_FOLLOWLOCATION, 0L);

    // The trust file and the accepted certificates need the manager; the latter are added only
    // while verification is on, the only time they matter.
    if (mgr) {
        load_ca_bundle (h, mgr);
        if (verify) {
            curl_easy_setopt (h, CURLOPT_SSL_CTX_FUNCTION, add_stored_certs_to_ssl_ctx);
            curl_easy_setopt (h, CURLOPT_SSL_CTX_DATA, mgr);
        }
    }
#if LIBCURL_VERSION_NUM >= 0x075700
    /* A cached store would keep certificates removed from certs.db. */
    curl_easy_setopt (h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
#endif
    // Called for each new socket libcurl opens for this handle.
    curl_easy_setopt (h, CURLOPT_SOCKOPTFUNCTION, set_socket_options);
    return 0;
}

/* Puts a request body back to its start for another exchange. */
gboolean rewind_body (const RequestParams &p)
{
    // An in-memory body is rewound directly; a streamed one needs `seek_cb`, without which a
    // resend fails; no body needs no rewind.
    if (p.mem_body) {
        p.mem_body->pos = 0;
        return TRUE;
    }
    if (p.read_cb)
        return p.seek_cb && p.seek_cb (p.rw_data, 0, SEEK_SET) == CURL_SEEKFUNC_OK;
    return TRUE;
}

int http_request (HttpConnection *conn, const char *url, const char *token, RequestParams &p,
                  int *rsp_status, char **rsp_content, gint64 *rsp_size, int *curl_error)
{
    const char *mname = method_name (p.method);
    std::string hop_url = url;
    std::string first_origin, first_scheme;
    const char *hop_token = token;
    ReplyBuffer buf;
    ReplySink *sink = p.sink;
    char errbuf[CURL_ERROR_SIZE];
    CURLcode res = CURLE_OK;
    long status = 0;

    // When the first URL does not parse, `have_origin` is FALSE and the token is never sent to any
    // redirect target.
    gboolean have_origin = url_origin (url, first_origin, first_scheme);
    // Only a caller that asked for the content gets a buffer; otherwise `sink->buf` keeps the NULL
    // set by the caller.
    if (rsp_content)
        sink->buf = &buf;

    // At most HTTP_MAX_REDIRECTS + 1 exchanges: hops 0 to 10 run, and a redirect at hop 10 ends
    // the loop, so 10 redirects are followed.
    for (int hop = 0;; hop++) {
        errbuf[0] = '\0';
        // Drops any bytes of an earlier hop but keeps the allocation for reuse.
        buf.size = 0;
        if (hop > 0 && !rewind_body (p)) {
            res = CURLE_SEND_FAIL_REWIND;
            break;
        }

        curl_slist *headers = nullptr;
        // When the set-up fails, `res` already holds its code and the exchange is skipped.
        int rc = setup_request (conn, hop_url.c_str (), hop_token, p, &headers, errbuf, &res);
        if (rc == 0)
            res = curl_easy_perform (conn->handle);
        /* The handle must not keep pointers to this frame. */
        curl_easy_setopt (conn->handle, CURLOPT_HTTPHEADER, (curl_slist *)nullptr);
        curl_easy_setopt (conn->handle, CURLOPT_ERRORBUFFER, (char *)nullptr);
        curl_slist_free_all (headers);
        if (res != CURLE_OK)
            break;

        // Fails without setting *curl_error, since libcurl reported no transfer error.
        if (curl_easy_getinfo (conn->handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
            g_warning ("Failed to get status code for %s %s.\n", mname, url);
            conn->release = 1;
            g_free (buf.data);
            return -1;
        }

        char *location = nullptr;
        // A final status ends the loop with `res` still CURLE_OK; the method is never changed
        // between hops, so a POST stays a POST.
        if (!is_redirect_status (status) ||
            curl_easy_getinfo (conn->handle, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
            !location)
            break;

        if (hop == HTTP_MAX_REDIRECTS) {
            res = CURLE_TOO_MANY_REDIRECTS;
            g_strlcpy (errbuf, "too many redirects", sizeof (errbuf));
            break;
        }
        std::string origin, scheme;
        // Only http and https targets are followed; a Location that does not parse counts as
        // unsupported as well.
        if (!url_origin (location, origin, scheme) || (scheme != "http" && scheme != "https")) {
            res = CURLE_UNSUPPORTED_PROTOCOL;
            g_strlcpy (errbuf, "redirect to an unsupported address", sizeof (errbuf));
            break;
        }
        /* The library token is only for the server the request was meant
         * for: another scheme, host or port never sees it. */
        hop_token = (token && have_origin && origin == first_origin) ? token : nullptr;
        lumivar_debug ("Following redirect of %s %s to %s%s.\n", mname, url, location,
                       token && !hop_token ? " without token" : "");
        hop_url = location;
    }

    // A failed connection is marked for release, so that the pool destroys it instead of reusing
    // it.
    if (res != CURLE_OK) {
        g_warning ("libcurl failed to %s %s: %s.\n", mname, url,
                   errbuf[0] ? errbuf : curl_easy_strerror (res));
        conn->release = 1;
        if (curl_error)
            *curl_error = res;
        g_free (buf.data);
        return -1;
    }

    if (rsp_status)
        *rsp_status = (int)status;
    if (rsp_content) {
        // Ownership of the buffer moves to the caller; an empty body gives NULL and 0 rather than
        // an empty allocation.
        if (buf.size > 0) {
            *rsp_content = buf.data;
            *rsp_size = (gint64)buf.size;
        } else {
            g_free (buf.data);
            *rsp_content = nullptr;
            *rsp_size = 0;
        }
    }
    return 0;
}

} // namespace

void http_trace_write_masked (FILE *out, curl_infotype type, const char *data, size_t size)
{
    static const char *const secret_headers[] = {
        "Lumivar-Repo-Token:", "Authorization:", "Proxy-Authorization:"};
    // The prefixes follow libcurl's own trace convention: ">" for sent headers, "<" for received
    // ones, "*" for text.
    const char *mark = type == CURLINFO_HEADER_OUT  ? "> "
                       : type == CURLINFO_HEADER_IN ? "< "
                                                    : "* ";
    size_t start = 0;
    while (start < size) {
        size_t end = start;
        // Splits the block on '\n'; a last piece without a newline is still written, followed by
        // one.
        while (end < size && data[end] != '\n')
            end++;
        size_t len = end - start;
        const char *line = data + start;
        const char *hidden = nullptr;
        // Informational text is never masked; only header lines are matched, by name and without
        // regard to case.
        if (type != CURLINFO_TEXT)
            for (const char *name : secret_headers)
                if (starts_with_nocase (line, len, name))
                    hidden = name;
        fputs (mark, out);
        if (hidden) {
            // Keeps the name in the line's own casing and replaces the value: "authorization:
            // Token x" becomes "> authorization: <hidden>".
            fwrite (line, 1, strlen (hidden), out);
            fputs (" <hidden>", out);
        } else {
            size_t keep = len;
            // Strips the CR of a CRLF line ending, so that each line is written with a single
            // '\n'.
            while (keep > 0 && line[keep - 1] == '\r')
                keep--;
            fwrite (line, 1, keep, out);
        }
        fputc ('\n', out);
        // Skips the newline; a block that ends in '\n' adds no empty line.
        start = end + 1;
    }
}

int http_get (HttpConnection *conn, const char *url, const char *token, int *rsp_status,
              char **rsp_content, gint64 *rsp_size, curl_write_callback callback, void *cb_data,
              gboolean timeout, int timeout_sec, int *curl_error)
{
    g_return_val_if_fail (conn != nullptr, -1);
    g_return_val_if_fail (url != nullptr, -1);

    // The callback is ignored when the content is collected; http_request points `sink->buf` at
    // its own buffer in that case.
    ReplySink sink = {conn->handle, nullptr, rsp_content ? nullptr : callback, cb_data};
    RequestParams p = {Method::GET, nullptr, nullptr, nullptr,    nullptr,
                       0,           &sink,   timeout, timeout_sec};
    return http_request (conn, url, token, p, rsp_status, rsp_content, rsp_size, curl_error);
}

int http_post (HttpConnection *conn, const char *url, const char *token, const char *req_content,
               gint64 req_size, int *rsp_status, char **rsp_content, gint64 *rsp_size,
               gboolean timeout, int *curl_error)
{
    g_return_val_if_fail (conn != nullptr, -1);
    g_return_val_if_fail (url != nullptr, -1);
    // The body is required here, unlike in http_put, which can send an empty one.
    if (!req_content) {
        g_warning ("[http] Invalid argument in %s: %s\n", "http_post", "req_content != NULL");
        return -1;
    }
    g_return_val_if_fail (req_size >= 0, -1);

    RequestBody body = {req_content, req_size, 0};
    ReplySink sink = {conn->handle, nullptr, nullptr, nullptr};
    // The low-speed time is fixed for every POST.
    RequestParams p = {Method::POST, &body,   nullptr,
                       nullptr,      nullptr, req_size,
                       &sink,        timeout, HTTP_LOW_SPEED_TIME};
    return http_request (conn, url, token, p, rsp_status, rsp_content, rsp_size, curl_error);
}

int http_put (HttpConnection *conn, const char *url, const char *token, const char *req_content,
              gint64 req_size, curl_read_callback callback, void *cb_data,
              curl_seek_callback seek_cb, int *rsp_status, char **rsp_content, gint64 *rsp_size,
              gboolean timeout, int *curl_error)
{
    g_return_val_if_fail (conn != nullptr, -1);
    g_return_val_if_fail (url != nullptr, -1);
    g_return_val_if_fail (req_size >= 0, -1);

    RequestBody body = {req_content, req_size, 0};
    ReplySink sink = {conn->handle, nullptr, nullptr, nullptr};
    // In-memory content wins over a read callback; with neither given, setup_request sends an
    // empty body.
    RequestParams p = {Method::PUT,
                       req_content ? &body : nullptr,
                       req_content ? nullptr : callback,
                       seek_cb,
                       cb_data,
                       req_size,
                       &sink,
                       timeout,
                       HTTP_LOW_SPEED_TIME};
    return http_request (conn, url, token, p, rsp_status, rsp_content, rsp_size, curl_error);
}
