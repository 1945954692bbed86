// The transfer-task registry: states, the one end signal, rates and limits.
#include "http-parallel.h"
#include "http-tx-mgr.h"
#include "http-tx-task.h"
#include "http_fixture.h"
#include "sync-mgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Every task in these tests is made for this one library id, so a download and an upload started
// here compete for the same library slot.
#define LIB "5d0c1e2f-3a4b-4c5d-8e9f-0a1b2c3d4e5f"

/* A task body that waits at a gate, then behaves as told. */
struct Script {
    // Closed by default, so a started task holds still in the INIT step until a test opens it;
    // TearDown always opens it.
    std::atomic<bool> open{false};
    std::atomic<bool> saw_cancel{false};
    // Nonzero makes the task fail at the end with this error, followed by a second error, 99.
    std::atomic<int> fail_with{0};
    // Set as soon as the body starts, so a test can know the task is running while it still waits
    // at the first gate.
    std::atomic<bool> ran{false};
    /* A second gate, between the check and the commit step. */
    std::atomic<bool> open2{true};
};
// scripted_thread gets only the task, so it reaches the fixture's script through this pointer;
// SetUp sets it and TearDown clears it.
Script *g_script;

// Polls the first gate every millisecond, then returns at once if the task was cancelled
// meanwhile; otherwise it moves to CHECK, waits at the second gate, moves to COMMIT and, if asked,
// sets errors.
void scripted_thread (HttpTxTask *task)
{
    Script *s = g_script;
    s->ran = true;
    while (!s->open)
        g_usleep (1000);
    if (http_tx_task_is_canceled (task)) {
        s->saw_cancel = true;
        return;
    }
    // Both transitions name the NORMAL state; CancelWhileRunningIsNotUndoneByTheThread cancels at
    // CHECK and expects these calls to leave the task CANCELED.
    http_tx_task_transition (task, HTTP_TASK_STATE_NORMAL, HTTP_TASK_RT_STATE_CHECK);
    while (!s->open2)
        g_usleep (1000);
    http_tx_task_transition (task, HTTP_TASK_STATE_NORMAL, HTTP_TASK_RT_STATE_COMMIT);
    if (s->fail_with) {
        http_tx_task_set_error (task, s->fail_with);
        // A second error after the first: EndStatesAndFirstErrorWins expects the ended task to
        // report 16, not 99.
        http_tx_task_set_error (task, 99);
    }
}

// A snapshot of the task taken by the end signal; signals counts every emission, so a test can
// check a task ends exactly once.
struct EndRecord {
    int signals = 0;
    int state = -1, rt_state = -1, error = -1;
    std::string repo_id;
};

// Handler for both end signals: it copies the task's fields into the record passed as user data,
// so tests compare what the task looked like when the signal ran.
void on_end (GObject *session, void *task_ptr, gpointer data)
{
    HttpTxTask *task = static_cast<HttpTxTask *> (task_ptr);
    EndRecord *rec = static_cast<EndRecord *> (data);
    rec->signals++;
    rec->state = task->state;
    rec->rt_state = task->rt_state;
    rec->error = task->error;
    rec->repo_id = task->repo_id;
}

class HttpTaskTest : public tvtest::SessionTest {
protected:
    void SetUp () override
    {
        SessionTest::SetUp ();
        g_script = &m_script;
        // One record per signal, so a test can check that a download ends only through
        // "repo-http-fetched" and an upload only through "repo-http-uploaded".
        g_signal_connect (m_session, "repo-http-fetched", G_CALLBACK (on_end), &m_fetched);
        g_signal_connect (m_session, "repo-http-uploaded", G_CALLBACK (on_end), &m_uploaded);
    }
    void TearDown () override
    {
        // Releases any task still held at the first gate; without this the wait below would not
        // finish for a task whose test never opened it.
        m_script.open = true;
        /* Every task started must have ended before the fixture goes. */
        run_until ([&] {
            // Scans both task lists, freeing each list, and keeps waiting while any listed task
            // still has job_running set.
            for (GList *l : {http_tx_manager_list_download_tasks (m_mgr),
                             http_tx_manager_list_upload_tasks (m_mgr)}) {
                bool running = false;
                for (GList *p = l; p; p = p->next)
                    running |= static_cast<HttpTxTask *> (p->data)->job_running != 0;
                g_list_free (l);
                if (running)
                    return false;
            }
            return true;
        });
        // The records are fixture members, so their handlers are removed before the fixture is
        // destroyed.
        g_signal_handlers_disconnect_by_data (m_session, &m_fetched);
        g_signal_handlers_disconnect_by_data (m_session, &m_uploaded);
        g_script = nullptr;
    }

