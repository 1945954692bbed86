/*
 * The event channel: hands events from any thread to handlers on the main
 * loop.
 *
 * A handler is registered for a new type id; an event is a type id and a
 * data pointer, written as one record into a loopback socket pair whose
 * reading end the loop watches with a persistent read event. The record
 * never leaves the process. Because that read event never goes away, the
 * main loop never runs out of events: the daemon relies on this to keep its
 * loop running even when nothing else is scheduled.
 *
 * Calling sequence: cevent_manager_new, cevent_manager_start on the loop
 * thread (with the main loop's base registered, see event-loop.h), then
 * cevent_manager_register and cevent_manager_add_event.
 *
 * Errors: start returns -1 and logs; a record that cannot be written whole
 * is logged and dropped.
 */
#ifndef LUMV_CEVENT_H
#define LUMV_CEVENT_H

#include <glib.h>
#include <stdint.h>

struct event;

/* The record sent over the channel, as its in-memory bytes. */
typedef struct CEvent {
    int32_t evtype;
    void *data;
} CEvent;

/* Called on the loop with the event and the handler's data. */
typedef void (*cevent_handler) (CEvent *event, void *handler_data);

typedef struct CEventManager {
    /* [0] is read by the loop, [1] written by add_event. */
    int pipefd[2];
    struct event *event;
    /* Type id (int) to its handler record. */
    GHashTable *handler_table;
    uint32_t next_id;
    /* Held by writers so that records never interleave. */
    GMutex mutex;
    /* Guards the handler table, which the loop reads while other threads
     * may register. */
    GMutex table_lock;
} CEventManager;

/* An empty channel; never NULL. */
CEventManager *cevent_manager_new (void);

/* Makes the socket pair and watches it on the loop. 0 or -1. */
int cevent_manager_start (CEventManager *manager);

/* Registers a handler; returns its new type id. */
uint32_t cevent_manager_register (CEventManager *manager, cevent_handler handler,
                                  void *handler_data);

/* Sends an event of type `id` with `data` from any thread. */
void cevent_manager_add_event (CEventManager *manager, uint32_t id, void *data);

#endif
