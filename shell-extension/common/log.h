/*
 * The extension's log: "tindervale_ext.log" in the user's home folder.
 *
 * The extension has no console and no window of its own inside the file
 * manager; its troubles go here and nowhere else.
 *
 *     LUMV_EXT_LOG ("failed to send command: %s", formatErrorMessage ().c_str ());
 *
 * gives a line
 *
 *     [26/12/14 10:02:03] /src/applet-connection.cpp(line 120) writeRequest: failed ...
 *
 * (local time, the source file, its line, the function, then the text).
 * The file is opened on the first message, for appending, with a banner;
 * when it cannot be opened (no home folder, no permission) the message is
 * dropped with a note on standard error, and the next message tries again.
 * A message is cut to its first 1023 bytes. Any thread may log; each line
 * is written whole.
 */
#ifndef TV_EXT_LOG_H
#define TV_EXT_LOG_H

// Appends one line: `format` and its arguments, formatted as printf does.
void lumv_ext_log (const char *format, ...) __attribute__ ((format (printf, 1, 2)));

// Closes the log file; the next message opens it again. For the library's
// unloading and for tests.
void lumv_ext_log_close ();

#define LUMV_EXT_LOG(format, ...)                                                                  \
    lumv_ext_log ("%s(line %d) %s: " format, __FILE__, __LINE__,                                   \
                  __func__ __VA_OPT__ (, ) __VA_ARGS__)

#endif
