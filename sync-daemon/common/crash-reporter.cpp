#include "crash-reporter.h"

#include "platform/crash.h"

#include <glib.h>
#include <stdio.h>
#include <unistd.h>

namespace {

/* Longest folder name the dump handler accepts, in UTF-16 units. */
const glong kMaxDumpDirUnits = 4096;

/* Runs inside the signal handler: plain writes only. */
bool crash_dump_callback (const char *dump_dir, const char *minidump_id, void *context,
                          bool succeeded)
{
    platform::crash_write (STDOUT_FILENO, "program dump ");
    platform::crash_write (STDOUT_FILENO, succeeded ? "succeeded" : "failed");
    platform::crash_write (STDOUT_FILENO, "\nprogram crashed, you can find the minidump in ");
    platform::crash_write (STDOUT_FILENO, dump_dir);
    platform::crash_write (STDOUT_FILENO, "\nminidump id: ");
    platform::crash_write (STDOUT_FILENO, minidump_id);
    platform::crash_write (STDOUT_FILENO, "\n");
    return succeeded;
}

} // namespace

void *lumv_crash_reporter_init (const char *dump_dir)
{
    printf ("initializing crash reporter\n");
    /* The handler writes with write(2): what stdio holds must go first. */
    fflush (stdout);

    if (!dump_dir)
        return nullptr;
    glong units = 0;
    gunichar2 *wide = g_utf8_to_utf16 (dump_dir, -1, nullptr, &units, nullptr);
    g_free (wide);
    if (!wide || units >= kMaxDumpDirUnits)
        return nullptr;

    return platform::crash_handler_install (dump_dir, crash_dump_callback, nullptr);
}
