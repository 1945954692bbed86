/*
 * Runs emblem asks on one worker thread and hands the answers back to the main context. queue puts
 * jobs on two queues under one mutex. run takes requests before re-asks, calls ask outside the
 * lock, then pushes the answer onto a second locked queue and bumps an eventfd. onAnswers, watched
 * on the default main context, drains that queue and calls answered for each entry. stop ends the
 * thread and delivers what is left.
 */
#include "emblem-worker.h"

#include <glib-unix.h>
#include <glib.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace exthost {

EmblemWorker::EmblemWorker (Ask ask, Answered answered)
    : m_ask (std::move (ask)), m_answered (answered)
{
    // The eventfd is a counter, so several writes before one read wake the main loop once, and
    // that wake takes every answer queued so far.
    m_wakeFd = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd >= 0)
        m_answerSource = g_unix_fd_add (m_wakeFd, G_IO_IN, onAnswers, this);
    m_thread = std::thread ([this] { run (); });
}

EmblemWorker::~EmblemWorker ()
{
    stop ();
    if (m_answerSource)
        g_source_remove (m_answerSource);
    if (m_wakeFd >= 0)
        close (m_wakeFd);
}

gboolean EmblemWorker::onAnswers (gint fd, GIOCondition, gpointer self)
{
    uint64_t count = 0;
    (void)!read (fd, &count, sizeof count);
    static_cast<EmblemWorker *> (self)->deliverAnswers ();
    return G_SOURCE_CONTINUE;
}

void EmblemWorker::deliverAnswers ()
{
    std::deque<EmblemAnswer> answers;
    {
        std::lock_guard<std::mutex> lock (m_answersMutex);
        // Swapping under the lock and calling answered outside it means the worker never waits on
        // the main thread's handling.
        answers.swap (m_answers);
    }
    for (EmblemAnswer &answer : answers)
        m_answered (answer);
}

void EmblemWorker::queue (EmblemJob job)
{
    std::lock_guard<std::mutex> lock (m_mutex);
    if (job.handle) {
        m_requests.push_back (std::move (job));
    } else {
        // Example: a re-ask of "/a" with recheck false, then one with true before it is taken. The
        // second emplace fails, the flag becomes true, and one job stays in m_reasks.
        const auto [waiting, added] = m_queued.emplace (job.path, job.recheck);
        if (!added) {
            waiting->second = waiting->second || job.recheck;
            return;
        }
        m_reasks.push_back (std::move (job));
    }
    m_wake.notify_one ();
}

void EmblemWorker::stop ()
{
    {
        std::lock_guard<std::mutex> lock (m_mutex);
        // Setting the flag under the mutex means the worker cannot check the predicate, miss the
        // flag, and then sleep through notify_all.
        m_stopping = true;
    }
    m_wake.notify_all ();
    if (m_thread.joinable ())
        m_thread.join ();
    // The answers the worker sent and the main loop has not taken yet.
    deliverAnswers ();
}

void EmblemWorker::run ()
{
    for (;;) {
        EmblemJob job;
        {
            std::unique_lock<std::mutex> lock (m_mutex);
            m_wake.wait (
                lock, [this] { return m_stopping || !m_requests.empty () || !m_reasks.empty (); });
            // Stopping is checked before the queues, so jobs still queued are dropped.
            if (m_stopping)
                return;
            std::deque<EmblemJob> &from = m_requests.empty () ? m_reasks : m_requests;
            job = std::move (from.front ());
            from.pop_front ();
            if (!job.handle) {
                const auto waiting = m_queued.find (job.path);
                // The re-ask takes the merged flag. Erasing the path lets a new re-ask of it queue
                // while this one is being asked.
                job.recheck = waiting->second;
                m_queued.erase (waiting);
            }
        }
        std::optional<std::string> emblem = m_ask (job.path, job.isFolder);
        const bool known = emblem.has_value ();
        {
            std::lock_guard<std::mutex> lock (m_answersMutex);
            // An unknown answer carries an empty emblem with known false.
            m_answers.push_back ({std::move (job), std::move (emblem).value_or (""), known});
        }
        const uint64_t one = 1;
        (void)!write (m_wakeFd, &one, sizeof one);
    }
}

} // namespace exthost
