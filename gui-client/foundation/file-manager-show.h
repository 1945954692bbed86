/*
 * Showing a file in the desktop's file manager, with the file selected.
 *
 * The file manager is asked over the session bus, through the desktop's
 * file-manager interface (org.freedesktop.FileManager1 on
 * /org/freedesktop/FileManager1: ShowItems for a file, ShowFolders for a
 * folder, each with the place's file URI). Only when no file manager
 * answers (no session bus, no such service, an error reply) is the folder
 * opened through `xdg-open` instead, without a selection.
 *
 *     showInFileManager("/home/ann/Photos/a.jpg");
 *
 * The call never waits for the file manager: its answer, and the fallback,
 * come through the event loop. GUI thread.
 */
#ifndef TV_CLIENT_FILE_MANAGER_SHOW_H
#define TV_CLIENT_FILE_MANAGER_SHOW_H

#include <QString>

// True when the file manager was asked (or the folder's opener started).
bool showInFileManager(const QString &path);

#endif
