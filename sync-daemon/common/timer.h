/*
 * Timers on the main loop.
 *
 * A timer calls its callback on the loop thread each time its interval has
 * passed. The callback's result decides what follows: non-zero runs the
 * timer again one interval after the callback returned, zero ends it and
 * frees it. The owner keeps the timer in a variable and stops it with
 * lumv_timer_free, which clears that variable.
 *
 * Calling sequence: lumv_timer_new on the loop thread (with the main loop's
 * base registered, see event-loop.h); lumv_timer_free on the loop thread,
 * also from inside the timer's own callback, in which case the timer ends
 * after that callback whatever it returns.
 *
 * Errors: lumv_timer_new returns NULL when the loop cannot make the event.
 */
#ifndef LUMV_TIMER_H
#define LUMV_TIMER_H

#include <sys/time.h>

/* Returns non-zero to run again, zero to end the timer. */
typedef int (*TimerCB) (void *data);

struct event;

typedef struct LumvTimer {
    struct event *event;
    struct timeval tv;
    TimerCB func;
    void *user_data;
    /* Set while `func` runs. */
    int in_callback;
    /* lumv_timer_free was called from inside `func`. */
    int freed;
} LumvTimer;

/* A timer that calls `cb` (`data`) every `interval_milliseconds`. */
LumvTimer *lumv_timer_new (TimerCB cb, void *data, unsigned int interval_milliseconds);

/* Stops and frees the timer held in *ptimer and sets *ptimer to NULL. From
 * inside the timer's callback, the timer ends when the callback returns. */
void lumv_timer_free (LumvTimer **ptimer);

#endif
