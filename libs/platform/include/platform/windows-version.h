/*
 * The Windows version the client believes it runs on.
 *
 * The client picks a few display details by Windows version (the window
 * frame from Windows 10, its own display scaling from Windows 8). On Windows
 * the version is read once per process; here there is nothing to read, so
 * it is a value: 10.0 unless set otherwise. Tests (and a port) set it,
 * including a version that cannot be read, for which every test answers
 * false. Any thread may call any function.
 */
#ifndef PLATFORM_WINDOWS_VERSION_H
#define PLATFORM_WINDOWS_VERSION_H

#include <cstdint>

namespace platform {

struct WindowsVersion {
    uint32_t major = 10;
    uint32_t minor = 0;
    bool readable = true; /* false: the version could not be read */
};

/* The current value (10.0 by default). */
WindowsVersion windows_version ();

/* Replaces the value for the rest of the process. */
void set_windows_version (const WindowsVersion &version);

/* major << 20 | minor << 10: versions compare as these words. */
uint32_t windows_version_word (uint32_t major, uint32_t minor);

/* True when the version is readable and its word is at least that of
 * (major, minor). */
bool windows_version_at_least (uint32_t major, uint32_t minor);

} // namespace platform

#endif
