// Jobs, timers, the event channel and the message queue on a private loop.
#include "cevent.h"
#include "event-loop.h"
#include "job-mgr.h"
#include "mq-mgr.h"
#include "timer.h"

#include <gtest/gtest.h>

#include <event2/event.h>
#include <event2/thread.h>
#include <glib.h>

#include <atomic>
#include <set>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

/* A main loop of its own for each test, registered as the daemon's. */
class LoopTest : public ::testing::Test {
protected:
    // The static is initialised once per process, so evthread_use_pthreads runs before the first
    // base is made and every base made after it has locking for calls from other threads. The base
    // is registered as the daemon's loop, and the current thread is recorded as the loop thread
    // that done functions must run on.
    void SetUp () override
    {
        static bool threads = (evthread_use_pthreads (), true);
        (void)threads;
        m_base = event_base_new ();
        lumv_event_loop_set_base (m_base);
        m_loop_thread = std::this_thread::get_id ();
    }
    void TearDown () override
    {
        // Unregistered before it is freed, so nothing scheduled later can reach a freed base.
        lumv_event_loop_set_base (nullptr);
        event_base_free (m_base);
    }

    /* Runs the loop until `done` holds or `limit_ms` passed. */
    template <typename Pred> bool run_until (Pred done, int limit_ms = 10000)
    {
        // Each round arms an exit after 10 ms and dispatches, so dispatch returns within about one
        // tick even while events stay pending, and the predicate is tested between rounds. A
        // predicate already true returns true without running the loop; one that is never true
        // just runs the loop for limit_ms and returns false.
        auto end = std::chrono::steady_clock::now () + std::chrono::milliseconds (limit_ms);
        while (!done ()) {
            if (std::chrono::steady_clock::now () > end)
                return false;
            struct timeval tick = {0, 10 * 1000};
            event_base_loopexit (m_base, &tick);
            event_base_dispatch (m_base);
        }
        return true;
    }

    struct event_base *m_base = nullptr;
    std::thread::id m_loop_thread;
};

// ---- jobs

struct JobRecord {
    // The key in the job map; done_thread and done_calls are written by job_done, thread_ran by
    // the worker thread.
    int index;
    std::thread::id done_thread;
    int done_calls = 0;
    bool thread_ran = false;
};

std::mutex g_jobs_lock;
std::map<int, JobRecord> *g_jobs;
// Total done calls across all jobs, including the odd jobs whose result is null.
int g_done_total;

void *job_thread (void *data)
{
    JobRecord *rec = static_cast<JobRecord *> (data);
    // A random pause of 0 to 1999 microseconds so the jobs finish in mixed order.
    g_usleep (g_random_int_range (0, 2000));
    rec->thread_ran = true;
    /* Odd jobs return nothing: their done function must still run. */
    return rec->index % 2 ? nullptr : rec;
}

void job_done (void *result)
{
    // A null result carries no record, so it can only be counted.
    if (!result) {
        std::lock_guard<std::mutex> g (g_jobs_lock);
        g_done_total++;
        return;
    }
    JobRecord *rec = static_cast<JobRecord *> (result);
    rec->done_thread = std::this_thread::get_id ();
    rec->done_calls++;
    g_done_total++;
}

// 200 jobs on a manager created with 50; each done call must happen exactly once and on the loop
// thread.
TEST_F (LoopTest, TwoHundredJobsEachDoneOnceOnTheLoop)
{
    LumvJobManager *mgr = lumv_job_manager_new (50);
    ASSERT_NE (mgr, nullptr);

    std::map<int, JobRecord> jobs;
    g_jobs = &jobs;
    g_done_total = 0;
    for (int i = 0; i < 200; i++) {
        jobs[i].index = i;
        ASSERT_EQ (lumv_job_manager_schedule_job (mgr, job_thread, job_done, &jobs[i]), 0);
    }
    ASSERT_TRUE (run_until ([] { return g_done_total >= 200; }));
    /* Nothing arrives late. */
    run_until ([] { return false; }, 200);
    // The total reached 200, and a further 200 ms of loop running must not raise it.
    EXPECT_EQ (g_done_total, 200);

    for (auto &[i, rec] : jobs) {
        EXPECT_TRUE (rec.thread_ran) << i;
        // Only even jobs return their record, so only they can show how many done calls ran and on
        // which thread.
        if (i % 2 == 0) {
            EXPECT_EQ (rec.done_calls, 1) << i;
            EXPECT_EQ (rec.done_thread, m_loop_thread) << i;
        }
    }
}

