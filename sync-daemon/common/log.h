/*
 * The daemon's log and event log.
 *
 * Every module reports through glib's logging (g_message, g_warning, ...);
 * lumivar_log_init installs the handlers that write those lines, stamped
 * "[%x %X] ", into the log file. The event log is a separate record of
 * noteworthy events that a few callers write with lumivar_event_message.
 * Debug output is switched on per category with a flag word (-D or the
 * environment variable LUMIVAR_DEBUG). A background thread rotates both
 * files once they reach 300 MiB: the file is moved to "lumivar-old.log"
 * ("events-old.log") next to it and reopened empty. A failed close counts as
 * closed; a failed move leaves the file growing in place and a failed reopen
 * is retried on the next pass, so one transient failure loses no log for
 * good. Writers and the rotation share one lock per file.
 *
 * Calling sequence (main): lumivar_debug_set_flags_string, lumivar_log_init,
 * lumivar_event_log_init, lumivar_log_start_rotate.
 *
 * Messages carry their own "\n"; the handlers add none.
 */
#ifndef LUMV_LOG_H
#define LUMV_LOG_H

#include <glib.h>
#include <stdio.h>

#include "log-line.h"

/* Log domain of the RPC and object layers. */
#define TOVIK_LOG_DOMAIN "Tovik"

/* Files reaching this size are rotated. */
#define LUMIVAR_LOG_ROTATE_SIZE 314572800LL

typedef enum {
    LUMIVAR_DEBUG_TRANSFER = 1 << 1,
    LUMIVAR_DEBUG_SYNC = 1 << 2,
    LUMIVAR_DEBUG_WATCH = 1 << 3,
    LUMIVAR_DEBUG_HTTP = 1 << 4,
    LUMIVAR_DEBUG_MERGE = 1 << 5,
    LUMIVAR_DEBUG_CURL = 1 << 6,
    LUMIVAR_DEBUG_NOTIFICATION = 1 << 7,
    LUMIVAR_DEBUG_OTHER = 1 << 8,
} LumivarDebugFlags;

/* "debug" 128, "info" 64, "warning" 16; anything else gives `dflt`. */
int log_level_from_word (const char *word, int dflt);

/* Installs the handlers and opens `logfile` for appending ("-" is standard
 * output; "~" is expanded). 0, or -1 when the file cannot be opened (the
 * handlers stay installed and write to standard output). */
int lumivar_log_init (const char *logfile, const char *tovik_debug_level_str,
                      const char *lumivar_debug_level_str);

/* Opens the event log for appending; 0 or -1. */
int lumivar_event_log_init (const char *logfile);

/* The handlers, for the default domain and for "Tovik". */
void lumivar_log (const gchar *log_domain, GLogLevelFlags log_level, const gchar *message,
                  gpointer user_data);
void tovik_log (const gchar *log_domain, GLogLevelFlags log_level, const gchar *message,
                gpointer user_data);

/* Stamps `message` and appends it to the event log; dropped without one. */
void lumivar_event_message (const char *message);

/* Adds the categories named in `flags_string` (comma separated) to the
 * debug-flag mask; NULL does nothing. */
void lumivar_debug_set_flags_string (const gchar *flags_string);
gboolean lumivar_debug_flag_is_set (LumivarDebugFlags flag);
/* Logs at debug level when `flag` is set. */
void lumivar_debug_message (LumivarDebugFlags flag, const gchar *format, ...) G_GNUC_PRINTF (2, 3);

/* The open log stream (NULL when none), for the HTTP library's trace. The
 * stream may be replaced by rotation: use it under lumivar_log_lock. */
FILE *lumivar_log_get_file (void);
void lumivar_log_lock (void);
void lumivar_log_unlock (void);

/* Starts the rotation thread; 0 or -1. */
int lumivar_log_start_rotate (void);

/* One rotation pass, as the thread runs it every hour. For tests. */
void lumivar_log_rotate_once (void);

/* The file operations rotation uses. Tests swap them to inject failures;
 * NULL restores the real ones. */
typedef struct LumivarLogFileOps {
    /* Opens `path` for appending and reading; NULL with errno on failure. */
    FILE *(*open) (const char *path);
    /* Closes the stream; non-zero on failure (the stream is gone either way). */
    int (*close) (FILE *fp);
    /* Moves `from` over `to`, replacing it; non-zero with errno on failure. */
    int (*rename) (const char *from, const char *to);
} LumivarLogFileOps;
void lumivar_log_set_file_ops (const LumivarLogFileOps *ops);

/* A module #undefs, then defines DEBUG_FLAG before using lumivar_debug. */
#define lumivar_debug(fmt, ...)                                                                    \
    lumivar_debug_message (DEBUG_FLAG, LUMV_LOG_PREFIX fmt, LUMV_LOG_WHERE, ##__VA_ARGS__)

#endif
