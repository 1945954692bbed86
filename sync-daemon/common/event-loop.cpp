/*
 * Keeps the registered event base in an atomic, readable from any thread.
 */
#include "event-loop.h"

#include <atomic>

namespace {
std::atomic<struct event_base *> g_base{nullptr};
}

void lumv_event_loop_set_base (struct event_base *base)
{
    g_base.store (base);
}

struct event_base *lumv_event_loop_base (void)
{
    return g_base.load ();
}
