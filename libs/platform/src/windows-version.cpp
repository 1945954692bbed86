/*
 * Holds one process-wide WindowsVersion behind a mutex so the setter and readers can run on
 * different threads. windows_version_at_least compares packed version words of the stored and
 * requested versions.
 */
#include "platform/windows-version.h"

#include <mutex>

namespace platform {

namespace {
std::mutex g_version_lock;
WindowsVersion g_version;
} // namespace

WindowsVersion windows_version ()
{
    std::lock_guard<std::mutex> guard (g_version_lock);
    return g_version;
}

void set_windows_version (const WindowsVersion &version)
{
    std::lock_guard<std::mutex> guard (g_version_lock);
    g_version = version;
}

uint32_t windows_version_word (uint32_t major, uint32_t minor)
{
    // Packs major above minor so one comparison orders versions: 6.1 gives 6291456 + 1024 =
    // 6292480, above 6.0's 6291456.
    return (major << 20) + (minor << 10);
}

bool windows_version_at_least (uint32_t major, uint32_t minor)
{
    // A version that is not readable never counts as new enough.
    WindowsVersion v = windows_version ();
    return v.readable &&
           windows_version_word (v.major, v.minor) >= windows_version_word (major, minor);
}

} // namespace platform
