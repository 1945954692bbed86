// The daemon's log handlers, event log, debug categories and rotation.
#include "log.h"

#include "fileops.h"
#include "path-utils.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// One output file: the open stream, the path it was opened from and the name its rotated copy
// takes in the same directory. `path` is kept even when opening fails, so a later rotation pass
// can retry the open.
struct LogStream {
    std::mutex lock;    // guards fp and path; held for every write and the rotation
    FILE *fp = nullptr; // stdout when path is "-"
    std::string path;   // as opened, "~" expanded
    const char *old_name;
};

// Brace order is lock, fp, path, old_name; both streams start unopened with an empty path, which
// rotation skips.
LogStream log_stream{{}, nullptr, {}, "lumivar-old.log"};
LogStream event_stream{{}, nullptr, {}, "events-old.log"};

// Thresholds compared against glib level bits, where a smaller bit is more severe. With the
// default INFO (64) for the Tovik domain, a DEBUG (128) line is dropped and a WARNING (16) line
// passes.
std::atomic<int> g_lumivar_level{G_LOG_LEVEL_DEBUG};
std::atomic<int> g_tovik_level{G_LOG_LEVEL_INFO};
// Category mask that lumivar_debug_set_flags_string only ORs into; nothing clears a bit.
std::atomic<guint32> g_debug_flags{0};

// Zero until a handler is installed, which lets a repeated lumivar_log_init remove the previous
// handler first.
guint g_lumivar_handler_id;
guint g_tovik_handler_id;

FILE *real_open (const char *path)
{
    return fopen (path, "a+");
}

int real_close (FILE *fp)
{
    return fclose (fp);
}

int real_rename (const char *from, const char *to)
{
    return lumv_rename (from, to);
}

const LumivarLogFileOps g_real_ops = {real_open, real_close, real_rename};
// Loaded once per operation; rotate_stream loads it under the lock, so one pass uses a single set
// of operations.
std::atomic<const LumivarLogFileOps *> g_ops{&g_real_ops};

// Names matched by g_parse_debug_string, which also accepts "all" to set every flag listed here.
const GDebugKey g_debug_keys[] = {
    {"Transfer", LUMIVAR_DEBUG_TRANSFER},
    {"Sync", LUMIVAR_DEBUG_SYNC},
    {"Watch", LUMIVAR_DEBUG_WATCH},
    {"Http", LUMIVAR_DEBUG_HTTP},
    {"Merge", LUMIVAR_DEBUG_MERGE},
    {"Curl", LUMIVAR_DEBUG_CURL},
    {"Notification", LUMIVAR_DEBUG_NOTIFICATION},
    {"Other", LUMIVAR_DEBUG_OTHER},
};

/* `path` with "~" expanded; empty when it is too long. */
std::string log_expand_path (const char *path)
{
    char *expanded = expand_path (path);
    // A NULL from expand_path becomes an empty path, and opening an empty path fails.
    std::string out = expanded ? expanded : "";
    g_free (expanded);
    return out;
}

/* "[%x %X] " in local time; false if it does not fit (it always does). */
bool make_stamp (char *buf, size_t size)
{
    time_t now = time (nullptr);
    struct tm tm;
    localtime_r (&now, &tm);
    // strftime returns 0 when the text does not fit, so false means no stamp was written.
    return strftime (buf, size, "[%x %X] ", &tm) > 0;
}

void write_log_line (int threshold, GLogLevelFlags log_level, const gchar *message)
{
    // Only the level bits take part. With a threshold of INFO (64), a DEBUG (128) message gives
    // 128 > 64 and is dropped.
    if ((int)(log_level & G_LOG_LEVEL_MASK) > threshold)
        return;
    char stamp[1024];
    if (!make_stamp (stamp, sizeof (stamp)))
        return;
    // Holding the stream lock keeps rotation from closing fp mid-line. Callers of lumivar_log_lock
    // share this mutex.
    std::lock_guard<std::mutex> guard (log_stream.lock);
    if (log_stream.fp) {
        fputs (stamp, log_stream.fp);
        fputs (message, log_stream.fp);
        fflush (log_stream.fp);
    } else {
        fprintf (stdout, "%s %s", stamp, message);
        fflush (stdout);
    }
}

/* Opens `path` for `s` under its lock, replacing an earlier stream. */
bool open_stream (LogStream &s, const std::string &path)
{
    std::lock_guard<std::mutex> guard (s.lock);
    // Standard output is never closed, only forgotten.
    if (s.fp && s.fp != stdout)
        g_ops.load ()->close (s.fp);
    s.fp = nullptr;
    // Recorded before the open, so a failed open leaves a path that rotate_stream will retry.
    s.path = path;
    if (path == "-") {
        s.fp = stdout;
        return true;
    }
    s.fp = g_ops.load ()->open (path.c_str ());
    return s.fp != nullptr;
}