    // Makes a task for LIB and runs scripted_thread on it; gives nullptr when the manager refuses
    // to run it.
    HttpTxTask *start (HttpTaskType type)
    {
        HttpTxTask *task = http_tx_task_new (m_mgr, LIB, 1, type, "http://127.0.0.1:1", "tok");
        EXPECT_NE (task, nullptr);
        if (http_tx_manager_run_task (m_mgr, task, scripted_thread) < 0)
            return nullptr;
        return task;
    }

    Script m_script;
    EndRecord m_fetched, m_uploaded;
};

TEST_F (HttpTaskTest, CancelInInitEndsOnceThroughTheLoop)
{
    HttpTxTask *task = start (HTTP_TASK_TYPE_DOWNLOAD);
    ASSERT_NE (task, nullptr);
    // The first gate is still closed, so the task has not left INIT.
    EXPECT_EQ (task->rt_state, HTTP_TASK_RT_STATE_INIT);

    http_tx_manager_cancel_task (m_mgr, LIB, HTTP_TASK_TYPE_DOWNLOAD);
    EXPECT_EQ (task->state, HTTP_TASK_STATE_CANCELED);
    EXPECT_NE (task->rt_state, HTTP_TASK_RT_STATE_FINISHED)
        << "only the done function finishes a task";
    // The cancel happens on this thread, yet the end signal must only come later from the main
    // loop.
    EXPECT_EQ (m_fetched.signals, 0) << "no signal from the cancelling thread";

    /* A second cancel is refused: the task is no longer normal. */
    m_log.clear ();
    http_tx_manager_cancel_task (m_mgr, LIB, HTTP_TASK_TYPE_DOWNLOAD);
    EXPECT_TRUE (m_log.contains ("Cannot cancel task not in NORMAL state."));

    m_script.open = true;
    ASSERT_TRUE (run_until ([&] { return m_fetched.signals > 0; }));
    // Extra loop time after the first signal, to catch a second one if it came.
    run_for (200);
    EXPECT_TRUE (m_script.saw_cancel);
    EXPECT_EQ (m_fetched.signals, 1);
    EXPECT_EQ (m_uploaded.signals, 0);
    EXPECT_EQ (m_fetched.state, HTTP_TASK_STATE_CANCELED);
    EXPECT_EQ (m_fetched.rt_state, HTTP_TASK_RT_STATE_FINISHED);
    EXPECT_EQ (m_fetched.error, HTTP_TASK_NO_ERROR);
    EXPECT_EQ (m_fetched.repo_id, LIB);
    /* The ended task stays visible until the library's next task. */
    EXPECT_EQ (http_tx_manager_find_task (m_mgr, LIB), task);
}

TEST_F (HttpTaskTest, CancelWhileRunningIsNotUndoneByTheThread)
{
    // Holds the task at CHECK so the cancel below lands while it runs.
    m_script.open2 = false;
    HttpTxTask *task = start (HTTP_TASK_TYPE_DOWNLOAD);
    ASSERT_NE (task, nullptr);
    m_script.open = true;
    ASSERT_TRUE (
        run_until ([&] { return g_atomic_int_get (&task->rt_state) == HTTP_TASK_RT_STATE_CHECK; }));
    http_tx_manager_cancel_task (m_mgr, LIB, HTTP_TASK_TYPE_DOWNLOAD);
    EXPECT_EQ (task->state, HTTP_TASK_STATE_CANCELED);
    // Cancelling changes only the state; the step stays where the thread left it.
    EXPECT_EQ (task->rt_state, HTTP_TASK_RT_STATE_CHECK);

    m_script.open2 = true;
    ASSERT_TRUE (run_until ([&] { return m_fetched.signals > 0; }));
    run_for (100);
    EXPECT_EQ (m_fetched.signals, 1);
    EXPECT_EQ (m_fetched.state, HTTP_TASK_STATE_CANCELED);
    EXPECT_EQ (m_fetched.rt_state, HTTP_TASK_RT_STATE_FINISHED);
}

