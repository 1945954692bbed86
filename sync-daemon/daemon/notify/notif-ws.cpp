// The connection thread of one notification server: a libwebsockets
// context per attempt, its service loop, and the connection's events.
#include "notif-internal.h"

#include "http-request.h"
#include "http-tx-mgr.h"
#include "log.h"
#include "lumivar-session.h"

#include <libwebsockets.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string.h>

#undef DEBUG_FLAG
#define DEBUG_FLAG LUMIVAR_DEBUG_NOTIFICATION

/* The client protocol's name, the requested websocket sub-protocol and
 * the connection's local protocol name. */
#define NOTIF_PROTOCOL_NAME "notification.lumivar.example"

namespace {

/* libwebsockets keeps the index of its per-connection TLS data in a
 * library-wide variable that context creation renews. Creating or
 * destroying a context (writer) must therefore not happen while another
 * thread's connection is between its TLS set-up and the end of its
 * handshake (reader), or that connection would look its data up under the
 * new index. */
GRWLock tls_setup_lock;

/* A validity check (ping) after 1 s without valid traffic, a hang-up
 * after 5 s; no retries: the thread makes new attempts itself. */
const lws_retry_bo_t kRetryPolicy = {
    nullptr, /* retry_ms_table */
    0,       /* retry_ms_table_count */
    0,       /* conceal_count */
    1,       /* secs_since_valid_ping */
    5,       /* secs_since_valid_hangup */
    0,       /* jitter_percent */
};

int notif_event_callback (struct lws *wsi, enum lws_callback_reasons reason, void *user, void *in,
                          size_t len);

const struct lws_protocols kProtocols[] = {
    {NOTIF_PROTOCOL_NAME, notif_event_callback, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

/* Errors of the library go to the log, its warnings to the debug output.
 * Lower levels stay off: they may show frames and proxy credentials. */
void lws_log_line (int level, const char *line)
{
    if (level & LLL_ERR)
        g_warning ("libwebsockets: %s", line);
    else
        lumivar_debug_message (LUMIVAR_DEBUG_NOTIFICATION, "libwebsockets: %s", line);
}

void set_lws_logging_once ()
{
    static gsize done = 0;
    if (g_once_init_enter (&done)) {
        lws_set_log_level (LLL_ERR | LLL_WARN, lws_log_line);
        g_once_init_leave (&done, 1);
    }
}

/* Leaves the handshake window of tls_setup_lock (on the thread that
 * entered it). */
void end_handshake (NotifServer *server)
{
    if (server->in_handshake) {
        server->in_handshake = FALSE;
        g_rw_lock_reader_unlock (&tls_setup_lock);
    }
}

/* Asks for a writable event when there is something to write, or when the
 * connection must close for a reconnection. */
void request_write_if_needed (NotifServer *server)
{
    if (!server->wsi || g_atomic_int_get (&server->status) != NOTIF_STATUS_CONNECTED)
        return;
    if (g_atomic_int_get (&server->reconnect) || g_async_queue_length (server->messages) > 0)
        lws_callback_on_writable (server->wsi);
}

/* Writes one queued message as a text frame; -1 closes the connection. */
int write_one_message (NotifServer *server, struct lws *wsi)
{
    if (g_atomic_int_get (&server->reconnect))
        return -1;
    NotifMessage *msg = static_cast<NotifMessage *> (g_async_queue_try_pop (server->messages));
    if (!msg)
        return 0;
    int n = lws_write (wsi, msg->buf + NOTIF_MESSAGE_PRE, msg->len, LWS_WRITE_TEXT);
    gboolean short_write = n < 0 || (size_t)n < msg->len;
    notif_message_free (msg);
    if (short_write) {
        g_warning ("Failed to write message to websocket\n");
        g_atomic_int_set (&server->status, NOTIF_STATUS_CLOSED);
        return -1;
    }
    if (g_async_queue_length (server->messages) > 0)
        lws_callback_on_writable (wsi);
    return 0;
}

/* Puts a message together from the pieces libwebsockets delivers (a frame
 * larger than its buffer comes in several pieces, a fragmented message in
 * several frames) and handles it once whole. */
void receive_piece (NotifServer *server, struct lws *wsi, const char *data, size_t len)
{
    if (!server->rx_too_large) {
        if (len > NOTIF_MAX_MESSAGE_SIZE - server->rx.size ()) {
            g_warning ("Notification from %s is larger than %d bytes, dropped.\n",
                       server->server_url, NOTIF_MAX_MESSAGE_SIZE);
            server->rx_too_large = TRUE;
            std::string ().swap (server->rx);
        } else {
            server->rx.append (data, len);
        }
    }
    if (!lws_is_final_fragment (wsi) || lws_remaining_packet_payload (wsi) > 0)
        return;

    if (!server->rx_too_large)
        handle_notification_message (server, server->rx.data (), server->rx.size ());
    server->rx.clear ();
    server->rx_too_large = FALSE;
}

/* Trust for the server certificate: unless verification is off, the
 * certificates the user accepted for this server's host (certs.db) join
 * the trust file's. The context serves this one server only. */
void load_extra_certs (NotifServer *server, SSL_CTX *ssl_ctx)
{
    LumivarSession *session = lumv;
    if (server->verify_disabled || !session || !session->http_tx_mgr || !ssl_ctx)
        return;
    http_add_stored_certs (session->http_tx_mgr, ssl_ctx, server->server_url);
}

/* The attempt's connection has closed or failed: the service loop must end
 * (now, not at its next wake-up). */
void connection_ended (NotifServer *server, struct lws_context *context)
{
    g_atomic_int_set (&server->status, NOTIF_STATUS_CLOSED);
    end_handshake (server);
    server->wsi = nullptr;
    if (!server->destroying)
        lws_cancel_service (context);
}

int notif_event_callback (struct lws *wsi, enum lws_callback_reasons reason, void *user, void *in,
                          size_t len)
{
    struct lws_context *context = wsi ? lws_get_context (wsi) : nullptr;
    NotifServer *server =
        context ? static_cast<NotifServer *> (lws_context_user (context)) : nullptr;
    if (!server)
        return 0;

    /* Events of the context rather than of the connection. */
    switch (reason) {
    case LWS_CALLBACK_OPENSSL_LOAD_EXTRA_CLIENT_VERIFY_CERTS:
        load_extra_certs (server, static_cast<SSL_CTX *> (user));
        return 0;
    case LWS_CALLBACK_OPENSSL_PERFORM_SERVER_CERT_VERIFICATION:
        /* 0 leaves the verdict to the TLS library; with verification off
         * every certificate passes, as for HTTP requests. */
        if (server->verify_disabled)
            X509_STORE_CTX_set_error (static_cast<X509_STORE_CTX *> (user), X509_V_OK);
        return 0;
    case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
        request_write_if_needed (server);
        return 0;
    default:
        break;
    }

    /* The connection's events carry the entry as user data; the
     * connection handle also identifies them, in case one comes before
     * the user data is in place. */
    if (user != server && !(wsi && wsi == server->wsi))
        return 0;
    lumivar_debug ("Notification event: %d\n", (int)reason);

    switch (reason) {
    case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
        g_atomic_int_set (&server->status, NOTIF_STATUS_CLOSED);
        end_handshake (server);
        server->wsi = nullptr;
        lumivar_debug ("websocket connection error: %.*s\n", in ? (int)len : 6,
                       in ? (const char *)in : "(null)");
        return -1;

    case LWS_CALLBACK_CLIENT_ESTABLISHED: {
        end_handshake (server);
        LumivarSession *session = lumv;
        const LumvNotifSyncOps *ops = notif_manager_sync_ops (server->manager);
        if (ops->check_locks_and_folder_perms)
            ops->check_locks_and_folder_perms (session ? session->sync_mgr : nullptr,
                                               server->server_url);
        server->rx.clear ();
        server->rx_too_large = FALSE;
        g_atomic_int_set (&server->status, NOTIF_STATUS_CONNECTED);
        g_message ("Successfully connected to notification server: %s\n", server->server_url);
        request_write_if_needed (server);
        return 0;
    }

    case LWS_CALLBACK_CLIENT_RECEIVE:
        receive_piece (server, wsi, static_cast<const char *> (in), len);
        return 0;

    case LWS_CALLBACK_CLIENT_WRITEABLE:
        return write_one_message (server, wsi);

    case LWS_CALLBACK_CLIENT_APPEND_HANDSHAKE_HEADER: {
        unsigned char **p = static_cast<unsigned char **> (in);
        unsigned char *end = *p + len;
        if (lws_add_http_header_by_token (wsi, WSI_TOKEN_HTTP_USER_AGENT,
                                          (const unsigned char *)HTTP_USER_AGENT,
                                          (int)strlen (HTTP_USER_AGENT), p, end))
            return -1;
        return 0;
    }

    case LWS_CALLBACK_CLIENT_CLOSED:
        connection_ended (server, context);
        return -1;

    case LWS_CALLBACK_CLOSED_CLIENT_HTTP:
        /* Closed before the upgrade to a websocket, with no connection
         * error: the idle policy hangs up on a server that does not answer
         * the handshake in time. */
        lumivar_debug ("websocket connection closed during the handshake\n");
        connection_ended (server, context);
        return 0;

    case LWS_CALLBACK_WSI_DESTROY:
        /* Whatever way the connection ended, the attempt is over. */
        connection_ended (server, context);
        return 0;

    default:
        return 0;
    }
}

/* A new context for one attempt, or NULL (logged). */
struct lws_context *create_ws_context (NotifServer *server)
{
    LumivarSession *session = lumv;

    NotifProxy proxy = {0, nullptr, 0};
    if (notif_proxy_from_session (session, &proxy) < 0)
        return nullptr;

    struct lws_context_creation_info info;
    memset (&info, 0, sizeof (info));
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.protocols = kProtocols;
    info.fd_limit_per_thread = 3;
    info.user = server;
    if (proxy.kind == 1) {
        info.http_proxy_address = proxy.address;
        info.http_proxy_port = proxy.port;
    }
#if defined(LWS_WITH_SOCKS5)
    else if (proxy.kind == 2) {
        info.socks_proxy_address = proxy.address;
        info.socks_proxy_port = proxy.port;
    }
#endif

    server->verify_disabled = session && session->disable_verify_certificate;
    if (server->use_tls) {
        info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
        HttpTxManager *http = session ? session->http_tx_mgr : nullptr;
        if (http) {
            /* The trust file of the HTTP requests; should it not be
             * buildable, the system bundle it is made from. */
            info.client_ssl_ca_filepath = http_tx_manager_prepare_ca_bundle (http) == 0
                                              ? http->ca_bundle_path
                                              : http->system_ca_bundle_path;
        }
    }
    g_rw_lock_writer_lock (&tls_setup_lock);
    struct lws_context *context = lws_create_context (&info);
    g_rw_lock_writer_unlock (&tls_setup_lock);

    if (proxy.address) {
        /* May hold the proxy password. */
        memset (proxy.address, 0, strlen (proxy.address));
        g_free (proxy.address);
    }
    if (!context)
        g_warning ("failed to create libwebsockets context\n");
    return context;
}

void destroy_ws_context (NotifServer *server, struct lws_context *context)
{
    if (!context)
        return;
    g_mutex_lock (&server->ctx_lock);
    server->context = nullptr;
    g_mutex_unlock (&server->ctx_lock);

    server->destroying = TRUE;
    g_rw_lock_writer_lock (&tls_setup_lock);
    lws_context_destroy (context);
    g_rw_lock_writer_unlock (&tls_setup_lock);
    server->destroying = FALSE;
    server->wsi = nullptr;
}

/* Starts the connection of one attempt; FALSE when it failed at once. */
gboolean start_connection (NotifServer *server, struct lws_context *context)
{
    struct lws_client_connect_info info;
    memset (&info, 0, sizeof (info));
    info.context = context;
    info.address = server->host;
    info.port = server->port;
    if (server->use_tls) {
        info.ssl_connection = LCCSCF_USE_SSL;
        if (server->verify_disabled)
            info.ssl_connection |= LCCSCF_ALLOW_SELFSIGNED |
                                   LCCSCF_SKIP_SERVER_CERT_HOSTNAME_CHECK | LCCSCF_ALLOW_EXPIRED;
    }
    info.path = server->path;
    info.host = server->host;
    info.origin = server->host;
    info.protocol = NOTIF_PROTOCOL_NAME;
    info.pwsi = &server->wsi;
    info.retry_and_idle_policy = &kRetryPolicy;
    info.local_protocol_name = NOTIF_PROTOCOL_NAME;
    info.userdata = server;

    if (server->use_tls) {
        g_rw_lock_reader_lock (&tls_setup_lock);
        server->in_handshake = TRUE;
    }
    if (!lws_client_connect_via_info (&info)) {
        g_atomic_int_set (&server->status, NOTIF_STATUS_CLOSED);
        end_handshake (server);
        return FALSE;
    }
    return TRUE;
}

/* Only wakes the service loop so that it looks at the attempt's deadline. */
void attempt_deadline_cb (lws_sorted_usec_list_t *sul) {}

/* Services the context until the connection closes or fails, the thread
 * must stop, or an attempt that has not become connected reaches its
 * deadline. The deadline is a backstop: should a stalled attempt end
 * without any event that says so, the thread still makes a new one.
 *
 * The wake-up is armed again before every service pass: the library may
 * run a timer a little before our own clock says it is due, and a pass
 * with no timer pending would then wait for the next socket event, which
 * a silent server never sends. */
void service_attempt (NotifServer *server, struct lws_context *context)
{
    gint64 deadline_ms = notif_manager_attempt_deadline_ms (server->manager);
    gint64 deadline = g_get_monotonic_time () + deadline_ms * G_TIME_SPAN_MILLISECOND;
    lws_sorted_usec_list_t wake;
    memset (&wake, 0, sizeof (wake));

    while (g_atomic_int_get (&server->status) != NOTIF_STATUS_CLOSED &&
           !g_atomic_int_get (&server->stop)) {
        gint64 now = g_get_monotonic_time ();
        if (g_atomic_int_get (&server->status) != NOTIF_STATUS_CONNECTED) {
            if (now >= deadline) {
                g_warning ("Notification server %s did not answer within %d ms, giving up the "
                           "attempt.\n",
                           server->server_url, (int)deadline_ms);
                break;
            }
            /* One millisecond past the deadline, so that the pass it ends
             * sees the deadline reached. */
            lws_sul_schedule (context, 0, &wake, attempt_deadline_cb,
                              (deadline - now) + LWS_US_PER_MS);
        } else {
            lws_sul_cancel (&wake);
        }
        if (lws_service (context, 1000) < 0)
            break;
    }
    lws_sul_cancel (&wake);
}

/* Sleeps the wait between attempts; a stop or a reconnection request ends
 * it early. */
void wait_before_retry (NotifServer *server)
{
    gint64 end =
        g_get_monotonic_time () +
        (gint64)notif_manager_reconnect_interval_ms (server->manager) * G_TIME_SPAN_MILLISECOND;
    g_mutex_lock (&server->wait_lock);
    while (!g_atomic_int_get (&server->stop) && !g_atomic_int_get (&server->reconnect)) {
        if (!g_cond_wait_until (&server->wait_cond, &server->wait_lock, end))
            break;
    }
    g_mutex_unlock (&server->wait_lock);
}

} // namespace

void *notif_server_thread (void *data)
{
    NotifServer *server = static_cast<NotifServer *> (data);
    struct lws_context *context = nullptr;

    set_lws_logging_once ();

    while (!g_atomic_int_get (&server->stop)) {
        destroy_ws_context (server, context);
        /* Only now: destroying the old context may still report the end
         * of its connection. */
        g_atomic_int_set (&server->status, NOTIF_STATUS_CONNECTING);
        /* Cleared before the settings are read: a request that comes
         * later closes the new connection again. */
        g_atomic_int_set (&server->reconnect, 0);
        context = create_ws_context (server);

        if (context) {
            g_mutex_lock (&server->ctx_lock);
            server->context = context;
            g_mutex_unlock (&server->ctx_lock);

            if (start_connection (server, context))
                service_attempt (server, context);
            end_handshake (server);
        }

        /* Every connection starts without subscriptions: the scheduling
         * pass subscribes the libraries again. */
        g_atomic_int_set (&server->status, NOTIF_STATUS_CLOSED);
        notif_server_reset_subscriptions (server);
        if (g_atomic_int_get (&server->stop))
            break;

        if (g_atomic_int_get (&server->reconnect)) {
            g_message ("Reconnecting to the notification server: %s.\n", server->server_url);
        } else {
            wait_before_retry (server);
            if (g_atomic_int_get (&server->reconnect))
                g_message ("Reconnecting to the notification server: %s.\n", server->server_url);
        }
    }

    destroy_ws_context (server, context);
    g_atomic_int_set (&server->status, NOTIF_STATUS_CLOSED);
    notif_server_reset_subscriptions (server);
    notif_server_unref (server);
    return nullptr;
}
