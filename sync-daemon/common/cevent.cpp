/*
 * Carries events from any thread to handlers on the libevent loop through a socket pair.
 * cevent_manager_add_event writes one fixed-size record into pipefd[1] under `mutex`. The
 * persistent read event that cevent_manager_start puts on pipefd[0] fires cevent_pipe_cb, which
 * reads one record and dispatches it by type id. Type ids come from cevent_manager_register and
 * map to heap Handler records that the table frees on removal. `table_lock` guards the table
 * because registration and dispatch may run on different threads.
 */
#include "cevent.h"

#include "event-loop.h"
#include "log.h"
#include "socket-pair.h"

#include <event2/event.h>
#include <errno.h>
#include <string.h>

namespace {

struct Handler {
    cevent_handler handler;
    void *handler_data;
};

// Each callback consumes exactly one record, and a short read drops it without a message. The
// handler is copied out under table_lock and called after unlocking, so a handler can register new
// types without blocking on the non-recursive lock.
void cevent_pipe_cb (evutil_socket_t fd, short events, void *arg)
{
    CEventManager *manager = static_cast<CEventManager *> (arg);
    CEvent cevent;

    if (lumv_pipe_readn (manager->pipefd[0], &cevent, sizeof (cevent)) != (gssize)sizeof (cevent))
        return;

    g_mutex_lock (&manager->table_lock);
    Handler *h = static_cast<Handler *> (
        g_hash_table_lookup (manager->handler_table, GINT_TO_POINTER (cevent.evtype)));
    Handler copy = h ? *h : Handler{nullptr, nullptr};
    g_mutex_unlock (&manager->table_lock);

    if (!copy.handler) {
        g_warning ("no handler for event type %d\n", cevent.evtype);
        return;
    }
    copy.handler (&cevent, copy.handler_data);
}

} // namespace

CEventManager *cevent_manager_new (void)
{
    CEventManager *manager = g_new0 (CEventManager, 1);
    // -1 marks the channel as not started; cevent_manager_start replaces both ends.
    manager->pipefd[0] = manager->pipefd[1] = -1;
    manager->handler_table = g_hash_table_new_full (g_direct_hash, g_direct_equal, nullptr, g_free);
    g_mutex_init (&manager->mutex);
    g_mutex_init (&manager->table_lock);
    return manager;
}

int cevent_manager_start (CEventManager *manager)
{
    g_return_val_if_fail (manager != nullptr, -1);

    struct event_base *base = lumv_event_loop_base ();
    if (!base) {
        g_critical ("cevent_manager_start: assertion 'event base != NULL' failed");
        return -1;
    }

    if (lumv_pipe (manager->pipefd) < 0) {
        g_warning ("pipe error: %s\n", strerror (errno));
        return -1;
    }

    manager->event =
        event_new (base, manager->pipefd[0], EV_READ | EV_PERSIST, cevent_pipe_cb, manager);
    if (!manager->event || event_add (manager->event, nullptr) < 0) {
        g_warning ("Failed to watch the event channel.\n");
        return -1;
    }
    return 0;
}

uint32_t cevent_manager_register (CEventManager *manager, cevent_handler handler,
                                  void *handler_data)
{
    Handler *h = g_new0 (Handler, 1);
    h->handler = handler;
    h->handler_data = handler_data;

    g_mutex_lock (&manager->table_lock);
    // Ids count up from next_id, which is 0 in a new manager, and skip any id still in the table.
    // After the counter wraps past UINT32_MAX, a live id is therefore not handed out twice.
    uint32_t id = manager->next_id;
    while (g_hash_table_lookup (manager->handler_table, GUINT_TO_POINTER (id)))
        id++;
    manager->next_id = id + 1;
    g_hash_table_insert (manager->handler_table, GUINT_TO_POINTER (id), h);
    g_mutex_unlock (&manager->table_lock);
    return id;
}

void cevent_manager_add_event (CEventManager *manager, uint32_t id, void *data)
{
    CEvent cevent;
    memset (&cevent, 0, sizeof (cevent));
    // The id travels as int32_t, and the loop side looks it up from the same bits.
    cevent.evtype = (int32_t)id;
    cevent.data = data;

    g_mutex_lock (&manager->mutex);
    if (lumv_pipe_writen (manager->pipefd[1], &cevent, sizeof (cevent)) != (gssize)sizeof (cevent))
        g_warning ("add event error\n");
    g_mutex_unlock (&manager->mutex);
}