// A null done function is accepted and the thread function still runs. With no loop base
// registered, scheduling is refused with -1; its stderr is captured only to keep the test log
// quiet, and the base is restored afterwards.
TEST_F (LoopTest, JobWithoutDoneFunctionAndWithoutLoopBase)
{
    LumvJobManager *mgr = lumv_job_manager_new (2);
    static std::atomic<int> ran{0};
    ran = 0;
    auto fn = [] (void *) -> void * {
        ran++;
        return nullptr;
    };
    ASSERT_EQ (lumv_job_manager_schedule_job (mgr, fn, nullptr, nullptr), 0);
    ASSERT_TRUE (run_until ([] { return ran.load () == 1; }));
    run_until ([] { return false; }, 100);

    lumv_event_loop_set_base (nullptr);
    testing::internal::CaptureStderr ();
    EXPECT_EQ (lumv_job_manager_schedule_job (mgr, fn, nullptr, nullptr), -1);
    testing::internal::GetCapturedStderr ();
    lumv_event_loop_set_base (m_base);
}

/* Sockets this process has open. */
std::set<int> open_sockets ()
{
    // Lists /proc/self/fd and keeps the descriptors that fstat reports as sockets; the directory
    // stream's own descriptor is not a socket, so it never appears.
    std::set<int> fds;
    GDir *dir = g_dir_open ("/proc/self/fd", 0, nullptr);
    while (const char *name = g_dir_read_name (dir)) {
        int fd = atoi (name);
        struct stat st;
        if (fstat (fd, &st) == 0 && S_ISSOCK (st.st_mode))
            fds.insert (fd);
    }
    g_dir_close (dir);
    return fds;
}

// Captureless lambdas are passed as plain function pointers, so the state they share with the test
// lives in globals.
std::atomic<bool> g_release_job{false};
std::atomic<bool> g_job_returned{false};
std::atomic<int> g_failed_read_done_calls{0};
void *g_failed_read_result;

// The job's thread blocks until released, and the loop's read fails while the thread still runs;
// the done function must nonetheless wait for the thread and then get its real result, once.
TEST_F (LoopTest, JobWhoseByteCannotBeReadWaitsForItsThread)
{
    LumvJobManager *mgr = lumv_job_manager_new (2);
    static int result_value = 7;
    g_release_job = false;
    g_job_returned = false;
    g_failed_read_done_calls = 0;

    std::set<int> before = open_sockets ();
    auto fn = [] (void *) -> void * {
        while (!g_release_job)
            g_usleep (1000);
        g_job_returned = true;
        return &result_value;
    };
    auto done = [] (void *result) {
        /* Never before the thread function has returned. */
        EXPECT_TRUE (g_job_returned.load ());
        g_failed_read_result = result;
        g_failed_read_done_calls++;
    };
    ASSERT_EQ (lumv_job_manager_schedule_job (mgr, fn, done, nullptr), 0);

    /* The job's pair is the two new sockets; the loop reads the first.
     * Shutting its reading side makes the loop's read fail. */
    std::set<int> after = open_sockets ();
    // Sockets present now but not before the call are the ones scheduling created; std::set keeps
    // them ascending, so fresh[0] is the lower descriptor.
    std::vector<int> fresh;
    for (int fd : after)
        if (!before.count (fd))
            fresh.push_back (fd);
    ASSERT_EQ (fresh.size (), 2u);
    ASSERT_EQ (shutdown (fresh[0], SHUT_RD), 0);

    testing::internal::CaptureStderr ();
    // 300 ms with the read failing and the thread still blocked: no done call may happen yet.
    run_until ([] { return false; }, 300);
    EXPECT_EQ (g_failed_read_done_calls.load (), 0);

    g_release_job = true;
    // Released: exactly one done call with the thread's own result, and the failed read logged.
    EXPECT_TRUE (run_until ([] { return g_failed_read_done_calls.load () > 0; }));
    run_until ([] { return false; }, 300);
    std::string err = testing::internal::GetCapturedStderr ();
    EXPECT_EQ (g_failed_read_done_calls.load (), 1);
    EXPECT_EQ (g_failed_read_result, &result_value);
    EXPECT_NE (err.find ("[Job Manager] read pipe error: "), std::string::npos) << err;
}

