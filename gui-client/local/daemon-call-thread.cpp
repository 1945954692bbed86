#include "daemon-call-thread.h"

#include "lumivar-rpc-client.h"

#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

struct DaemonCallThread::Shared
{
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    // Finished jobs' `done` calls, taken over by the GUI thread under the
    // mutex (so that the thread sanitizer sees the hand-over).
    std::deque<std::function<void()>> results;
    bool stopping = false;
    bool threadRunning = false;
    // Where results go; cleared (under the mutex) by the destructor, so
    // that nothing is posted to an object on its way out.
    QObject *receiver = nullptr;
    // Runs posted whose `done` has not run yet. GUI thread.
    int pending = 0;

    // Call thread only.
    std::unique_ptr<LumivarRpcClient> client;
    std::atomic<bool> resetRequested{false};
};

DaemonCallThread::DaemonCallThread(QObject *parent)
    : QObject(parent), m_shared(std::make_shared<Shared>())
{
    m_shared->receiver = this;
}

DaemonCallThread::~DaemonCallThread()
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->receiver = nullptr;
    m_shared->stopping = true;
    m_shared->jobs.clear();
    m_shared->results.clear();
    m_shared->wake.notify_all();
}

bool DaemonCallThread::isBusy() const
{
    return m_shared->pending > 0;
}

void DaemonCallThread::deliverResults()
{
    std::deque<std::function<void()>> ready;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        ready.swap(m_shared->results);
    }
    // A `done` may end this object (its owner going away): what is left
    // then is dropped.
    QPointer<DaemonCallThread> self(this);
    for (std::function<void()> &finish : ready) {
        --m_shared->pending;
        finish();
        if (!self)
            return;
    }
}

void DaemonCallThread::resetClient()
{
    m_shared->resetRequested = true;
}

void DaemonCallThread::post(Job job)
{
    ++m_shared->pending;
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->jobs.push_back(std::move(job));
    if (!m_shared->threadRunning) {
        m_shared->threadRunning = true;
        // Detached: a call to a daemon that never answers must not hold
        // whoever destroys this object, nor the end of the program.
        std::thread(&DaemonCallThread::loop, m_shared).detach();
    }
    m_shared->wake.notify_one();
}

LumivarRpcClient *DaemonCallThread::client(Shared &shared)
{
    if (shared.client
        && (shared.resetRequested.exchange(false) || !shared.client->isConnectionOpen()))
        shared.client.reset();
    if (shared.client)
        return shared.client.get();
    auto fresh = std::make_unique<LumivarRpcClient>();
    // Only quick attempts: a daemon that is not there yet is asked again
    // by the next job, not waited for here.
    fresh->setConnectWait([](int) {});
    if (!fresh->tryConnectDaemon())
        return nullptr;
    shared.client = std::move(fresh);
    return shared.client.get();
}

void DaemonCallThread::loop(std::shared_ptr<Shared> shared)
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->stopping || !shared->jobs.empty(); });
            if (shared->stopping)
                break;
            job = std::move(shared->jobs.front());
            shared->jobs.pop_front();
        }
        std::function<void()> finish = job();
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (!shared->receiver)
            break;
        shared->results.push_back(std::move(finish));
        QMetaObject::invokeMethod(shared->receiver, "deliverResults", Qt::QueuedConnection);
    }
    shared->client.reset();
}
