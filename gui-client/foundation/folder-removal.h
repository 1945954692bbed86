/*
 * Deleting a user's folder tree for good, behind one guard: the remote
 * wipe's library folders, the uninstall clean-up, a library folder the
 * user removes. Every recursive removal of the client goes through here.
 *
 *     const QStringList appFolders = {configDir, dataDir};
 *     QString why;
 *     if (!mayRemoveFolder(path, appFolders, &why))
 *         qWarning("not removing %s: %s", ..., qUtf8Printable(why));
 *     removeFolderTree(path, appFolders);   // asks the guard itself
 *
 * The guard refuses a relative or empty path, "/", the home folder and any
 * folder holding it, a mount root, a folder holding one of `appFolders`
 * (the configuration and data folders: their parents and above; the
 * folders themselves may go), and a path that is a link or passes through
 * one, wherever it points. Inside the tree links are deleted themselves,
 * never followed, and another file system mounted inside is left alone
 * with what it holds (the removal then answers -1). Folders and files are
 * reached relative to their opened parent, so a folder swapped for a link
 * meanwhile is not followed either.
 *
 * No state; any thread.
 */
#ifndef TV_CLIENT_FOLDER_REMOVAL_H
#define TV_CLIENT_FOLDER_REMOVAL_H

#include <QString>
#include <QStringList>

// Whether the guard lets `path` be removed; when not, `why` (may be null)
// says why in a few words for the log.
bool mayRemoveFolder(const QString &path, const QStringList &appFolders, QString *why = nullptr);

// Deletes `path` and everything in it when the guard allows. 0 when it is
// gone (or was not there); -1 when refused (logged as a warning) or when
// something stayed.
int removeFolderTree(const QString &path, const QStringList &appFolders);

#endif
