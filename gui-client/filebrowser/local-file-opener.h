/*
 * Opening a local file for the user: a downloaded or cached copy of a
 * server file, or a file of a synced library, handed to the desktop.
 *
 *     LocalFileOpener opener;                       // the desktop's
 *     openFileForUser(path, &opener);               // boxes on failure
 *     OpenOutcome how = openFileExternally(path, &opener);   // no boxes
 *
 * Files come from the server, so opening one must never run a program:
 * a file the desktop would execute (an executable, a script, a desktop
 * entry, an installer, anything with an executable permission bit) is
 * shown selected in the file manager instead of being opened. Anything
 * else opens with its application, or is shown in the file manager when no
 * application takes it. Nothing here changes the process's environment.
 *
 * LocalFileOpener is the seam to the desktop: tests hand in one that
 * records what would have been opened or shown. GUI thread.
 */
#ifndef TV_CLIENT_LOCAL_FILE_OPENER_H
#define TV_CLIENT_LOCAL_FILE_OPENER_H

#include <QString>

class QWidget;

class LocalFileOpener
{
public:
    virtual ~LocalFileOpener() = default;

    // Hands the file to the application the desktop associates with it;
    // true when the desktop accepted it. Default: the desktop's handler.
    virtual bool openWithApplication(const QString &path);
    // Shows the path in the file manager (a file selected in its folder);
    // true when it was asked. Default: the desktop's file manager.
    virtual bool showInFileManager(const QString &path);
};

enum class OpenOutcome {
    // Opened with its application.
    Opened,
    // Shown in the file manager: it would run, or no application took it.
    Shown,
    // No such file or folder.
    Missing,
    // Neither way worked.
    Failed,
};

// True when the desktop would run `path` rather than open it.
bool isRunnableFile(const QString &path);

// Opens or shows `path` as above; shows nothing itself.
OpenOutcome openFileExternally(const QString &path, LocalFileOpener *opener);

// openFileExternally, with a warning box over the main window when the
// file is missing or nothing could open it. True when it was opened or
// shown.
bool openFileForUser(const QString &path, LocalFileOpener *opener);

#endif
