/*
 * The local folder a server library is synced into: the rules that keep a
 * library name from the server and a chosen folder where the user meant.
 *
 *     bool changed = false;
 *     const QString name = safeLibraryFolderName(repo.name, &changed);
 *     const QString target = pathJoin(parent, name);     // never outside parent
 *     if (!isPathInsideFolder(baseFolder, target)) ...;  // refused
 *
 * A library name is outside input: it becomes a folder name only once
 * safeLibraryFolderName made it one (no "." or "..", no separator, NUL or
 * control character, none of < > : " | ? *, no trailing space or dot, no
 * reserved device name such as "CON" or "com1.txt"). No state; any thread.
 */
#ifndef TV_CLIENT_LIBRARY_FOLDER_NAME_H
#define TV_CLIENT_LIBRARY_FOLDER_NAME_H

#include <QString>

// `name` when it is a safe folder name, else a safe name made from it
// (each refused character becomes "_", trailing spaces and dots are
// dropped, a reserved or empty result gets "_" added); `changed` tells
// which.
QString safeLibraryFolderName(const QString &name, bool *changed = nullptr);

// True when `path` is `base` or lies inside it: both made absolute and
// clean ("." and ".." resolved as text), then compared component by
// component without regard to case (the names keep Windows semantics).
bool isPathInsideFolder(const QString &base, const QString &path);

// Creates the first free folder of "NAME-1" ... "NAME-18" in `parent` and
// gives its absolute path; empty when none could be made.
QString findAlternativeFolder(const QString &parent, const QString &name);

#endif
