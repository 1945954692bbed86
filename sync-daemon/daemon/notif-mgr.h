/*
 * The client of the servers' notification websockets.
 *
 * Placeholder: the manager exists so that the session can create it and
 * the configuration store can ask it to reconnect; it holds no connections
 * yet.
 *
 * Calling sequence: lumv_notif_manager_new while the session is created;
 * lumv_notif_manager_reconnect_all from any thread when the proxy changes.
 */
#ifndef LUMV_NOTIF_MGR_H
#define LUMV_NOTIF_MGR_H

struct _LumivarSession;

typedef struct LumvNotifManager {
    struct _LumivarSession *session;
} LumvNotifManager;

/* A new manager; never NULL. */
LumvNotifManager *lumv_notif_manager_new (struct _LumivarSession *session);

/* Closes and reopens every server connection (none yet). */
void lumv_notif_manager_reconnect_all (LumvNotifManager *mgr);

/* Stand-in: stops the server's notifications of a library (none are
 * subscribed yet). */
void lumv_notif_manager_unsubscribe_repo (LumvNotifManager *mgr, struct LumvRepo *repo);

#endif
