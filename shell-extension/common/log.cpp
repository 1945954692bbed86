/*
 * Appends lines to one log file shared by every thread. lumv_ext_log opens it on first use under
 * the mutex and writes a banner, then each message with a local-time stamp, flushed line by line.
 * lumv_ext_log_close lets the next message open it again.
 */
#include "log.h"

#include "../windows/common/ext-utils.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace {

// Never destroyed: a send thread may log while the process's static objects
// go at exit.
std::mutex &g_logMutex = *new std::mutex;
// Null until an open succeeds, and null again after lumv_ext_log_close.
FILE *g_logFile = nullptr;

// Writes one line; the caller holds g_logMutex and the file is open.
void writeLine (const char *format, va_list args)
{
    char message[1024];
    // A message longer than the buffer is cut, not dropped; only a formatting error, shown by a
    // negative length, loses it.
    const int length = vsnprintf (message, sizeof (message), format, args);
    if (length < 0)
        return;

    char stamp[256];
    const time_t now = time (nullptr);
    struct tm local;
    localtime_r (&now, &local);
    // strftime returns 0 when the stamp does not fit, and the line then goes out with no stamp.
    if (strftime (stamp, sizeof (stamp), "[%y/%m/%d %H:%M:%S] ", &local) == 0)
        stamp[0] = '\0';

    fputs (stamp, g_logFile);
    if (fputs (message, g_logFile) >= 0) {
        fputc ('\n', g_logFile);
        fflush (g_logFile);
    }
}

void writeBanner (const char *format, ...)
{
    va_list args;
    va_start (args, format);
    writeLine (format, args);
    va_end (args);
}

} // namespace

void lumv_ext_log (const char *format, ...)
{
    std::lock_guard<std::mutex> lock (g_logMutex);
    if (!g_logFile) {
        const std::string path = lumivar::getLogFilePath ();
        if (!path.empty ())
            g_logFile = fopen (path.c_str (), "ae");
        if (!g_logFile) {
            fprintf (stderr, "[LOG] Can't init log file %s\n", path.c_str ());
            return;
        }
        writeBanner ("%s(line %d) %s: \n----------------------------------\nlog file initialized: "
                     "4.1.0 %s\n----------------------------------\n",
                     __FILE__, __LINE__, "lumv_ext_log_start", path.c_str ());
    }
    va_list args;
    va_start (args, format);
    writeLine (format, args);
    va_end (args);
}

void lumv_ext_log_close ()
{
    std::lock_guard<std::mutex> lock (g_logMutex);
    if (g_logFile) {
        fclose (g_logFile);
        g_logFile = nullptr;
    }
}
