/*
 * Worker pools: a small set of threads that run one function over the items
 * pushed to them.
 *
 * The daemon's pools are plain threads and one mutex, so that the thread
 * sanitizer sees every hand-over between the pusher and the workers (a
 * library pool hands its records over under locks it cannot see).
 *
 * Calling sequence: worker_pool_new, then worker_pool_push as often as
 * needed (from any thread), then worker_pool_free (from one), which
 * waits for the workers. Threads start on demand, one per push while none is
 * idle, up to the pool's maximum; an idle thread beyond `keep_idle` ends
 * after a while without work.
 *
 * Threads that cannot start: a push whose new thread does not start still
 * queues its item when another worker runs (that worker takes it later); when
 * the pool has no thread at all the push returns -1 and the item stays with
 * the caller, who runs it on its own thread or fails with an error. Nothing
 * waits for a thread that never comes.
 */
#ifndef LUMV_WORKER_POOL_H
#define LUMV_WORKER_POOL_H

/* Runs on a worker with one pushed item and the pool's `user_data`. */
typedef void (*WorkerPoolFunc) (void *item, void *user_data);

typedef struct WorkerPool WorkerPool;

/* A pool of at most `max_threads` (at least 1) threads running `func`;
 * `name` names its threads in logs. No thread starts before the first push.
 * Never NULL. */
WorkerPool *worker_pool_new (const char *name, WorkerPoolFunc func, void *user_data,
                             int max_threads, int keep_idle);

/* Hands `item` to the workers: 0 when a worker will run it, or -1 (errno
 * set, the failure logged) when no worker runs and none could start: the
 * item is not queued and the caller keeps it. */
int worker_pool_push (WorkerPool *pool, void *item);

/* The threads the pool has now (running or idle). */
int worker_pool_num_threads (WorkerPool *pool);

/* Ends the pool: items already running finish; the queued ones run first,
 * unless `drop_queued`, when they never run (their owner frees them).
 * Returns once every worker has ended. */
void worker_pool_free (WorkerPool *pool, bool drop_queued);

#endif