// ---- timers

struct TimerState {
    // Set to null by lumv_timer_free, which takes the pointer's address.
    LumvTimer *timer = nullptr;
    int calls = 0;
    int last_call = 0;   /* the callback returns 0 on this call */
    int free_at = 0;     /* on this call the callback frees its own timer... */
    int free_result = 1; /* ...and returns this */
    int busy_ms = 0;     /* time each call takes */
    // Time of each call, used to measure the spacing between calls.
    std::vector<std::chrono::steady_clock::time_point> at;
};

// Each call is counted and timed first. The free check comes before the return-value check, so on
// call free_at the timer is freed whatever last_call says.
int timer_callback (void *data)
{
    TimerState *st = static_cast<TimerState *> (data);
    st->calls++;
    st->at.push_back (std::chrono::steady_clock::now ());
    if (st->busy_ms)
        std::this_thread::sleep_for (std::chrono::milliseconds (st->busy_ms));
    if (st->calls == st->free_at) {
        lumv_timer_free (&st->timer);
        return st->free_result;
    }
    return st->calls == st->last_call ? 0 : 1;
}

TEST_F (LoopTest, IntervalIsSplitIntoSecondsAndMicroseconds)
{
    // Each interval in ms is split as sec = ms / 1000 and usec = (ms % 1000) * 1000; 1500 gives 1
    // s and 500000 µs, 999 gives 0 s and 999000 µs, 1000 gives exactly 1 s.
    const struct {
        unsigned ms;
        long sec, usec;
    } cases[] = {{1500, 1, 500000}, {999, 0, 999000}, {1000, 1, 0}, {0, 0, 0}};
    for (const auto &c : cases) {
        TimerState st;
        // Only created and freed, never run, so even 0 ms is just a field check.
        st.timer = lumv_timer_new (timer_callback, &st, c.ms);
        ASSERT_NE (st.timer, nullptr);
        EXPECT_EQ (st.timer->tv.tv_sec, c.sec) << c.ms;
        EXPECT_EQ (st.timer->tv.tv_usec, c.usec) << c.ms;
        lumv_timer_free (&st.timer);
        EXPECT_EQ (st.timer, nullptr);
    }
}

// Interval 40 ms, each call busy 60 ms, stop on the third call; the extra 150 ms of loop running
// shows no fourth call follows the zero.
TEST_F (LoopTest, TimerRepeatsUntilItsCallbackReturnsZero)
{
    TimerState st;
    st.last_call = 3;
    st.busy_ms = 60;
    st.timer = lumv_timer_new (timer_callback, &st, 40);
    ASSERT_TRUE (run_until ([&] { return st.calls >= 3; }));
    run_until ([] { return false; }, 150);
    EXPECT_EQ (st.calls, 3);
    /* The next interval starts when the callback has returned: 60 + 40 ms
     * apart, not 60. The loop's clock is coarse: allow a tick or two. */
    EXPECT_GE (st.at[1] - st.at[0], std::chrono::milliseconds (80));
    EXPECT_GE (st.at[2] - st.at[1], std::chrono::milliseconds (80));
}

TEST_F (LoopTest, TimerFreedInsideItsCallbackStopsWhateverItReturns)
{
    // Run with both return values: a timer freed in its callback stays stopped whether the
    // callback asks to repeat (1) or to stop (0).
    for (int result : {1, 0}) {
        TimerState st;
        st.free_at = 2;
        st.free_result = result;
        st.timer = lumv_timer_new (timer_callback, &st, 10);
        ASSERT_TRUE (run_until ([&] { return st.calls >= 2; }));
        // lumv_timer_free inside the callback has already nulled st.timer.
        EXPECT_EQ (st.timer, nullptr);
        run_until ([] { return false; }, 100);
        EXPECT_EQ (st.calls, 2) << "callback returned " << result;
    }
}

TEST_F (LoopTest, TimerFreeRefusesMissingPointer)
{
    testing::internal::CaptureStderr ();
    // A null address of the pointer is refused with a log naming the parameter.
    lumv_timer_free (nullptr);
    std::string err = testing::internal::GetCapturedStderr ();
    EXPECT_NE (err.find ("ptimer"), std::string::npos) << err;
}

