#include "timer.h"

#include "event-loop.h"

#include <event2/event.h>
#include <glib.h>

namespace {

void timer_destroy (LumvTimer *timer)
{
    event_free (timer->event);
    g_free (timer);
}

void timer_cb (evutil_socket_t fd, short events, void *arg)
{
    LumvTimer *timer = static_cast<LumvTimer *> (arg);

    timer->in_callback = 1;
    int more = timer->func (timer->user_data);
    timer->in_callback = 0;

    /* A one-shot event added again, so that the next interval starts after
     * the callback has returned. The loop caches the time at the start of
     * its pass: refresh it, or a slow callback would eat into the interval. */
    if (more && !timer->freed) {
        event_base_update_cache_time (event_get_base (timer->event));
        event_add (timer->event, &timer->tv);
    } else
        timer_destroy (timer);
}

} // namespace

LumvTimer *lumv_timer_new (TimerCB cb, void *data, unsigned int interval_milliseconds)
{
    g_return_val_if_fail (cb != nullptr, nullptr);

    struct event_base *base = lumv_event_loop_base ();
    if (!base) {
        g_critical ("lumv_timer_new: assertion 'event base != NULL' failed");
        return nullptr;
    }

    LumvTimer *timer = g_new0 (LumvTimer, 1);
    timer->tv.tv_sec = interval_milliseconds / 1000;
    timer->tv.tv_usec = (interval_milliseconds % 1000) * 1000;
    timer->func = cb;
    timer->user_data = data;

    timer->event = evtimer_new (base, timer_cb, timer);
    if (!timer->event) {
        g_free (timer);
        return nullptr;
    }
    event_add (timer->event, &timer->tv);
    return timer;
}

void lumv_timer_free (LumvTimer **ptimer)
{
    if (!ptimer) {
        g_critical ("lumv_timer_free: assertion 'ptimer != NULL' failed");
        return;
    }

    LumvTimer *timer = *ptimer;
    *ptimer = nullptr;
    if (!timer)
        return;

    if (timer->in_callback) {
        timer->freed = 1;
        return;
    }
    timer_destroy (timer);
}
