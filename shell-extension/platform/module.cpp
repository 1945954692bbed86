/*
 * An atomic counter of live objects, changed from any thread; the busy count adds running detached
 * threads, and the library's path comes from dladdr on its own function.
 */
#include "module.h"

#include "threads.h"

#include <dlfcn.h>

#include <atomic>

namespace extplatform {

namespace {

std::atomic<int> g_objects{0};

} // namespace

std::string module_file_path ()
{
    Dl_info info;
    if (dladdr (reinterpret_cast<void *> (&module_file_path), &info) == 0 || !info.dli_fname)
        return {};
    return info.dli_fname;
}

void module_object_created ()
{
    ++g_objects;
}

void module_object_destroyed ()
{
    --g_objects;
}

int module_busy_count ()
{
    return g_objects.load () + detached_threads_running ();
}

} // namespace extplatform
