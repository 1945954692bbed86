#include "job-mgr.h"

#include "event-loop.h"
#include "log.h"
#include "socket-pair.h"
#include "worker-pool.h"

#include <event2/event.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

namespace {

/* How often the loop looks again at a job whose completion byte could not
 * be read, until its thread function has returned. */
const struct timeval kFinishedPoll = {0, 100 * 1000};

struct LumvJob {
    int id;
    LumvJobManager *manager;
    /* [0] is read by the loop, [1] written by the pool thread. */
    int pipefd[2];
    LumvJobFunc thread_func;
    LumvJobDoneFunc done_func;
    void *data;
    void *result;
    /* The loop's read event (or, after a failed read, its poll timer). */
    struct event *ev;
    /* Set by the pool thread once `result` is stored. */
    std::atomic<bool> finished{false};
    /* One reference for the pool thread and one for the loop: whichever
     * side lets go last closes the writing socket and frees the job, so
     * neither side ever meets a freed job or a reused descriptor. */
    std::atomic<int> refs{2};
};

void job_unref (LumvJob *job)
{
    if (job->refs.fetch_sub (1, std::memory_order_acq_rel) != 1)
        return;
    if (job->pipefd[1] >= 0)
        close (job->pipefd[1]);
    delete job;
}

/* The loop's last step: the done function sees the result once. */
void job_complete (LumvJob *job)
{
    if (job->ev) {
        event_free (job->ev);
        job->ev = nullptr;
    }
    if (job->pipefd[0] >= 0) {
        close (job->pipefd[0]);
        job->pipefd[0] = -1;
    }
    if (job->done_func)
        job->done_func (job->result);
    job_unref (job);
}

void job_finished_poll_cb (evutil_socket_t fd, short events, void *arg)
{
    LumvJob *job = static_cast<LumvJob *> (arg);
    if (job->finished.load (std::memory_order_acquire)) {
        job_complete (job);
        return;
    }
    event_add (job->ev, &kFinishedPoll);
}

void job_done_cb (evutil_socket_t fd, short events, void *arg)
{
    LumvJob *job = static_cast<LumvJob *> (arg);
    char buf[1];

    gssize n = lumv_pipe_readn (job->pipefd[0], buf, 1);
    if (n == 1) {
        job_complete (job);
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        event_add (job->ev, nullptr);
        return;
    }

    /* Without the byte the loop cannot tell whether the thread function has
     * returned: its result is used, and the job freed, only once it has. */
    g_warning ("[Job Manager] read pipe error: %s\n",
               n < 0 ? strerror (errno) : "connection closed");
    event_free (job->ev);
    job->ev = evtimer_new (lumv_event_loop_base (), job_finished_poll_cb, job);
    if (!job->ev) {
        g_warning ("[Job Manager] cannot wait for job %d.\n", job->id);
        return;
    }
    job_finished_poll_cb (-1, 0, job);
}

/* Pool threads left waiting for work between jobs. */
const int kKeptThreads = 8;

void job_thread_wrapper (void *data, void *)
{
    LumvJob *job = static_cast<LumvJob *> (data);

    job->result = job->thread_func (job->data);
    job->finished.store (true, std::memory_order_release);
    if (lumv_pipe_writen (job->pipefd[1], "a", 1) != 1)
        g_warning ("[Job Manager] write to pipe error: %s\n", strerror (errno));
    job_unref (job);
}

} // namespace

LumvJobManager *lumv_job_manager_new (int max_threads)
{
    LumvJobManager *mgr = g_new0 (LumvJobManager, 1);
    /* Jobs come in bursts (a scheduling pass starts the checks of several
     * libraries at once). Threads kept waiting between bursts spare creating
     * and ending a thread per job; the pool still stops the others once idle
     * for long. */
    mgr->thread_pool =
        worker_pool_new ("job", job_thread_wrapper, nullptr, max_threads, kKeptThreads);
    return mgr;
}

int lumv_job_manager_schedule_job (LumvJobManager *mgr, LumvJobFunc func, LumvJobDoneFunc done_func,
                                   void *data)
{
    g_return_val_if_fail (mgr != nullptr, -1);
    g_return_val_if_fail (func != nullptr, -1);

    struct event_base *base = lumv_event_loop_base ();
    if (!base) {
        g_critical ("lumv_job_manager_schedule_job: assertion 'event base != NULL' failed");
        return -1;
    }

    LumvJob *job = new LumvJob;
    job->id = g_atomic_int_add (&mgr->next_job_id, 1);
    job->manager = mgr;
    job->thread_func = func;
    job->done_func = done_func;
    job->data = data;
    job->result = nullptr;
    job->ev = nullptr;

    if (lumv_pipe (job->pipefd) < 0) {
        g_warning ("[Job Manager] pipe error: %s\n", strerror (errno));
        delete job;
        return -1;
    }

    job->ev = event_new (base, job->pipefd[0], EV_READ, job_done_cb, job);
    if (!job->ev || event_add (job->ev, nullptr) < 0) {
        g_warning ("[Job Manager] failed to watch job %d.\n", job->id);
        goto error;
    }

    /* A job whose thread cannot start waits for the next free thread; with
     * no thread at all it is refused rather than left waiting for ever. */
    if (worker_pool_push (mgr->thread_pool, job) < 0) {
        g_warning ("[Job Manager] no thread runs job %d.\n", job->id);
        goto error;
    }
    return 0;

error:
    if (job->ev)
        event_free (job->ev);
    close (job->pipefd[0]);
    close (job->pipefd[1]);
    delete job;
    return -1;
}
