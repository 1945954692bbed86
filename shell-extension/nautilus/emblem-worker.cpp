#include "emblem-worker.h"

#include <glib.h>

#include <memory>

namespace exthost {

namespace {

// An answer on its way to the main thread.
struct Delivery {
    EmblemAnswer answer;
    EmblemWorker::Answered answered;
};

gboolean deliver (gpointer data)
{
    std::unique_ptr<Delivery> delivery (static_cast<Delivery *> (data));
    delivery->answered (delivery->answer);
    return G_SOURCE_REMOVE;
}

} // namespace

EmblemWorker::EmblemWorker (Ask ask, Answered answered)
    : m_ask (std::move (ask)), m_answered (answered), m_thread ([this] { run (); })
{}

EmblemWorker::~EmblemWorker ()
{
    stop ();
}

void EmblemWorker::queue (EmblemJob job)
{
    std::lock_guard<std::mutex> lock (m_mutex);
    if (job.handle) {
        m_requests.push_back (std::move (job));
    } else {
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
        m_stopping = true;
    }
    m_wake.notify_all ();
    if (m_thread.joinable ())
        m_thread.join ();
}

void EmblemWorker::run ()
{
    for (;;) {
        EmblemJob job;
        {
            std::unique_lock<std::mutex> lock (m_mutex);
            m_wake.wait (
                lock, [this] { return m_stopping || !m_requests.empty () || !m_reasks.empty (); });
            if (m_stopping)
                return;
            std::deque<EmblemJob> &from = m_requests.empty () ? m_reasks : m_requests;
            job = std::move (from.front ());
            from.pop_front ();
            if (!job.handle) {
                const auto waiting = m_queued.find (job.path);
                job.recheck = waiting->second;
                m_queued.erase (waiting);
            }
        }
        std::optional<std::string> emblem = m_ask (job.path, job.isFolder);
        const bool known = emblem.has_value ();
        g_idle_add (
            deliver,
            new Delivery{{std::move (job), std::move (emblem).value_or (""), known}, m_answered});
    }
}

} // namespace exthost
