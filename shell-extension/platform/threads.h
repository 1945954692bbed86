/*
 * Short-lived threads of the extension, and the clock it stamps things with.
 *
 * A thread started here runs on its own: nobody waits for it. It is
 * counted as running until it has been joined, which happens once its work
 * is done (at the next start or count), so the count tells the host whether
 * the library may be unloaded: a thread past its work is still in the
 * library's code until it has left it. The library also keeps itself
 * loaded for the life of the process (entry-points.cpp), and the state
 * such threads use is never destroyed, so neither an early unload nor the
 * process's exit can pull anything from under a running thread.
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

// Threads of start_detached_thread that have not finished and left.
int detached_threads_running ();

// Milliseconds since the Unix epoch (UTC), from the system clock.
uint64_t current_msec ();

} // namespace extplatform

#endif