TEST_F (HttpTaskTest, EndStatesAndFirstErrorWins)
{
    m_script.open = true;
    ASSERT_NE (start (HTTP_TASK_TYPE_UPLOAD), nullptr);
    ASSERT_TRUE (run_until ([&] { return m_uploaded.signals > 0; }));
    EXPECT_EQ (m_uploaded.state, HTTP_TASK_STATE_FINISHED);
    EXPECT_EQ (m_uploaded.rt_state, HTTP_TASK_RT_STATE_FINISHED);

    m_script.fail_with = 16;
    ASSERT_NE (start (HTTP_TASK_TYPE_UPLOAD), nullptr);
    // The record counts across both tasks, so the second end is the second signal.
    ASSERT_TRUE (run_until ([&] { return m_uploaded.signals > 1; }));
    EXPECT_EQ (m_uploaded.state, HTTP_TASK_STATE_ERROR);
    EXPECT_EQ (m_uploaded.error, 16);
    // Waits again so a duplicate end signal would show in the count of 2.
    run_for (100);
    EXPECT_EQ (m_uploaded.signals, 2);
    EXPECT_EQ (m_fetched.signals, 0);

    /* Cancelling an ended task changes nothing. */
    m_log.clear ();
    http_tx_manager_cancel_task (m_mgr, LIB, HTTP_TASK_TYPE_UPLOAD);
    EXPECT_TRUE (m_log.contains ("Cannot cancel task not in NORMAL state."));
    EXPECT_EQ (http_tx_manager_find_task (m_mgr, LIB)->state, HTTP_TASK_STATE_ERROR);
    /* An unknown library: nothing at all. */
    http_tx_manager_cancel_task (m_mgr, "00000000-0000-4000-8000-000000000000",
                                 HTTP_TASK_TYPE_UPLOAD);
}

TEST_F (HttpTaskTest, RunningTaskIsNeitherReplacedNorFreed)
{
    HttpTxTask *download = start (HTTP_TASK_TYPE_DOWNLOAD);
    ASSERT_NE (download, nullptr);
    // Waits until the body has started, so the download is surely running, not only queued.
    ASSERT_TRUE (run_until ([&] { return m_script.ran.load (); }));

    /* Another task of the library while the download runs: refused. */
    EXPECT_EQ (start (HTTP_TASK_TYPE_UPLOAD), nullptr);
    // Cleaning a library whose task is running is refused with -1 and leaves the task in place.
    EXPECT_EQ (http_tx_manager_clean_tasks (m_mgr, LIB), -1);
    EXPECT_EQ (http_tx_manager_find_task (m_mgr, LIB), download);

    /* A reference taken by another thread outlives the table's. */
    HttpTxTask *ref = http_tx_manager_find_task_ref (m_mgr, LIB);
    // The extra reference must point at the running download.
    ASSERT_EQ (ref, download);

    m_script.open = true;
    ASSERT_TRUE (run_until ([&] { return m_fetched.signals > 0; }));
    EXPECT_EQ (m_fetched.state, HTTP_TASK_STATE_FINISHED);

    /* Now the upload starts and the ended download leaves the tables. */
    HttpTxTask *upload = start (HTTP_TASK_TYPE_UPLOAD);
    // The download has ended, so the new upload replaces it.
    ASSERT_NE (upload, nullptr);
    EXPECT_EQ (http_tx_manager_find_task (m_mgr, LIB), upload);
    GList *downloads = http_tx_manager_list_download_tasks (m_mgr);
    EXPECT_EQ (downloads, nullptr);
    g_list_free (downloads);
    // The download is gone from the tables, yet the reference taken earlier keeps it readable.
    EXPECT_STREQ (ref->repo_id, LIB);
    EXPECT_EQ (ref->state, HTTP_TASK_STATE_FINISHED);
    // Drops the reference that find_task_ref added.
    http_tx_task_free (ref);
    // Lets the upload end before TearDown runs.
    ASSERT_TRUE (run_until ([&] { return m_uploaded.signals > 0; }));
}

