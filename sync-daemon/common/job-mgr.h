/*
 * The job manager: runs a function on a thread pool and then its completion
 * on the main loop.
 *
 * A job's thread function runs on one of the pool's threads and returns a
 * result; the job's done function is then called with that result on the
 * loop thread, once, after the thread function has returned. The thread
 * wakes the loop by writing one byte into the job's loopback socket pair,
 * whose reading end the loop watches.
 *
 * Calling sequence: lumv_job_manager_new (with the main loop's base
 * registered, see event-loop.h), then lumv_job_manager_schedule_job from the
 * loop thread as often as needed. The manager lives for the life of the
 * process.
 *
 * Errors: scheduling returns -1 and logs the reason; the job is then
 * discarded and neither function is called.
 */
#ifndef LUMV_JOB_MGR_H
#define LUMV_JOB_MGR_H

#include <glib.h>

#include "worker-pool.h"

/* Runs on a pool thread; its result goes to the done function. It must not
 * touch loop-owned state without the owner's lock. */
typedef void *(*LumvJobFunc) (void *data);
/* Runs on the loop thread with the thread function's result (which may be
 * NULL); it owns that result. */
typedef void (*LumvJobDoneFunc) (void *result);

typedef struct LumvJobManager {
    WorkerPool *thread_pool;
    /* Ids of new jobs, from 0. */
    gint next_job_id;
} LumvJobManager;

/* A manager whose pool runs at most `max_threads` jobs at once (threads are
 * made on demand). Never NULL. */
LumvJobManager *lumv_job_manager_new (int max_threads);

/* Runs `func` (`data`) on the pool and then `done_func` (its result) on the
 * loop; `done_func` may be NULL. 0, or -1 when the socket pair, the loop
 * event or the pool refuses the job (no thread of the pool runs and none
 * can start). */
int lumv_job_manager_schedule_job (LumvJobManager *mgr, LumvJobFunc func, LumvJobDoneFunc done_func,
                                   void *data);

#endif
