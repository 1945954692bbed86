// The notification manager: its server table, the server entries, and
// subscribing libraries on a server's connection.
#include "notif-internal.h"

#include "log.h"
#include "repo-mgr.h"

#include <jansson.h>
#include <libwebsockets.h>

#include <stdlib.h>
#include <string.h>

#undef DEBUG_FLAG
#define DEBUG_FLAG LUMIVAR_DEBUG_NOTIFICATION

// libwebsockets needs LWS_PRE writable bytes before a payload, and notif_message_new reserves
// NOTIF_MESSAGE_PRE bytes there.
static_assert (LWS_PRE <= NOTIF_MESSAGE_PRE,
               "the message buffer must keep room for the frame header");

struct LumvNotifManagerPriv {
    /* Server URL (owned) -> NotifServer; the table holds one reference. */
    GHashTable *servers;
    // This guards `servers` only; the two intervals and `ops` are read and written atomically
    // without it.
    GMutex lock;
    gint reconnect_ms;
    gint attempt_deadline_ms;
    /* NULL: none yet. */
    const LumvNotifSyncOps *ops;
};

namespace {

// Both slots are NULL, so callers can test a slot without first testing the table.
const LumvNotifSyncOps kNoSyncOps = {nullptr, nullptr};

/* The libraries of subscribe and unsubscribe messages, in this key order:
 * {"type": type, "content": {"repos": [{"id": id[, "jwt_token": token]}]}}. */
char *build_repos_message (const char *type, const char *repo_id, const char *jwt_token)
{
    // Each json_object_set_new and json_array_append_new takes over the new reference, so the one
    // json_decref at the end frees the whole tree.
    json_t *repo = json_object ();
    json_object_set_new (repo, "id", json_string (repo_id));
    if (jwt_token)
        json_object_set_new (repo, "jwt_token", json_string (jwt_token));
    json_t *repos = json_array ();
    json_array_append_new (repos, repo);
    json_t *content = json_object ();
    json_object_set_new (content, "repos", repos);
    json_t *msg = json_object ();
    json_object_set_new (msg, "type", json_string (type));
    json_object_set_new (msg, "content", content);
    // With JSON_PRESERVE_ORDER the keys come out in insertion order, for example
    // {"type":"unsubscribe","content":{"repos":[{"id":"<id>"}]}}; the caller frees the text with
    // free().
    char *text = json_dumps (msg, JSON_COMPACT | JSON_PRESERVE_ORDER);
    json_decref (msg);
    return text;
}

/* Queues `text` on a connected entry and records the subscription change,
 * both under the subscribed lock, so that the end of the connection either
 * comes first (nothing happens) or clears both. FALSE when not connected. */
gboolean queue_on_connection (NotifServer *server, char *text, const char *repo_id,
                              gboolean subscribe)
{
    g_mutex_lock (&server->subscribed_lock);
    // The status is checked under the same lock that notif_server_reset_subscriptions holds, so a
    // reset never leaves a queued message or a recorded id behind.
    if (g_atomic_int_get (&server->status) != NOTIF_STATUS_CONNECTED) {
        g_mutex_unlock (&server->subscribed_lock);
        return FALSE;
    }
    // The message holds its own copy of `text`, so the caller still owns and frees the string.
    g_async_queue_push (server->messages, notif_message_new (text));
    if (subscribe)
        g_hash_table_add (server->subscribed, g_strdup (repo_id));
    else
        g_hash_table_remove (server->subscribed, repo_id);
    g_mutex_unlock (&server->subscribed_lock);
    /* The thread asks for a writable event when it wakes. */
    notif_server_wake (server);
    return TRUE;
}

/* The entry of the library's server (a new reference), or NULL. */
NotifServer *server_of_repo (LumvNotifManager *mgr, LumvRepo *repo)
{
    const char *url = lumv_repo_get_text (&repo->server_url);
    // A library without a server URL has no entry, so subscribe and unsubscribe do nothing for it.
    if (!url)
        return nullptr;
    return lumv_notif_manager_get_server (mgr, url);
}

} // namespace

/* ------------------------------------------------------------ messages */

NotifMessage *notif_message_new (const char *text)
{
    size_t len = strlen (text);
    NotifMessage *msg = g_new0 (NotifMessage, 1);
    // The text goes after NOTIF_MESSAGE_PRE free bytes for the frame header, and the zeroed extra
    // byte leaves a NUL after it; "abc" needs NOTIF_MESSAGE_PRE + 4 bytes.
    msg->buf = static_cast<unsigned char *> (g_malloc0 (NOTIF_MESSAGE_PRE + len + 1));
    memcpy (msg->buf + NOTIF_MESSAGE_PRE, text, len);
    msg->len = len;
    msg->write_type = 0;
    return msg;
}