// ---- event channel

struct Received {
    // Event type and data of each delivery, in arrival order.
    std::vector<std::pair<int32_t, void *>> events;
};

void record_event (CEvent *ev, void *handler_data)
{
    static_cast<Received *> (handler_data)->events.push_back ({ev->evtype, ev->data});
}

TEST_F (LoopTest, EventChannelDeliversFromThreadsInOrderPerWriter)
{
    CEventManager *mgr = cevent_manager_new ();
    ASSERT_EQ (cevent_manager_start (mgr), 0);
    Received a, b;
    // Ids are handed out in registration order, starting at 0.
    uint32_t ida = cevent_manager_register (mgr, record_event, &a);
    uint32_t idb = cevent_manager_register (mgr, record_event, &b);
    EXPECT_EQ (ida, 0u);
    EXPECT_EQ (idb, 1u);

    // Two threads write 100 events each at once; the test checks order within each writer only,
    // not how the writers interleave.
    std::thread writer_a ([&] {
        for (intptr_t i = 0; i < 100; i++)
            cevent_manager_add_event (mgr, ida, (void *)i);
    });
    std::thread writer_b ([&] {
        for (intptr_t i = 0; i < 100; i++)
            cevent_manager_add_event (mgr, idb, (void *)(1000 + i));
    });
    writer_a.join ();
    writer_b.join ();
    // Delivery happens on the loop, after both writers have finished.
    ASSERT_TRUE (run_until ([&] { return a.events.size () == 100 && b.events.size () == 100; }));
    for (intptr_t i = 0; i < 100; i++) {
        EXPECT_EQ (a.events[i].first, (int32_t)ida);
        EXPECT_EQ (a.events[i].second, (void *)i);
        EXPECT_EQ (b.events[i].second, (void *)(1000 + i));
    }

    /* An unknown type is logged and dropped; the channel keeps working. */
    testing::internal::CaptureStderr ();
    // No handler is registered for 77, so it is logged and dropped; the event after it must still
    // arrive.
    cevent_manager_add_event (mgr, 77, nullptr);
    cevent_manager_add_event (mgr, ida, (void *)5);
    ASSERT_TRUE (run_until ([&] { return a.events.size () == 101; }));
    std::string err = testing::internal::GetCapturedStderr ();
    EXPECT_NE (err.find ("no handler for event type 77"), std::string::npos) << err;
}

TEST_F (LoopTest, EventChannelKeepsTheLoopAlive)
{
    CEventManager *mgr = cevent_manager_new ();
    ASSERT_EQ (cevent_manager_start (mgr), 0);
    /* With no other event the loop would return at once with 1. */
    struct timeval tick = {0, 50 * 1000};
    event_base_loopexit (m_base, &tick);
    // dispatch returns 1 when no events are pending and 0 when ended by loopexit, so 0 here means
    // the started channel kept an event registered until the 50 ms exit.
    EXPECT_EQ (event_base_dispatch (m_base), 0);
    EXPECT_TRUE (event_base_got_exit (m_base));
}

// ---- message queue

std::string member (json_t *msg, const char *key)
{
    const char *v = json_string_value (json_object_get (msg, key));
    return v ? v : "<none>";
}