TEST_F (HttpTaskTest, RatesAndLimits)
{
    HttpTxTask *task = start (HTTP_TASK_TYPE_DOWNLOAD);
    ASSERT_NE (task, nullptr);
    http_tx_task_count_bytes (task, 1000, HTTP_TASK_TYPE_DOWNLOAD);
    http_tx_task_count_bytes (task, 500, HTTP_TASK_TYPE_DOWNLOAD);
    // Counted bytes also add to the session's received total: 1000 + 500 = 1500.
    EXPECT_EQ (m_session->sync_mgr->recv_bytes, 1500);
    EXPECT_EQ (http_tx_update_task_rates (m_mgr), 1);
    // The rate is the bytes counted since the last update, 1500 here.
    EXPECT_EQ (http_tx_task_get_rate (task), 1500);
    http_tx_update_task_rates (m_mgr);
    // No bytes counted since the last update, so the rate falls to 0.
    EXPECT_EQ (http_tx_task_get_rate (task), 0);

    /* Over the limit a transfer waits, until the task is stopped. */
    m_session->sync_mgr->download_limit = 100;
    std::atomic<bool> returned{false};
    // With a limit of 100, counting 200 bytes must block this thread.
    std::thread worker ([&] {
        http_tx_task_count_bytes (task, 200, HTTP_TASK_TYPE_DOWNLOAD);
        returned = true;
    });
    // After 300 ms the worker is expected still to be blocked.
    g_usleep (300 * 1000);
    EXPECT_FALSE (returned);
    // Setting stop_all releases the waiting count, so join returns.
    g_atomic_int_set (&task->stop_all, 1);
    worker.join ();
    EXPECT_TRUE (returned);
    // Restores no limit for later tests.
    m_session->sync_mgr->download_limit = 0;
}

TEST (HttpTaskTexts, Names)
{
    EXPECT_STREQ (http_task_type_to_str (HTTP_TASK_TYPE_DOWNLOAD), "download");
    EXPECT_STREQ (http_task_type_to_str (HTTP_TASK_TYPE_UPLOAD), "upload");
    // Values out of range give "unknown": 2 for a type, -1 for a state, 7 for a run step.
    EXPECT_STREQ (http_task_type_to_str (2), "unknown");
    EXPECT_STREQ (http_task_state_to_str (HTTP_TASK_STATE_ERROR), "error");
    EXPECT_STREQ (http_task_state_to_str (-1), "unknown");
    EXPECT_STREQ (http_task_rt_state_to_str (HTTP_TASK_RT_STATE_UPDATE_BRANCH), "update-branch");
    EXPECT_STREQ (http_task_rt_state_to_str (HTTP_TASK_RT_STATE_FINISHED), "finished");
    EXPECT_STREQ (http_task_rt_state_to_str (7), "unknown");
}

/* Pieces of work for http_tx_run_parallel, each taking a little while. */
struct Pieces {
    // Guards next, done and threads, which all runners share.
    std::mutex lock;
    int next = 0;
    int total = 0;
    int fail_at = -1; /* this piece fails with error 13 */
    std::vector<int> done;
    // Pieces being worked on right now; most_out keeps the highest value seen.
    std::atomic<int> out{0};
    std::atomic<int> most_out{0};
    std::set<std::thread::id> threads;
};

// Claims the next piece index under the lock and returns 0 once all are claimed, -1 on failure, 1
// after a piece is done; each piece takes 20 ms so runners overlap.
int piece_step (HttpTxTask *task, HttpConnection *conn, void *data)
{
    Pieces *p = static_cast<Pieces *> (data);
    int piece;
    {
        std::lock_guard<std::mutex> guard (p->lock);
        if (p->next == p->total)
            return 0;
        piece = p->next++;
        p->threads.insert (std::this_thread::get_id ());
    }
    if (!conn)
        return -1;
    int out = ++p->out;
    // Raises most_out to out unless it is already higher; a failed exchange reloads most and tries
    // again, e.g. out 3 over most 2 stores 3.
    for (int most = p->most_out; out > most && !p->most_out.compare_exchange_weak (most, out);)
        ;
    g_usleep (20000);
    --p->out;
    if (piece == p->fail_at) {
        // Marks the task failed with 13 before returning -1, so the other runners can see the
        // failure.
        http_tx_task_fail (task, 13);
        return -1;
    }
    std::lock_guard<std::mutex> guard (p->lock);
    p->done.push_back (piece);
    return 1;
}