void notif_message_free (NotifMessage *msg)
{
    if (!msg)
        return;
    /* The text may hold a notification token. */
    memset (msg->buf, 0, NOTIF_MESSAGE_PRE + msg->len);
    g_free (msg->buf);
    g_free (msg);
}

/* ------------------------------------------------------------- entries */

NotifServer *notif_server_new (LumvNotifManager *mgr, const char *server_url,
                               gboolean fileserver_direct)
{
    int default_port;
    const char *rest;
    if (g_str_has_prefix (server_url, "https://")) {
        default_port = 443;
        rest = server_url + strlen ("https://");
    } else if (g_str_has_prefix (server_url, "http://")) {
        default_port = 80;
        rest = server_url + strlen ("http://");
    } else {
        g_warning ("Notification server url %s has no http or https scheme.\n", server_url);
        return nullptr;
    }

    /* A path after the authority is not part of the host. */
    std::string authority (rest, strcspn (rest, "/"));
    std::string host = authority;
    int port = default_port;
    size_t colon = authority.rfind (':');
    if (colon != std::string::npos) {
        host = authority.substr (0, colon);
        // A trailing colon with no digits gives port 0, which the check below refuses, as it does
        // a port above 65535.
        port = atoi (authority.c_str () + colon + 1);
    }
    if (host.empty () || port <= 0 || port > 65535) {
        g_warning ("Invalid notification server url %s.\n", server_url);
        return nullptr;
    }

    NotifServer *server = new NotifServer ();
    server->manager = mgr;
    g_mutex_init (&server->ctx_lock);
    g_mutex_init (&server->subscribed_lock);
    g_mutex_init (&server->wait_lock);
    g_cond_init (&server->wait_cond);
    server->subscribed = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, nullptr);
    server->messages = g_async_queue_new_full ((GDestroyNotify)notif_message_free);
    server->use_tls = g_str_has_prefix (server_url, "https");
    server->server_url = g_strdup (server_url);
    server->host = g_strdup (host.c_str ());
    // In this case the port parsed from the URL is checked but not used.
    if (fileserver_direct) {
        server->port = 8083;
        server->path = g_strdup ("/");
    } else {
        server->port = port;
        server->path = g_strdup ("/notification");
    }
    // The single starting reference belongs to the caller, which connect_server hands to the
    // server table.
    server->status = NOTIF_STATUS_CONNECTING;
    server->ref = 1;
    return server;
}

void notif_server_ref (NotifServer *server)
{
    g_atomic_int_inc (&server->ref);
}

void notif_server_unref (NotifServer *server)
{
    // The reference count is atomic, so entries may be released from any thread; only the last
    // release frees the entry.
    if (!server || !g_atomic_int_dec_and_test (&server->ref))
        return;
    /* The thread holds a reference until it ends: no context is left. */
    g_hash_table_destroy (server->subscribed);
    g_async_queue_unref (server->messages);
    g_free (server->server_url);
    g_free (server->host);
    g_free (server->path);
    g_mutex_clear (&server->ctx_lock);
    g_mutex_clear (&server->subscribed_lock);
    g_mutex_clear (&server->wait_lock);
    g_cond_clear (&server->wait_cond);
    delete server;
}

void notif_server_wake (NotifServer *server)
{
    // ctx_lock keeps the context from being destroyed during lws_cancel_service, which wakes a
    // service loop that is in progress.
    g_mutex_lock (&server->ctx_lock);
    if (server->context)
        lws_cancel_service (server->context);
    g_mutex_unlock (&server->ctx_lock);

    // The broadcast wakes a thread waiting between two attempts, which lws_cancel_service cannot
    // reach.
    g_mutex_lock (&server->wait_lock);
    g_cond_broadcast (&server->wait_cond);
    g_mutex_unlock (&server->wait_lock);
}

gboolean notif_server_is_subscribed (NotifServer *server, const char *repo_id)
{
    g_mutex_lock (&server->subscribed_lock);
    // A library stays recorded after the connection drops until the reset, but the status test
    // makes it count as not subscribed right away.
    gboolean ret = g_atomic_int_get (&server->status) == NOTIF_STATUS_CONNECTED &&
                   g_hash_table_contains (server->subscribed, repo_id);
    g_mutex_unlock (&server->subscribed_lock);
    return ret;
}

