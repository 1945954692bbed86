/*
 * The client's few contacts with the desktop: opening URLs and files,
 * showing a file in the file manager, screen geometry and the choice of
 * window frame.
 *
 * The opening functions answer whether the desktop accepted the request and
 * show nothing themselves. They use the toolkit's GUI services and run on
 * the GUI thread.
 */
#ifndef TV_CLIENT_DESKTOP_HELPERS_H
#define TV_CLIENT_DESKTOP_HELPERS_H

#include <QRect>
#include <QString>
#include <QUrl>

// Hands `url` to the desktop's handler for it.
bool openUrl(const QUrl &url);

// Opens the local file with the application the desktop associates with it.
bool openInNativeApp(const QString &path);

// Shows `path` in the desktop's file manager, a file selected in its
// folder (showInFileManager, file-manager-show.h). True when it was asked.
bool showInExplorer(const QString &path);

// Blocks the calling thread for `ms` milliseconds.
void msleep(int ms);

// Whether the main window is drawn without the system's frame: decided once
// per process, false from Windows 10 on (system-helpers.h).
bool shouldUseFramelessWindow();

// The geometry of screen `index` of the application's screens; an empty
// rectangle when there are no screens or no such screen.
QRect getScreenGeometry(int index);

// Hides the dock icon where the desktop has one; nothing to do here. 0.
int setDockIconHidden(bool hidden);

#endif