TEST_F (HttpTaskTest, BatchRequestsRunThreeAtATimeAndStopAtTheFirstFailure)
{
    HttpConnectionPool *pool = nullptr;
    HttpConnection *own = nullptr;
    // The connection given to http_tx_run_parallel for the calling thread; it goes back to the
    // pool at the end.
    ASSERT_EQ (http_tx_manager_get_connection (m_mgr, "http://127.0.0.1:1", &pool, &own), 0);

    struct Case {
        const char *name;
        int total, fail_at;
        size_t runners;
        int ret, error;
    } cases[] = {
        {"all pieces, three at once", 12, -1, HTTP_TX_PARALLEL_REQUESTS, 0, HTTP_TASK_NO_ERROR},
        {"more runners asked than allowed", 12, -1, 8, 0, HTTP_TASK_NO_ERROR},
        {"one runner: the calling thread alone", 5, -1, 1, 0, HTTP_TASK_NO_ERROR},
        {"a failed piece", 30, 4, HTTP_TX_PARALLEL_REQUESTS, -1, 13},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE (c.name);
        HttpTxTask *task =
            http_tx_task_new (m_mgr, LIB, 1, HTTP_TASK_TYPE_DOWNLOAD, "http://127.0.0.1:1", "tok");
        ASSERT_NE (task, nullptr);
        Pieces p;
        p.total = c.total;
        p.fail_at = c.fail_at;
        // Each case uses a fresh task, so an error from one case cannot reach the next.
        EXPECT_EQ (http_tx_run_parallel (task, own, piece_step, &p, c.runners), c.ret);
        EXPECT_EQ (task->error, c.error);
        EXPECT_LE (p.most_out.load (), HTTP_TX_PARALLEL_REQUESTS);
        if (c.fail_at < 0) {
            std::sort (p.done.begin (), p.done.end ());
            ASSERT_EQ ((int)p.done.size (), c.total) << "every piece once";
            for (int i = 0; i < c.total; i++)
                EXPECT_EQ (p.done[i], i);
        } else {
            /* The others take no new piece once they see the failure. */
            EXPECT_LT ((int)p.done.size (), c.total - 10);
        }
        if (c.runners == 1) {
            // With one runner only the calling thread takes pieces.
            EXPECT_EQ (p.threads.size (), 1u);
        } else if (c.fail_at < 0) {
            // With more runners, at least two pieces must have been in flight together.
            EXPECT_GE (p.most_out.load (), 2) << "no piece overlapped another";
        }
        http_tx_task_free (task);
    }

    /* A cancel ends the run: no piece is taken once it is seen. */
    HttpTxTask *task =
        http_tx_task_new (m_mgr, LIB, 1, HTTP_TASK_TYPE_DOWNLOAD, "http://127.0.0.1:1", "tok");
    ASSERT_NE (task, nullptr);
    Pieces p;
    p.total = 1000;
    // Waits until six pieces have been claimed, then marks the task cancelled directly.
    std::thread canceler ([&] {
        while (true) {
            {
                std::lock_guard<std::mutex> guard (p.lock);
                if (p.next >= 6)
                    break;
            }
            g_usleep (1000);
        }
        g_atomic_int_set (&task->state, HTTP_TASK_STATE_CANCELED);
    });
    EXPECT_EQ (http_tx_run_parallel (task, own, piece_step, &p, HTTP_TX_PARALLEL_REQUESTS), -1);
    canceler.join ();
    // The run must stop long before all 1000 pieces are claimed.
    EXPECT_LT (p.next, 100);
    // A cancel stops the run without setting an error.
    EXPECT_EQ (task->error, HTTP_TASK_NO_ERROR);
    http_tx_task_free (task);
    http_conn_pool_put (pool, own);
}

} // namespace
