#include "worker-pool.h"

#include <errno.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log-line.h"

/* How long a thread beyond the kept ones waits for work before it ends. */
static const std::chrono::seconds kIdleEnd (15);

struct WorkerPool {
    std::string name;
    WorkerPoolFunc func;
    void *user_data;
    int max_threads;
    int keep_idle;

    std::mutex lock;
    std::condition_variable work; /* an item queued, or the pool ends */
    std::deque<void *> queue;
    std::vector<std::thread> threads; /* joined by worker_pool_free */
    int live = 0;                     /* threads that have not ended */
    int idle = 0;                     /* of those, waiting for work */
    bool ending = false;
    bool drop_queued = false;
    bool start_failure_logged = false;
};

/* Under the pool's lock: the calling worker leaves the threads that
 * worker_pool_free joins, so that a long-lived pool does not collect
 * ended threads. */
static void detach_self (WorkerPool *pool)
{
    std::thread::id self = std::this_thread::get_id ();
    for (size_t i = 0; i < pool->threads.size (); i++) {
        if (pool->threads[i].get_id () == self) {
            pool->threads[i].detach ();
            pool->threads.erase (pool->threads.begin () + (long)i);
            return;
        }
    }
}

static void worker_main (WorkerPool *pool)
{
    std::unique_lock<std::mutex> guard (pool->lock);
    for (;;) {
        if (pool->queue.empty () || (pool->ending && pool->drop_queued)) {
            if (pool->ending)
                break;
            pool->idle++;
            bool woke = pool->work.wait_for (
                guard, kIdleEnd, [pool] { return pool->ending || !pool->queue.empty (); });
            pool->idle--;
            /* An extra thread goes once the pool has been quiet for long;
             * nobody joins it then. */
            if (!woke && !pool->ending && pool->live > pool->keep_idle) {
                detach_self (pool);
                break;
            }
            continue;
        }
        void *item = pool->queue.front ();
        pool->queue.pop_front ();
        guard.unlock ();
        pool->func (item, pool->user_data);
        guard.lock ();
    }
    pool->live--;
}

WorkerPool *worker_pool_new (const char *name, WorkerPoolFunc func, void *user_data,
                             int max_threads, int keep_idle)
{
    WorkerPool *pool = new WorkerPool;
    pool->name = name ? name : "worker";
    pool->func = func;
    pool->user_data = user_data;
    pool->max_threads = max_threads > 0 ? max_threads : 1;
    pool->keep_idle = keep_idle > 0 ? keep_idle : 0;
    return pool;
}

int worker_pool_push (WorkerPool *pool, void *item)
{
    std::lock_guard<std::mutex> guard (pool->lock);
    /* Idle threads that have not yet woken for the queued items are taken
     * already. */
    if (pool->idle <= (int)pool->queue.size () && pool->live < pool->max_threads) {
        try {
            pool->threads.emplace_back (worker_main, pool);
            pool->live++;
        } catch (const std::exception &e) {
            if (!pool->start_failure_logged)
                lumivar_warning ("Failed to start a %s thread (%d running): %s.\n",
                                 pool->name.c_str (), pool->live, e.what ());
            pool->start_failure_logged = true;
            if (pool->live == 0) {
                errno = EAGAIN;
                return -1;
            }
        }
    }
    pool->queue.push_back (item);
    pool->work.notify_one ();
    return 0;
}

int worker_pool_num_threads (WorkerPool *pool)
{
    std::lock_guard<std::mutex> guard (pool->lock);
    return pool->live;
}

void worker_pool_free (WorkerPool *pool, bool drop_queued)
{
    {
        std::lock_guard<std::mutex> guard (pool->lock);
        pool->ending = true;
        pool->drop_queued = drop_queued;
        if (drop_queued)
            pool->queue.clear ();
    }
    pool->work.notify_all ();
    for (std::thread &t : pool->threads)
        t.join ();
    delete pool;
}
