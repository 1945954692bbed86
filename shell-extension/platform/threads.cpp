#include "threads.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

namespace extplatform {

namespace {

std::atomic<int> g_running{0};

} // namespace

bool start_detached_thread (std::function<void ()> work)
{
    ++g_running;
    try {
        std::thread ([work = std::move (work)] {
            work ();
            --g_running;
        }).detach ();
    } catch (const std::system_error &) {
        --g_running;
        return false;
    }
    return true;
}

int detached_threads_running ()
{
    return g_running.load ();
}

uint64_t current_msec ()
{
    using namespace std::chrono;
    return uint64_t (
        duration_cast<milliseconds> (system_clock::now ().time_since_epoch ()).count ());
}

} // namespace extplatform
