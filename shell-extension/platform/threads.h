/*
 * Short-lived threads of the extension, and the clock it stamps things with.
 *
 * A thread started here runs on its own (nobody joins it); the count of
 * those still running tells the host whether the library may be unloaded
 * (an unloaded library under a running thread would crash the file
 * manager).
 *
 *     if (!start_detached_thread ([request] { ...send it... }))
 *         ...the thread could not be made; the work was not done
 */
#ifndef TV_EXT_THREADS_H
#define TV_EXT_THREADS_H

#include <cstdint>
#include <functional>

namespace extplatform {

// Runs `work` on a new thread. False, with nothing run, when the system
// refuses the thread.
bool start_detached_thread (std::function<void ()> work);

// Threads of start_detached_thread that have not finished.
int detached_threads_running ();

// Milliseconds since the Unix epoch (UTC), from the system clock.
uint64_t current_msec ();

} // namespace extplatform

#endif
