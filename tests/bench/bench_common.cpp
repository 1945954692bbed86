// Shared pieces of the benchmark programs (bench_common.h).
#include "bench_common.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <glib.h>

namespace tvbench {

// Uses CLOCK_MONOTONIC, so differences between two calls are not affected by changes to the wall
// clock; only differences are meaningful.
double now ()
{
    struct timespec ts;
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void fill_random (unsigned char *buf, size_t len, uint64_t &state)
{
    size_t i = 0;
    // Each 8-byte step advances the xorshift state once and copies all of it in host byte order;
    // the tail then advances once per byte and keeps the low byte, so the same starting state and
    // length always give the same bytes on the same host. A zero state stays zero.
    for (; i + 8 <= len; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        memcpy (buf + i, &state, 8);
    }
    for (; i < len; i++) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        buf[i] = (unsigned char)state;
    }
}

double cpu_seconds (bool children)
{
    struct rusage ru;
    // On failure the result is 0, which a caller cannot tell from no time used.
    if (getrusage (children ? RUSAGE_CHILDREN : RUSAGE_SELF, &ru) < 0)
        return 0;
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
           ru.ru_stime.tv_usec / 1e6;
}

int run (const std::string &cmd)
{
    // Any nonzero status from system(), whether the shell failed or the command exited nonzero,
    // becomes -1.
    int status = system (cmd.c_str ());
    return status == 0 ? 0 : -1;
}

void remove_tree (const std::string &path)
{
    // Refuses an empty path and the root, so a missing folder name cannot reach rm -rf.
    if (path.empty () || path == "/")
        return;
    run ("rm -rf '" + path + "'");
}

long peak_rss_kib ()
{
    FILE *fp = fopen ("/proc/self/status", "r");
    if (!fp)
        return -1;
    char line[256];
    long kib = -1;
    while (fgets (line, sizeof (line), fp)) {
        if (strncmp (line, "VmHWM:", 6) == 0) {
            // The VmHWM line reads like "VmHWM:   12345 kB"; strtol skips the spaces and stops at
            // " kB". -1 when the line is absent.
            kib = strtol (line + 6, NULL, 10);
            break;
        }
    }
    fclose (fp);
    return kib;
}

bool reset_peak_rss ()
{
    FILE *fp = fopen ("/proc/self/clear_refs", "w");
    if (!fp)
        return false;
    // Writing "5" to clear_refs asks the kernel to reset this process's peak resident size to its
    // current size.
    bool ok = fputs ("5", fp) >= 0;
    return fclose (fp) == 0 && ok;
}

std::string make_temp_dir (const char *stem)
{
    const char *tmp = getenv ("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the trailing XXXXXX.
    std::string tmpl = std::string (tmp && *tmp ? tmp : "/tmp") + "/" + stem + "-XXXXXX";
    std::vector<char> buf (tmpl.begin (), tmpl.end ());
    buf.push_back ('\0');
    if (!mkdtemp (buf.data ())) {
        perror ("mkdtemp");
        exit (1);
    }
    return buf.data ();
}

void quiet_logs ()
{
    g_log_set_default_handler (
        [] (const gchar *, GLogLevelFlags level, const gchar *msg, gpointer) {
            if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_ERROR))
                fputs (msg, stderr);
        },
        NULL);
}

void print_result (const char *name, const std::string &figure, const std::string &reference,
                   const std::string &ratio_text, const std::string &goal, const char *verdict)
{
    printf ("RESULT %s | %s | %s | %s | %s | %s\n", name, figure.c_str (), reference.c_str (),
            ratio_text.c_str (), goal.c_str (), verdict);
    fflush (stdout);
}

std::string fmt (const char *format, ...)
{
    va_list ap;
    va_start (ap, format);
    char *s = g_strdup_vprintf (format, ap);
    va_end (ap);
    std::string out (s);
    g_free (s);
    return out;
}

double best (const std::vector<double> &v)
{
    return v.empty () ? 0 : *std::min_element (v.begin (), v.end ());
}

double median (std::vector<double> v)
{
    if (v.empty ())
        return 0;
    std::sort (v.begin (), v.end ());
    size_t n = v.size ();
    // For example, {3, 1, 2, 4} sorts to 1 2 3 4, n = 4, giving (2 + 3) / 2 = 2.5.
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace tvbench
