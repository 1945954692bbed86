/*
 * Deleting a folder tree for good: the remote wipe's library folders, the
 * cached-file cleaner, the uninstall clean-up.
 *
 *     if (removeDirRecursively(folder) < 0)
 *         ... // refused, or something could not be deleted
 *
 * The folder and everything in it are deleted at once, not moved to a
 * trash; links inside are deleted themselves, never followed. A path that
 * is three characters or fewer once cleaned ("/", "", "C:\" on Windows) is
 * refused: no caller ever means to delete a root. Logged as the warning
 * "removing folder PATH". No state: any thread.
 */
#ifndef TV_CLIENT_REMOVE_DIR_H
#define TV_CLIENT_REMOVE_DIR_H

#include <QString>

// 0 when the folder is gone; -1 when refused or when something stayed.
int removeDirRecursively(const QString &path);

#endif
