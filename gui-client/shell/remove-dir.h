/*
 * Deleting a folder tree for good: the remote wipe's library folders, the
 * cached-file cleaner, the uninstall clean-up.
 *
 *     if (removeDirRecursively(folder) < 0)
 *         ... // refused, or something could not be deleted
 *
 * The folder and everything in it are deleted at once, not moved to a
 * trash, behind the guard of folder-removal.h with the configuration
 * folder and the data folder as the client's own: links inside are deleted
 * themselves, never followed, and a path that is a link or passes through
 * one, the home folder, a folder holding it or one of the client's folders,
 * and a mount root are refused. A path that is three characters or fewer
 * once cleaned ("/", "", "C:\" on Windows) is refused too; a relative path
 * is taken from the current folder. Logged as the warning "removing folder
 * PATH". No state: any thread.
 */
#ifndef TV_CLIENT_REMOVE_DIR_H
#define TV_CLIENT_REMOVE_DIR_H

#include <QString>

// 0 when the folder is gone; -1 when refused or when something stayed.
int removeDirRecursively(const QString &path);

#endif
