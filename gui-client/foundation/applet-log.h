/*
 * The client log: "applet.log" in the folder "logs" of the configuration
 * folder, beside the daemon's log.
 *
 * All client logging ends in glib's logging. Client code logs with glib's
 * functions (g_warning, g_message ...) or with Qt's (qWarning ...), which the
 * Qt message handlers below route into glib. Once appletLogInit has run,
 * messages of the default log domain and of the domain "Tovik" are written to
 * the file, each line as the local time "[%x %X]" directly followed by the
 * message ("[06/15/24 14:03:22]message"), with a line feed added when the
 * message lacks one, and flushed at once. Messages of other domains keep
 * glib's default output.
 *
 * Calling sequence (the application shell): appletLogInit once at start-up,
 * then qInstallMessageHandler with one of the two handlers, then
 * appletLogRotate every hour from a timer. A log larger than 300000000 bytes
 * is then renamed to "applet-old.log", replacing the previous one, and a new
 * "applet.log" is opened.
 *
 * Messages may come from any thread. One lock keeps each message whole and
 * keeps writers off the file while a rotation closes and reopens it: they
 * wait and then write to the new file.
 */
#ifndef TV_CLIENT_APPLET_LOG_H
#define TV_CLIENT_APPLET_LOG_H

#include <QtMessageHandler>

// Creates "logs" in `configDir` (UTF-8) with its missing parents, opens
// "applet.log" there for appending (not inherited by child processes) and
// starts writing messages up to the debug level to it. 0 on success; -1 when
// the folder cannot be made or the file not opened, with errno left set for
// the caller's message.
int appletLogInit(const char *configDir);

// Moves a log larger than 300000000 bytes to "applet-old.log" and opens a new
// one. Failures are logged as warnings; the log keeps a file whenever
// "applet.log" can still be opened.
void appletLogRotate(const char *configDir);

// Qt message handlers that pass messages on to glib's log (default domain).
// The plain one drops debug messages; the verbose one keeps them. A fatal
// message is logged as critical and then aborts the process.
void qtMessageToGlibLog(QtMsgType type, const QMessageLogContext &context, const QString &message);
void qtMessageToGlibLogVerbose(QtMsgType type, const QMessageLogContext &context,
                               const QString &message);

#endif