gboolean notif_server_forget_subscription (NotifServer *server, const char *repo_id)
{
    g_mutex_lock (&server->subscribed_lock);
    gboolean connected = g_atomic_int_get (&server->status) == NOTIF_STATUS_CONNECTED;
    // When the entry is not connected, nothing is removed and FALSE tells the caller to leave the
    // token request time alone.
    if (connected)
        g_hash_table_remove (server->subscribed, repo_id);
    g_mutex_unlock (&server->subscribed_lock);
    return connected;
}

void notif_server_reset_subscriptions (NotifServer *server)
{
    g_mutex_lock (&server->subscribed_lock);
    // The subscribed set and the unsent messages are cleared under one lock, so that a
    // subscription recorded by queue_on_connection never outlives the message it sent.
    g_hash_table_remove_all (server->subscribed);
    void *msg;
    while ((msg = g_async_queue_try_pop (server->messages)) != nullptr)
        notif_message_free (static_cast<NotifMessage *> (msg));
    g_mutex_unlock (&server->subscribed_lock);
}

/* ------------------------------------------------------------- manager */

LumvNotifManager *lumv_notif_manager_new (struct _LumivarSession *session)
{
    LumvNotifManager *mgr = g_new0 (LumvNotifManager, 1);
    mgr->priv = new LumvNotifManagerPriv ();
    mgr->priv->servers = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, nullptr);
    g_mutex_init (&mgr->priv->lock);
    // The defaults are kept in milliseconds: 60 s gives 60000, and 120 s gives 120000.
    mgr->priv->reconnect_ms = NOTIF_RECONNECT_INTERVAL * 1000;
    mgr->priv->attempt_deadline_ms = NOTIF_ATTEMPT_DEADLINE * 1000;
    mgr->priv->ops = nullptr;
    return mgr;
}

void lumv_notif_manager_connect_server (LumvNotifManager *mgr, const char *server_url,
                                        gboolean fileserver_direct)
{
    g_return_if_fail (mgr != nullptr && server_url != nullptr);

    g_mutex_lock (&mgr->priv->lock);
    // A URL that already has an entry is left as it is, whatever the state of its connection.
    if (g_hash_table_contains (mgr->priv->servers, server_url)) {
        g_mutex_unlock (&mgr->priv->lock);
        return;
    }

    // A malformed URL gets no entry, so each later call parses it again and logs again.
    NotifServer *server = notif_server_new (mgr, server_url, fileserver_direct);
    if (!server) {
        g_mutex_unlock (&mgr->priv->lock);
        return;
    }
    /* The thread's own reference. */
    notif_server_ref (server);
    GError *error = nullptr;
    server->thread = g_thread_try_new ("notification", notif_server_thread, server, &error);
    if (!server->thread) {
        g_warning ("Failed to create event notification new thread: %s.\n", error->message);
        g_clear_error (&error);
        g_mutex_unlock (&mgr->priv->lock);
        notif_server_unref (server);
        notif_server_unref (server);
        return;
    }
    // The table frees only its key copies, so the entry's reference is dropped by
    // lumv_notif_manager_shutdown.
    g_hash_table_insert (mgr->priv->servers, g_strdup (server_url), server);
    g_mutex_unlock (&mgr->priv->lock);
}

NotifServer *lumv_notif_manager_get_server (LumvNotifManager *mgr, const char *server_url)
{
    g_return_val_if_fail (mgr != nullptr && server_url != nullptr, nullptr);

    g_mutex_lock (&mgr->priv->lock);
    NotifServer *server =
        static_cast<NotifServer *> (g_hash_table_lookup (mgr->priv->servers, server_url));
    // The reference is taken under the manager lock, so an entry that shutdown takes out of the
    // table cannot be freed between the lookup and the reference.
    if (server)
        notif_server_ref (server);
    g_mutex_unlock (&mgr->priv->lock);
    return server;
}

gboolean lumv_notif_manager_is_repo_subscribed (LumvNotifManager *mgr, LumvRepo *repo)
{
    g_return_val_if_fail (mgr != nullptr && repo != nullptr, FALSE);

    NotifServer *server = server_of_repo (mgr, repo);
    if (!server)
        return FALSE;
    gboolean ret = notif_server_is_subscribed (server, repo->id);
    notif_server_unref (server);
    return ret;
}

void lumv_notif_manager_subscribe_repo (LumvNotifManager *mgr, LumvRepo *repo)
{
    g_return_if_fail (mgr != nullptr && repo != nullptr);

    NotifServer *server = server_of_repo (mgr, repo);
    if (!server)
        return;
    const char *jwt_token = lumv_repo_get_text (&repo->jwt_token);
    if (!jwt_token) {
        /* A subscription without a token is refused by the server. */
        notif_server_unref (server);
        return;
    }
    // The text holds the notification token, so it is zeroed before free; the queued copy is
    // zeroed by notif_message_free.
    char *text = build_repos_message ("subscribe", repo->id, jwt_token);
    if (queue_on_connection (server, text, repo->id, TRUE))
        lumivar_debug ("Successfully subscribe repo %s\n", repo->id);
    memset (text, 0, strlen (text));
    free (text);
    notif_server_unref (server);
}