TEST (MessageQueue, OrderEmptyPopAndRefusedPublishes)
{
    LumvMqManager *mq = lumv_mq_manager_new ();

    testing::internal::CaptureStderr ();
    // Publishing before init only logs; nothing is queued.
    lumv_mq_manager_publish_notification (mq, "sync.done", "before init");
    std::string err = testing::internal::GetCapturedStderr ();
    EXPECT_NE (err.find ("Unkonwn message channel lumivar.notification."), std::string::npos)
        << err;

    ASSERT_EQ (lumv_mq_manager_init (mq), 0);
    EXPECT_EQ (lumv_mq_manager_pop_message (mq), nullptr);

    // Each of the three null combinations is refused with the same log text.
    struct Bad {
        const char *type, *content;
    } bad[] = {{"sync.done", nullptr}, {nullptr, "x"}, {nullptr, nullptr}};
    for (const Bad &b : bad) {
        testing::internal::CaptureStderr ();
        lumv_mq_manager_publish_notification (mq, b.type, b.content);
        err = testing::internal::GetCapturedStderr ();
        EXPECT_NE (err.find ("type and content should not be NULL."), std::string::npos) << err;
    }
    testing::internal::CaptureStderr ();
    // Content that is not valid UTF-8 cannot become a JSON string, so nothing is queued, as the
    // null pop after it shows.
    lumv_mq_manager_publish_notification (mq, "sync.error", "bad \xff utf8");
    testing::internal::GetCapturedStderr ();
    EXPECT_EQ (lumv_mq_manager_pop_message (mq), nullptr);

    lumv_mq_manager_publish_notification (mq, "sync.done", "A");
    lumv_mq_manager_publish_notification (mq, "sync.error", "B");
    // Messages pop in publish order, each an object with exactly type and content.
    json_t *first = lumv_mq_manager_pop_message (mq);
    json_t *second = lumv_mq_manager_pop_message (mq);
    ASSERT_TRUE (first && second);
    EXPECT_EQ (member (first, "type"), "sync.done");
    EXPECT_EQ (member (first, "content"), "A");
    EXPECT_EQ (member (second, "content"), "B");
    EXPECT_EQ (json_object_size (first), 2u);
    EXPECT_EQ (lumv_mq_manager_pop_message (mq), nullptr);
    json_decref (first);
    json_decref (second);
}

TEST (MessageQueue, TransferReportsAreCoalesced)
{
    LumvMqManager *mq = lumv_mq_manager_new ();
    lumv_mq_manager_init (mq);

    /* A client that stops polling while reports keep coming. */
    lumv_mq_manager_publish_notification (mq, "sync.done", "A");
    // 1000 transfer reports while nothing is popped.
    for (int i = 0; i < 1000; i++)
        lumv_mq_manager_publish_notification (mq, "transfer", std::to_string (i).c_str ());
    lumv_mq_manager_publish_notification (mq, "sync.error", "B");

    std::vector<std::string> got;
    while (json_t *msg = lumv_mq_manager_pop_message (mq)) {
        got.push_back (member (msg, "type") + ":" + member (msg, "content"));
        json_decref (msg);
    }
    // The reports collapse into one holding the latest content, kept in its place between the
    // messages published around it.
    EXPECT_EQ (got, (std::vector<std::string>{"sync.done:A", "transfer:999", "sync.error:B"}));

    /* Once taken, the next report queues again. */
    lumv_mq_manager_publish_notification (mq, "transfer", "x");
    // After that report is popped, a new transfer report queues again.
    json_t *msg = lumv_mq_manager_pop_message (mq);
    ASSERT_NE (msg, nullptr);
    EXPECT_EQ (member (msg, "content"), "x");
    json_decref (msg);
}

TEST (MessageQueue, ManyPublishersOnePopper)
{
    LumvMqManager *mq = lumv_mq_manager_new ();
    lumv_mq_manager_init (mq);
    std::vector<std::thread> threads;
    // Four threads publish 250 messages each, tagged "thread/index", while this thread pops until
    // all 1000 are out.
    for (int t = 0; t < 4; t++)
        threads.emplace_back ([mq, t] {
            for (int i = 0; i < 250; i++)
                lumv_mq_manager_publish_notification (
                    mq, "sync.done", (std::to_string (t) + "/" + std::to_string (i)).c_str ());
        });
    int popped = 0;
    std::map<int, int> last;
    while (popped < 1000) {
        json_t *msg = lumv_mq_manager_pop_message (mq);
        // An empty pop only means the publishers are behind; yield and retry.
        if (!msg) {
            std::this_thread::yield ();
            continue;
        }
        std::string c = member (msg, "content");
        // Content "2/17" splits into thread 2 and index 17; the index must be one past that
        // thread's previous, or 0 for its first.
        int t = std::stoi (c.substr (0, c.find ('/')));
        int i = std::stoi (c.substr (c.find ('/') + 1));
        /* Each publisher's messages come out in its order. */
        EXPECT_EQ (i, last.count (t) ? last[t] + 1 : 0);
        last[t] = i;
        json_decref (msg);
        popped++;
    }
    for (auto &th : threads)
        th.join ();
    // After the publishers are joined and all 1000 popped, the queue must be empty.
    EXPECT_EQ (lumv_mq_manager_pop_message (mq), nullptr);
}

} // namespace
