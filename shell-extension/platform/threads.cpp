#include "threads.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace extplatform {

namespace {

struct Running {
    std::thread thread;
    std::atomic<bool> done{false};
};

// Never destroyed: a thread may still run while the process's static
// objects go at exit.
std::mutex &g_mutex = *new std::mutex;
std::list<std::shared_ptr<Running>> &g_threads = *new std::list<std::shared_ptr<Running>>;

// Joins the threads that have finished their work; with g_mutex held. A
// finished thread may still be on its way out of this library's code: only
// the join tells that it has left.
void reapFinished ()
{
    for (auto it = g_threads.begin (); it != g_threads.end ();) {
        if ((*it)->done.load ()) {
            if ((*it)->thread.joinable ()) // not let go of at exit
                (*it)->thread.join ();
            it = g_threads.erase (it);
        } else {
            ++it;
        }
    }
}

// At the process's exit: joins the threads that finished and lets go of
// those still working (the exit ends them, as before, without waiting for
// a slow client), so that no thread is left unjoined behind its work.
void reapAtExit ()
{
    std::lock_guard<std::mutex> lock (g_mutex);
    reapFinished ();
    for (const std::shared_ptr<Running> &running : g_threads) {
        if (running->thread.joinable ())
            running->thread.detach ();
    }
}

} // namespace

bool start_detached_thread (std::function<void ()> work)
{
    auto running = std::make_shared<Running> ();
    std::lock_guard<std::mutex> lock (g_mutex);
    static const bool reapsAtExit = std::atexit (reapAtExit) == 0;
    (void)reapsAtExit;
    reapFinished ();
    try {
        running->thread = std::thread ([running, work = std::move (work)] {
            work ();
            running->done = true;
        });
    } catch (const std::system_error &) {
        return false;
    }
    g_threads.push_back (std::move (running));
    return true;
}

int detached_threads_running ()
{
    std::lock_guard<std::mutex> lock (g_mutex);
    reapFinished ();
    return int (g_threads.size ());
}

uint64_t current_msec ()
{
    using namespace std::chrono;
    return uint64_t (
        duration_cast<milliseconds> (system_clock::now ().time_since_epoch ()).count ());
}

} // namespace extplatform