void lumv_notif_manager_unsubscribe_repo (LumvNotifManager *mgr, LumvRepo *repo)
{
    g_return_if_fail (mgr != nullptr && repo != nullptr);

    NotifServer *server = server_of_repo (mgr, repo);
    if (!server)
        return;
    // The unsubscribe message carries no token, so it needs no wiping.
    char *text = build_repos_message ("unsubscribe", repo->id, nullptr);
    if (queue_on_connection (server, text, repo->id, FALSE))
        lumivar_debug ("Successfully unsubscribe repo %s\n", repo->id);
    free (text);
    notif_server_unref (server);
}

void lumv_notif_manager_reconnect_all (LumvNotifManager *mgr)
{
    g_return_if_fail (mgr != nullptr);

    g_mutex_lock (&mgr->priv->lock);
    GHashTableIter iter;
    gpointer value;
    g_hash_table_iter_init (&iter, mgr->priv->servers);
    while (g_hash_table_iter_next (&iter, nullptr, &value)) {
        NotifServer *server = static_cast<NotifServer *> (value);
        /* Also for an entry between two attempts: its wait ends now. */
        g_atomic_int_set (&server->reconnect, 1);
        notif_server_wake (server);
    }
    g_mutex_unlock (&mgr->priv->lock);
}

void lumv_notif_manager_set_reconnect_interval_ms (LumvNotifManager *mgr, int ms)
{
    // Zero is allowed and means a new attempt follows without any wait.
    g_return_if_fail (mgr != nullptr && ms >= 0);
    g_atomic_int_set (&mgr->priv->reconnect_ms, ms);
}

int notif_manager_reconnect_interval_ms (LumvNotifManager *mgr)
{
    return g_atomic_int_get (&mgr->priv->reconnect_ms);
}

void lumv_notif_manager_set_attempt_deadline_ms (LumvNotifManager *mgr, int ms)
{
    // The deadline must be positive, unlike the reconnect interval.
    g_return_if_fail (mgr != nullptr && ms > 0);
    g_atomic_int_set (&mgr->priv->attempt_deadline_ms, ms);
}

int notif_manager_attempt_deadline_ms (LumvNotifManager *mgr)
{
    return g_atomic_int_get (&mgr->priv->attempt_deadline_ms);
}

void lumv_notif_manager_set_sync_ops (LumvNotifManager *mgr, const LumvNotifSyncOps *ops)
{
    g_return_if_fail (mgr != nullptr);
    g_atomic_pointer_set (&mgr->priv->ops, ops);
}

const LumvNotifSyncOps *notif_manager_sync_ops (LumvNotifManager *mgr)
{
    const LumvNotifSyncOps *ops =
        static_cast<const LumvNotifSyncOps *> (g_atomic_pointer_get (&mgr->priv->ops));
    // This never returns NULL, so the message handlers need only test each slot.
    return ops ? ops : &kNoSyncOps;
}

void lumv_notif_manager_shutdown (LumvNotifManager *mgr)
{
    g_return_if_fail (mgr != nullptr);

    g_mutex_lock (&mgr->priv->lock);
    GHashTable *servers = mgr->priv->servers;
    // The swap takes place under the lock: lookups and connect_server calls afterwards see an
    // empty table, and the joins below run without the lock.
    mgr->priv->servers = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, nullptr);
    g_mutex_unlock (&mgr->priv->lock);

    GHashTableIter iter;
    gpointer value;
    g_hash_table_iter_init (&iter, servers);
    while (g_hash_table_iter_next (&iter, nullptr, &value)) {
        NotifServer *server = static_cast<NotifServer *> (value);
        // Every entry is told to stop before any join, so the threads end side by side rather than
        // one after another.
        g_atomic_int_set (&server->stop, 1);
        notif_server_wake (server);
    }
    g_hash_table_iter_init (&iter, servers);
    while (g_hash_table_iter_next (&iter, nullptr, &value)) {
        NotifServer *server = static_cast<NotifServer *> (value);
        // g_thread_join also releases the GThread, so the pointer is cleared; the following unref
        // drops the table's reference, and the thread has dropped its own by the time it ends.
        g_thread_join (server->thread);
        server->thread = nullptr;
        notif_server_unref (server);
    }
    g_hash_table_destroy (servers);
}