/* One rotation of one file. Warnings are collected and logged once the lock
 * is released, since the log handler takes the same lock. */
void rotate_stream (LogStream &s, bool is_log)
{
    std::vector<std::string> warnings;
    {
        std::lock_guard<std::mutex> guard (s.lock);
        const LumivarLogFileOps *ops = g_ops.load ();
        // Returning here unlocks the guard; an unset path or standard output is never rotated.
        if (s.path.empty () || s.path == "-")
            return;
        // A reopen that failed on an earlier pass is tried again first.
        if (!s.fp) {
            s.fp = ops->open (s.path.c_str ());
            if (!s.fp) {
                warnings.push_back (std::string ("Failed to open file ") + s.path + "\n");
                goto out;
            }
        }
        {
            LumvStat st;
            // A failed stat or a smaller size ends the pass. With the limit of 314572800 bytes, a
            // 314572799-byte file stays in place.
            if (lumv_stat (s.path.c_str (), &st) < 0 || st.st_size < LUMIVAR_LOG_ROTATE_SIZE)
                goto out;
        }
        // The stream is gone even when closing reports an error.
        if (ops->close (s.fp) != 0)
            warnings.push_back (std::string ("Failed to close file ") + s.path + "\n");
        // While fp is NULL, main-log lines fall back to standard output and event lines are
        // dropped.
        s.fp = nullptr;
        {
            gchar *dir = g_path_get_dirname (s.path.c_str ());
            // The copy sits beside the file, e.g. "/a/b/lumivar.log" is moved to
            // "/a/b/lumivar-old.log", replacing any earlier copy.
            gchar *old_path = g_build_filename (dir, s.old_name, NULL);
            g_free (dir);
            if (ops->rename (s.path.c_str (), old_path) != 0) {
                // errno is saved before the string building below can change it.
                int err = errno;
                // The file keeps growing in place; the next pass tries again.
                std::string w = std::string ("Failed to rename ") + s.path + " to " + old_path;
                // Only the main log's warning carries the error text.
                if (is_log)
                    w += std::string (", error: ") + strerror (err);
                warnings.push_back (w + "\n");
            }
            g_free (old_path);
        }
        // Opened for appending: after a failed rename this resumes the same large file; after a
        // successful one it creates a new empty file.
        s.fp = ops->open (s.path.c_str ());
        if (!s.fp)
            warnings.push_back (std::string ("Failed to open file ") + s.path + "\n");
    }
// The goto leaves the locked scope, so the guard is already released here. g_warning reaches
// write_log_line, which takes the main log's lock; doing this while locked would block on the
// mutex this pass holds.
out:
    for (const auto &w : warnings)
        g_warning ("%s", w.c_str ());
}

} // namespace

int log_level_from_word (const char *word, int dflt)
{
    // NULL and unrecognised words both give `dflt`, so a misspelt level silently keeps the
    // default.
    if (!word)
        return dflt;
    if (strcmp (word, "debug") == 0)
        return G_LOG_LEVEL_DEBUG;
    if (strcmp (word, "info") == 0)
        return G_LOG_LEVEL_INFO;
    if (strcmp (word, "warning") == 0)
        return G_LOG_LEVEL_WARNING;
    return dflt;
}

