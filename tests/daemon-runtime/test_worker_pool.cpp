// The worker pool: every item runs once, on at most the pool's threads, and
// a pool that cannot start threads hands the work back instead of keeping it.
#include "worker-pool.h"

#include "no_threads.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

struct Record {
    std::mutex lock;
    std::condition_variable changed;
    std::set<std::thread::id> threads;
    std::multiset<long> items;
};

void record_item (void *item, void *user_data)
{
    Record *r = static_cast<Record *> (user_data);
    std::this_thread::sleep_for (std::chrono::microseconds (200));
    std::lock_guard<std::mutex> guard (r->lock);
    r->threads.insert (std::this_thread::get_id ());
    r->items.insert ((long)(intptr_t)item);
    r->changed.notify_all ();
}

/* Freeing runs what is still queued and waits for it: nothing is lost and
 * nothing runs twice; the pool never goes beyond its threads. */
TEST (WorkerPool, EveryItemRunsOnceOnAtMostItsThreads)
{
    Record r;
    WorkerPool *pool = worker_pool_new ("test", record_item, &r, 3, 0);
    for (long i = 0; i < 300; i++)
        ASSERT_EQ (worker_pool_push (pool, (void *)(intptr_t)i), 0);
    EXPECT_LE (worker_pool_num_threads (pool), 3);
    worker_pool_free (pool, false);

    ASSERT_EQ (r.items.size (), 300u);
    for (long i = 0; i < 300; i++)
        EXPECT_EQ (r.items.count (i), 1u) << i;
    EXPECT_GE (r.threads.size (), 2u);
    EXPECT_LE (r.threads.size (), 3u);
    EXPECT_EQ (r.threads.count (std::this_thread::get_id ()), 0u);
}

/* Pushes from several threads at once, as scans share one pool. */
TEST (WorkerPool, PushesFromSeveralThreads)
{
    Record r;
    WorkerPool *pool = worker_pool_new ("test", record_item, &r, 4, 0);
    std::vector<std::thread> pushers;
    for (int t = 0; t < 4; t++)
        pushers.emplace_back ([pool, t] {
            for (long i = 0; i < 50; i++)
                EXPECT_EQ (worker_pool_push (pool, (void *)(intptr_t)(t * 100 + i)), 0);
        });
    for (std::thread &t : pushers)
        t.join ();
    worker_pool_free (pool, false);
    EXPECT_EQ (r.items.size (), 200u);
}

/* No thread at all: the push refuses the item, which never runs, so the
 * caller can run it or fail. A pool that still has a thread queues the items
 * for it even though no new thread starts. Both within the time limit. */
TEST (WorkerPool, WithoutNewThreadsWorkIsHandedBackOrQueuedForARunningThread)
{
    if (tvtest::no_threads_unsupported ())
        GTEST_SKIP () << "no address-space limit fits a sanitizer's shadow memory";
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            Record r;
            WorkerPool *running = worker_pool_new ("test", record_item, &r, 4, 0);
            if (worker_pool_push (running, (void *)1) != 0)
                _exit (2);
            {
                std::unique_lock<std::mutex> guard (r.lock);
                r.changed.wait (guard, [&r] { return !r.items.empty (); });
            }
            std::string why;
            if (!tvtest::forbid_new_threads (60, &why)) {
                fprintf (stderr, "%s\n", why.c_str ());
                _exit (3);
            }
            WorkerPool *idle = worker_pool_new ("test", record_item, &r, 4, 0);
            if (worker_pool_push (idle, (void *)2) != -1 || worker_pool_num_threads (idle) != 0)
                _exit (4);
            worker_pool_free (idle, false);
            for (long i = 10; i < 20; i++)
                if (worker_pool_push (running, (void *)(intptr_t)i) != 0)
                    _exit (5);
            worker_pool_free (running, false);
            _exit (r.items.size () == 11 && r.items.count (2) == 0 && r.threads.size () == 1 ? 0
                                                                                             : 6);
        },
        ::testing::ExitedWithCode (0), "");
}

} // namespace
