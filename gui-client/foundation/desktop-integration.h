/*
 * Starting the client with the session, and registering its URL scheme.
 *
 * Starting with the session is an XDG autostart entry
 * ($XDG_CONFIG_HOME/autostart/tindervale.desktop) running the client's own
 * path; the registry value of the Windows Run key (HKEY_CURRENT_USER
 * "SOFTWARE\Microsoft\Windows\CurrentVersion\Run", named after the brand,
 * the path as REG_SZ) is written and removed along with it. The settings
 * switch it on and off.
 *
 * The URL scheme "tindervale" (links "tindervale://openfile?repo_id=..."
 * start the client with "-f LINK") is registered in the registry under
 * "Software\Classes\tindervale" and as a desktop entry
 * ($XDG_DATA_HOME/applications/tindervale.desktop, MimeType
 * x-scheme-handler/tindervale) made the scheme's default handler.
 *
 * Failures are reported with Qt warnings, which the client log records.
 * GUI thread (the desktop's helpers run on a thread of their own).
 */
#ifndef TV_CLIENT_DESKTOP_INTEGRATION_H
#define TV_CLIENT_DESKTOP_INTEGRATION_H

// 1 when the client starts with the session, 0 when it does not or when
// its autostart entry cannot be read.
int isAutoStartEnabled();

// Switches starting with the session on (the running program's path) or
// off: the autostart entry first, then the Run value after it. 0, or -1 with the warning "Failed to
// create auto start value" or "Failed to remove auto start value"; switching off when it was not on
// is a failure too.
int setAutoStart(bool on);

// Registers the URL scheme for the running program: the registry values
// (each written even when another fails) and the desktop entry. Only when
// the entry changed are the desktop's helpers run, on a thread of their
// own; the call does not wait for them. 0, or -1 when the desktop entry
// could not be written.
int registerUrlSchemeHandler();

#endif