int lumivar_log_init (const char *logfile, const char *tovik_debug_level_str,
                      const char *lumivar_debug_level_str)
{
    g_return_val_if_fail (logfile != NULL, -1);

    // Fatal and recursion flags are included so the handlers receive every message of their
    // domain.
    const auto all_levels =
        (GLogLevelFlags)(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
    // Removing the previous handlers first keeps a second init from installing duplicates.
    if (g_lumivar_handler_id)
        g_log_remove_handler (NULL, g_lumivar_handler_id);
    if (g_tovik_handler_id)
        g_log_remove_handler (TOVIK_LOG_DOMAIN, g_tovik_handler_id);
    g_lumivar_handler_id = g_log_set_handler (NULL, all_levels, lumivar_log, NULL);
    g_tovik_handler_id = g_log_set_handler (TOVIK_LOG_DOMAIN, all_levels, tovik_log, NULL);

    // The levels are set only after the handlers are installed, so a message in between is
    // filtered by the previous thresholds.
    g_tovik_level = log_level_from_word (tovik_debug_level_str, G_LOG_LEVEL_INFO);
    g_lumivar_level = log_level_from_word (lumivar_debug_level_str, G_LOG_LEVEL_DEBUG);

    // "-" is kept as is and mapped to standard output by open_stream; any other name gets "~"
    // expanded.
    std::string path = strcmp (logfile, "-") == 0 ? std::string ("-") : log_expand_path (logfile);
    // On failure the path is still stored and fp stays NULL, so lines go to standard output and
    // each rotation pass retries the open.
    if (!open_stream (log_stream, path)) {
        g_message ("Failed to open file %s\n", path.c_str ());
        return -1;
    }
    return 0;
}

int lumivar_event_log_init (const char *logfile)
{
    g_return_val_if_fail (logfile != NULL, -1);
    // The event log is always a file, even when named "-".
    std::string path = log_expand_path (logfile);
    bool ok;
    {
        std::lock_guard<std::mutex> guard (event_stream.lock);
        // No stdout check is needed: this stream is always opened through the file operations,
        // never set to standard output.
        if (event_stream.fp)
            g_ops.load ()->close (event_stream.fp);
        event_stream.path = path;
        event_stream.fp = g_ops.load ()->open (path.c_str ());
        ok = event_stream.fp != nullptr;
    }
    // The path is stored even on failure, so rotation retries opening the event log.
    if (!ok) {
        g_message ("Failed to open event file %s\n", path.c_str ());
        return -1;
    }
    return 0;
}

void lumivar_log (const gchar *log_domain, GLogLevelFlags log_level, const gchar *message,
                  gpointer user_data)
{
    // The domain and user data are ignored; the two handlers differ only in the threshold they
    // pass.
    write_log_line (g_lumivar_level, log_level, message);
}

void tovik_log (const gchar *log_domain, GLogLevelFlags log_level, const gchar *message,
                gpointer user_data)
{
    write_log_line (g_tovik_level, log_level, message);
}

void lumivar_event_message (const char *message)
{
    g_return_if_fail (message != NULL);
    char stamp[1024];
    if (!make_stamp (stamp, sizeof (stamp)))
        return;
    std::lock_guard<std::mutex> guard (event_stream.lock);
    // Without an open event log the message is dropped, not redirected.
    if (!event_stream.fp)
        return;
    fputs (stamp, event_stream.fp);
    fputs (message, event_stream.fp);
    fflush (event_stream.fp);
}

void lumivar_debug_set_flags_string (const gchar *flags_string)
{
    if (!flags_string)
        return;
    guint flags = g_parse_debug_string (flags_string, g_debug_keys, G_N_ELEMENTS (g_debug_keys));
    // Logged through whatever handler is installed at this point, which is glib's default when
    // called before lumivar_log_init.
    g_message ("Set debug flags %#x\n", flags);
    g_debug_flags |= flags;
}

gboolean lumivar_debug_flag_is_set (LumivarDebugFlags flag)
{
    return (g_debug_flags.load () & (guint32)flag) != 0;
}

void lumivar_debug_message (LumivarDebugFlags flag, const gchar *format, ...)
{
    if (!lumivar_debug_flag_is_set (flag))
        return;
    va_list args;
    va_start (args, format);
    // The NULL domain routes this through lumivar_log, so the main log's threshold applies as well
    // as the flag.
    g_logv (NULL, G_LOG_LEVEL_DEBUG, format, args);
    va_end (args);
}

FILE *lumivar_log_get_file (void)
{
    // Read without the lock; the stream is valid only while the caller holds lumivar_log_lock,
    // because rotation closes and replaces it.
    return log_stream.fp;
}

void lumivar_log_lock (void)
{
    // The same non-recursive mutex write_log_line takes, so the holder must not log through glib
    // until it unlocks.
    log_stream.lock.lock ();
}

void lumivar_log_unlock (void)
{
    log_stream.lock.unlock ();
}

void lumivar_log_rotate_once (void)
{
    // Main log first, then the event log, each under its own lock.
    rotate_stream (log_stream, true);
    rotate_stream (event_stream, false);
}

int lumivar_log_start_rotate (void)
{
    try {
        // std::thread throws std::system_error when no thread can be started. The detached thread
        // rotates at once and then every 3600 seconds for the rest of the process.
        std::thread ([] {
            for (;;) {
                lumivar_log_rotate_once ();
                std::this_thread::sleep_for (std::chrono::seconds (3600));
            }
        }).detach ();
    } catch (const std::system_error &e) {
        g_warning ("Failed to start log rotate thread: %s\n", e.code ().message ().c_str ());
        return -1;
    }
    return 0;
}

void lumivar_log_set_file_ops (const LumivarLogFileOps *ops)
{
    // NULL restores the real open, close and rename.
    g_ops = ops ? ops : &g_real_ops;
}
