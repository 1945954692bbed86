/*
 * Inside the notification client: the server entry, its connection thread
 * and the handling of received messages.
 *
 * The entry's fields are grouped by who may touch them: the connection
 * thread alone (the context's connection, the reassembly buffer), anyone
 * under a lock (the context pointer, the subscribed set), or anyone
 * atomically (status and flags). The thread is the only one that creates
 * and destroys the context; other threads reach it only to cancel its
 * service wait, under ctx_lock.
 */
#ifndef LUMV_NOTIF_INTERNAL_H
#define LUMV_NOTIF_INTERNAL_H

#include "notif-mgr.h"

#include <glib.h>

#include <string>

struct lws_context;
struct lws;

/* status */
#define NOTIF_STATUS_CONNECTING 0
#define NOTIF_STATUS_CONNECTED 1
#define NOTIF_STATUS_CLOSED 2

/* Bytes kept in front of a message's text for the frame header (at least
 * what libwebsockets asks for, LWS_PRE). */
#define NOTIF_MESSAGE_PRE 16

/* A message waiting to be written: `buf` holds NOTIF_MESSAGE_PRE bytes
 * for the websocket frame header, then the text and a terminating zero. */
typedef struct NotifMessage {
    unsigned char *buf;
    size_t len;
    /* 0: a text frame. */
    int write_type;
} NotifMessage;

struct NotifServer {
    LumvNotifManager *manager;

    /* Created anew for every attempt by the thread; read by other threads
     * only under ctx_lock. */
    struct lws_context *context;
    GMutex ctx_lock;
    /* The connection of the current attempt; the thread's alone. */
    struct lws *wsi;

    /* NOTIF_STATUS_*, atomic. */
    gint status;
    /* Close the connection and reconnect at once, atomic. */
    gint reconnect;
    /* End the thread, atomic. */
    gint stop;

    /* Library ids subscribed on the current connection (owned). The lock
     * also orders a subscription against the end of a connection. */
    GHashTable *subscribed;
    GMutex subscribed_lock;
    /* NotifMessage waiting to be written. */
    GAsyncQueue *messages;

    gboolean use_tls;
    char *server_url;
    char *host;
    char *path;
    int port;

    /* Certificate verification is off for the current attempt. */
    gboolean verify_disabled;
    /* The thread holds the TLS set-up lock as a reader (handshake). */
    gboolean in_handshake;
    /* The context is being destroyed: no wake-ups from its callbacks. */
    gboolean destroying;

    /* The message being put together from its fragments; thread only. */
    std::string rx;
    gboolean rx_too_large;

    /* The wait between attempts, cut short by the stop flag. */
    GMutex wait_lock;
    GCond wait_cond;

    GThread *thread;
    gint ref;
};

/* A new entry for `server_url` (reference count 1), or NULL (logged) for
 * a URL that is neither "http://" nor "https://". */
NotifServer *notif_server_new (LumvNotifManager *mgr, const char *server_url,
                               gboolean fileserver_direct);

/* Takes a reference. */
void notif_server_ref (NotifServer *server);

/* The thread function of an entry (it holds a reference of its own). */
void *notif_server_thread (void *data);

/* Wakes the entry's service wait (and its wait between attempts). */
void notif_server_wake (NotifServer *server);

/* TRUE when the entry is connected and `repo_id` is subscribed on it. */
gboolean notif_server_is_subscribed (NotifServer *server, const char *repo_id);

/* Removes `repo_id` from the subscribed set when the entry is connected;
 * TRUE when it was connected. */
gboolean notif_server_forget_subscription (NotifServer *server, const char *repo_id);

/* Empties the subscribed set and drops the queued messages (the status
 * must already be closed). */
void notif_server_reset_subscriptions (NotifServer *server);

/* A new message holding `text`. */
NotifMessage *notif_message_new (const char *text);
void notif_message_free (NotifMessage *msg);

/* Handles one whole received message of `server`. */
void handle_notification_message (NotifServer *server, const char *data, size_t len);

/* The sync-manager operations in force. */
const LumvNotifSyncOps *notif_manager_sync_ops (LumvNotifManager *mgr);

/* The wait between attempts, in milliseconds. */
int notif_manager_reconnect_interval_ms (LumvNotifManager *mgr);

/* How long an attempt may take to become connected, in milliseconds. */
int notif_manager_attempt_deadline_ms (LumvNotifManager *mgr);

/* The proxy of the session's settings, as the websocket library takes it.
 * `address` (g_free) is NULL without a proxy. Returns -1 when a proxy is
 * configured that the connection cannot use: it must then not be made,
 * so that it never bypasses the proxy. */
typedef struct NotifProxy {
    /* 0 none, 1 HTTP, 2 SOCKS. */
    int kind;
    char *address;
    unsigned int port;
} NotifProxy;
int notif_proxy_from_session (struct _LumivarSession *session, NotifProxy *proxy);

#endif
