// Batch requests of one task on up to three connections at once.
#include "http-parallel.h"

#include "http-tx-mgr.h"
#include "http-tx-task.h"
#include "worker-pool.h"

#include <algorithm>
#include <atomic>

namespace {

struct Run {
    HttpTxTask *task;
    HttpTxStepFunc step;
    void *data;
    /* Set by the first step that fails: the others take no new piece. */
    std::atomic<bool> failed{false};
};

/* The abort check of a helper's connection: a failure elsewhere or a
 * cancel ends its request at once. */
gboolean run_stopped (void *data)
{
    Run *run = static_cast<Run *> (data);
    return run->failed.load () || http_tx_task_is_canceled (run->task);
}

void run_steps (Run &run, HttpConnection *conn)
{
    while (!run.failed.load () && !http_tx_task_is_canceled (run.task)) {
        int rc = run.step (run.task, conn, run.data);
        if (rc < 0)
            run.failed.store (true);
        if (rc <= 0)
            break;
    }
}

void helper (void *, void *user_data)
{
    Run *run = static_cast<Run *> (user_data);
    HttpConnectionPool *pool = nullptr;
    HttpConnection *conn = nullptr;
    /* Without a connection the other runners do this one's share. */
    if (http_tx_manager_get_connection (run->task->manager, run->task->host, &pool, &conn) < 0)
        return;
    conn->abort_check = run_stopped;
    conn->abort_data = run;
    run_steps (*run, conn);
    http_conn_pool_put (pool, conn);
}

} // namespace

size_t http_tx_runners_for (size_t pieces)
{
    return std::max<size_t> (1, std::min<size_t> (pieces, HTTP_TX_PARALLEL_REQUESTS));
}

int http_tx_run_parallel (HttpTxTask *task, HttpConnection *own_conn, HttpTxStepFunc step,
                          void *data, size_t runners)
{
    Run run;
    run.task = task;
    run.step = step;
    run.data = data;

    size_t helpers = std::min<size_t> (runners, HTTP_TX_PARALLEL_REQUESTS);
    helpers = helpers > 0 ? helpers - 1 : 0;
    WorkerPool *pool = nullptr;
    if (helpers > 0) {
        pool = worker_pool_new ("http-requests", helper, &run, (int)helpers, 0);
        /* A helper whose thread cannot start is not waited for. */
        for (size_t i = 0; i < helpers; i++)
            if (worker_pool_push (pool, &run) < 0)
                break;
    }
    run_steps (run, own_conn);
    if (pool)
        worker_pool_free (pool, false);
    return run.failed.load () || http_tx_task_is_canceled (task) ? -1 : 0;
}
