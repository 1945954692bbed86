/*
 * The client of the servers' notification websockets.
 *
 * A server that runs a notification server pushes short JSON messages to
 * the daemon: a library's head moved ("repo-update"), a file was locked or
 * unlocked ("file-lock-changed"), a folder permission changed
 * ("folder-perm-changed"), a library's notification token expired
 * ("jwt-expired"). The manager keeps one connection per server URL, each
 * run by a thread of its own with its own libwebsockets context. Over a
 * connection the daemon subscribes the server's libraries, each with its
 * notification token; subscriptions belong to one connection and are gone
 * when it ends, so that the scheduling pass subscribes again.
 *
 * A connection that fails or closes is tried again after a wait (60 s), or
 * at once when lumv_notif_manager_reconnect_all asked for it (the proxy
 * settings changed). The server certificate is verified like every HTTP
 * request's: against the trust file built from the system certificates
 * plus the certificates the user accepted for the server's host
 * (certs.db), unless the setting "disable_verify_certificate" is on.
 *
 * Everything a server sends is outside input: library ids must be UUIDs of
 * libraries subscribed on that very connection, head ids must be object
 * ids, and paths go to the file-lock and folder-permission code, which
 * refuses paths that leave the worktree or that Windows cannot store.
 * Notification tokens never reach the log.
 *
 * Calling sequence: lumv_notif_manager_new while the session is created;
 * lumv_notif_manager_connect_server from the scheduling pass once a server
 * is known to run a notification server; subscribe and unsubscribe from
 * the loop or any other thread; lumv_notif_manager_reconnect_all from any
 * thread. lumv_notif_manager_shutdown ends every connection (tests, and a
 * process that wants to end cleanly).
 *
 * Threads: each connection thread handles its server's messages itself and
 * calls the sync manager, the file-lock manager and the repository manager
 * directly; those operations take their own locks. Subscribing only queues
 * a message and changes the subscribed set under its lock. The server
 * table is guarded by the manager's mutex; an entry handed out holds a
 * reference.
 *
 * Errors: nothing here fails towards the caller; failures are logged, and
 * a malformed push message is logged and dropped without closing the
 * connection.
 */
#ifndef LUMV_NOTIF_MGR_H
#define LUMV_NOTIF_MGR_H

#include <glib.h>

struct _LumivarSession;
struct LumvRepo;
struct LumvSyncManager;
struct LumvNotifManagerPriv;

/* One server's notification connection (notif-internal.h). */
typedef struct NotifServer NotifServer;

/* The sync-manager operations that push messages lead to, installed at
 * start-up (the sync manager sits above this area); tests swap them to
 * watch the calls. A NULL slot does nothing. */
typedef struct LumvNotifSyncOps {
    /* A "repo-update": the server announced `head_id` as the library's head. */
    void (*update_server_head) (struct LumvSyncManager *mgr, struct LumvRepo *repo,
                                const char *head_id);
    /* A connection to `server_url` was established: locks and folder
     * permissions may have changed while it was down. */
    void (*check_locks_and_folder_perms) (struct LumvSyncManager *mgr, const char *server_url);
} LumvNotifSyncOps;

typedef struct LumvNotifManager {
    struct LumvNotifManagerPriv *priv;
} LumvNotifManager;

/* Seconds between a failed or closed connection and the next attempt. */
#define NOTIF_RECONNECT_INTERVAL 60

/* Seconds an attempt may take to become connected before it is given up.
 * The library's own time-outs end a stalled attempt much sooner; this is
 * the backstop for one that they miss. */
#define NOTIF_ATTEMPT_DEADLINE 120

/* Largest push message taken, after its fragments are put together. */
#define NOTIF_MAX_MESSAGE_SIZE (1024 * 1024)

/* A new manager without servers; never NULL. */
LumvNotifManager *lumv_notif_manager_new (struct _LumivarSession *session);

/* Starts the connection thread of `server_url` unless the manager has an
 * entry for that URL already. With `fileserver_direct` the connection goes
 * to the file server's own notification port (8083, path "/"); otherwise
 * to "/notification" on the URL's port. */
void lumv_notif_manager_connect_server (LumvNotifManager *mgr, const char *server_url,
                                        gboolean fileserver_direct);

/* TRUE when the library's server is connected and the library is
 * subscribed on that connection. */
gboolean lumv_notif_manager_is_repo_subscribed (LumvNotifManager *mgr, struct LumvRepo *repo);

/* Sends "subscribe" with the library's id and notification token, or
 * "unsubscribe" with its id, when its server is connected, and records
 * the library as subscribed or not. Neither waits for the message to be
 * written. Nothing for a library without a server URL or whose server has
 * no entry. */
void lumv_notif_manager_subscribe_repo (LumvNotifManager *mgr, struct LumvRepo *repo);
void lumv_notif_manager_unsubscribe_repo (LumvNotifManager *mgr, struct LumvRepo *repo);

/* Makes every connection close and reconnect at once, with the proxy
 * settings then in force. */
void lumv_notif_manager_reconnect_all (LumvNotifManager *mgr);

/* The entry of `server_url` with one more reference (notif_server_unref),
 * or NULL. */
NotifServer *lumv_notif_manager_get_server (LumvNotifManager *mgr, const char *server_url);

/* Drops a reference of an entry; the last one frees it. */
void notif_server_unref (NotifServer *server);

/* Changes the wait before a new attempt (milliseconds; the default is
 * NOTIF_RECONNECT_INTERVAL seconds). For tests. */
void lumv_notif_manager_set_reconnect_interval_ms (LumvNotifManager *mgr, int ms);

/* Changes how long an attempt may take to become connected
 * (milliseconds; the default is NOTIF_ATTEMPT_DEADLINE seconds). For
 * tests. */
void lumv_notif_manager_set_attempt_deadline_ms (LumvNotifManager *mgr, int ms);

/* Replaces the sync-manager operations (NULL: none). */
void lumv_notif_manager_set_sync_ops (LumvNotifManager *mgr, const LumvNotifSyncOps *ops);

/* Ends every connection, waits for the threads and forgets the servers. */
void lumv_notif_manager_shutdown (LumvNotifManager *mgr);

#endif
