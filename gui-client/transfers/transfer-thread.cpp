#include "transfer-thread.h"

#include "exchange-hooks.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QThread>

#include <atomic>
#include <mutex>

namespace {

constexpr int kStopWaitMs = 10000;

// std::mutex rather than QMutex: the thread sanitizer sees its ordering.
std::mutex g_mutex;
// Guarded by g_mutex.
QThread *g_thread = nullptr;
QNetworkAccessManager *g_manager = nullptr;
bool g_resetRequested = false;
std::atomic<int> g_timeoutMs{30000};

// Runs while the application object is destroyed: the manager goes on its
// own thread (a posted deletion is carried out when the thread's loop ends),
// then the thread stops, so nothing of ours runs after the application.
void stopTransferThread()
{
    QThread *thread = nullptr;
    QNetworkAccessManager *manager = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        std::swap(thread, g_thread);
        std::swap(manager, g_manager);
        g_resetRequested = false;
    }
    if (!thread)
        return;
    if (manager)
        manager->deleteLater();
    thread->quit();
    if (thread->wait(kStopWaitMs))
        delete thread;
    else
        qWarning("[transfers] the transfer thread did not stop");
}

QNetworkAccessManager *createManager()
{
    auto *manager = new QNetworkAccessManager;
    manager->setTransferTimeout(g_timeoutMs.load());
    // Qt follows redirects by itself unless told not to; the tasks count
    // them and refuse unsafe ones themselves.
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    return manager;
}

} // namespace

QThread *transferThread()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_thread) {
        g_thread = new QThread;
        g_thread->setObjectName(QStringLiteral("transfers"));
        g_thread->start();
        qAddPostRoutine(stopTransferThread);
    }
    return g_thread;
}

QNetworkAccessManager *transferAccessManager()
{
    if (QThread::currentThread() != transferThread())
        qWarning("[transfers] the transfer access manager asked for outside the transfer thread");
    QNetworkAccessManager *made = nullptr;
    QNetworkAccessManager *current = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_manager || g_resetRequested) {
            if (g_manager)
                g_manager->deleteLater();
            g_manager = made = createManager();
            g_resetRequested = false;
        }
        current = g_manager;
    }
    // Outside the lock: the policy takes locks of its own.
    if (made)
        networkPolicyHook()->addWatch(made);
    return current;
}

void requestTransferAccessManagerReset()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_resetRequested = true;
}

void setTransferAccessManagerTimeout(int milliseconds)
{
    g_timeoutMs = milliseconds;
}
