/*
 * The message queue: notifications that the daemon holds for the client.
 *
 * There is one channel, "lumivar.notification". Its messages are JSON
 * objects with exactly the string members "type" and "content"; any thread
 * publishes, and the client takes them one per RPC call in publishing
 * order. The client may stop polling for a long time, so the periodic
 * "transfer" progress report is coalesced: at most one waits in the queue,
 * and a newer report replaces the waiting one (and takes its place at the
 * end of the queue).
 *
 * Calling sequence: lumv_mq_manager_new, lumv_mq_manager_init on the main
 * thread before other threads publish, then publish and pop from any
 * thread.
 *
 * Errors: a publish that is refused logs the reason and queues nothing.
 */
#ifndef LUMV_MQ_MGR_H
#define LUMV_MQ_MGR_H

#include <glib.h>
#include <jansson.h>

#define LUMIVAR_NOTIF_CHAN "lumivar.notification"

/* The notification type whose waiting reports are coalesced. */
#define LUMIVAR_NOTIF_TRANSFER "transfer"

typedef struct LumvMqManager {
    /* Channel name to its queue (private to the module). */
    GHashTable *chans;
} LumvMqManager;

/* A manager without channels; never NULL. */
LumvMqManager *lumv_mq_manager_new (void);

/* Creates the channel "lumivar.notification". 0. */
int lumv_mq_manager_init (LumvMqManager *mgr);

/* Queues {"type": type, "content": content}. */
void lumv_mq_manager_publish_notification (LumvMqManager *mgr, const char *type,
                                           const char *content);

/* The oldest message without waiting, or NULL when the queue is empty; the
 * caller owns the reference. */
json_t *lumv_mq_manager_pop_message (LumvMqManager *mgr);

#endif
