/*
 * Makes thread creation fail by raising the default pthread stack above the address space left
 * under an RLIMIT_AS cap, then checks this with a probe std::thread that must throw. The default
 * stack is set before the cap, while setting it can still succeed. The cap is measured from
 * /proc/self/statm at the time of the call. An alarm bounds how long the process can still run.
 */
#include "no_threads.h"

#include <pthread.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace tvtest {

namespace {

/* Room left for the work itself above what the process uses. */
const size_t kHeadroom = 256u << 20;
/* The stack a new thread asks for: more than the room left. */
const size_t kThreadStack = 512u << 20;

size_t address_space_in_use ()
{
    long pages = 0;
    FILE *f = fopen ("/proc/self/statm", "r");
    if (f) {
        if (fscanf (f, "%ld", &pages) != 1)
            pages = 0;
        fclose (f);
    }
    // The first statm field is the total program size in pages. If the file can't be read the
    // count is 0, and the limit is then only the 256 MiB headroom.
    return (size_t)pages * (size_t)sysconf (_SC_PAGESIZE);
}

} // namespace

bool no_threads_unsupported ()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

bool forbid_new_threads (int seconds, std::string *why)
{
    pthread_attr_t attr;
    pthread_attr_init (&attr);
    int rc = pthread_attr_setstacksize (&attr, kThreadStack);
    if (rc == 0)
        rc = pthread_setattr_default_np (&attr);
    pthread_attr_destroy (&attr);
    if (rc != 0) {
        *why = "cannot set the default thread stack";
        return false;
    }
    // Example: with 100 MiB in use the cap is 356 MiB, which leaves 256 MiB free, less than the
    // 512 MiB each new stack asks for.
    size_t limit = address_space_in_use () + kHeadroom;
    struct rlimit rl = {limit, limit};
    if (setrlimit (RLIMIT_AS, &rl) < 0) {
        *why = "cannot limit the address space";
        return false;
    }
    try {
        std::thread probe ([] {});
        probe.join ();
        *why = "a thread still starts";
        return false;
    } catch (const std::system_error &) {
    }
    alarm ((unsigned)seconds);
    return true;
}

} // namespace tvtest
