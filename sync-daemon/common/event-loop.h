/*
 * The event base of the daemon's main loop.
 *
 * The session creates the one libevent base of the process and registers it
 * here before anything schedules a job, a timer or the event channel; those
 * modules add their events to this base. Tests register a base of their own.
 *
 * Calling sequence: lumv_event_loop_set_base once on the main thread, then
 * lumv_event_loop_base from anywhere. There are no errors: a module that
 * finds no base refuses its own operation.
 */
#ifndef LUMV_EVENT_LOOP_H
#define LUMV_EVENT_LOOP_H

struct event_base;

/* Registers `base` as the main loop's base (NULL forgets it). */
void lumv_event_loop_set_base (struct event_base *base);

/* The registered base, or NULL. */
struct event_base *lumv_event_loop_base (void);

#endif
