/*
 * Windows particulars hidden from the rest of the client: the version
 * tests, display scaling at start-up, per-user pipe names, running a
 * program elevated, and network folders.
 *
 * The Windows version and the monitors' DPI are values of the platform
 * layer here (libs/platform/windows-version.h, display-scaling.h): 10.0 and
 * no monitor DPI unless set, so the main window keeps its native frame and
 * the toolkit scales on its own.
 *
 * Pipe names: every local pipe of the client is named per user, the prefix
 * followed by the Base64 of the user name:
 *
 *     pipeNameForCurrentUser(platform::kDaemonPipePrefix)
 *         == "\\.\pipe\lumivar_" + base64(user)
 *
 * with the prefixes of libs/platform/user.h (daemon RPC, extension pipe,
 * single-instance RPC); the daemon and the extension form the same names.
 *
 * All of these run on the GUI thread; pipeNameForCurrentUser also on the
 * extension server's threads.
 */
#ifndef TV_CLIENT_SYSTEM_HELPERS_H
#define TV_CLIENT_SYSTEM_HELPERS_H

#include <QByteArray>
#include <QString>

#include <platform/display-scaling.h>
#include <platform/user.h>

// True when the version is readable and at least major.minor.
bool isWindowsVersionAtLeast(quint32 major, quint32 minor);
bool isWindows8OrLater();
bool isWindows10OrLater();

// Run once before the application object exists: true when screen scaling
// is settled (by the user's QT_* variables, or by setting
// QT_SCREEN_SCALE_FACTORS from the first monitor's DPI), false when the
// caller should let the toolkit scale on its own.
bool setupHiDpiScaleFactors();

// The DPI of the first monitor that reports one; (0, 0) when none does.
platform::MonitorDpi firstMonitorDpi();

// `prefix` followed by base64NoLineBreaks of the user name; the prefix alone
// (and the warning "Failed to get user name, GLE=%lu") when the name cannot
// be read.
QByteArray pipeNameForCurrentUser(const char *prefix);

// Standard Base64 with its trailing '=' and without line breaks of the bytes
// of `text` (without its terminator).
QByteArray base64NoLineBreaks(const char *text);

// Runs `file` with `parameters` (split as a command line) with
// administrator rights and waits for it: its exit code, or a non-zero code
// when it could not run (the prompt declined, no elevation helper).
// `showMode` is for Windows' window state and is not used here.
quint32 runElevatedAndWait(const QString &file, const QString &parameters, int showMode);

// True for a path that begins with "//" and for a folder on a network file
// system.
bool isNetworkPath(const QString &path);

#endif
