/*
 * Where a downloaded server file is cached: the folder "file-cache" of the
 * data folder, then the library id, then the file's path in the library.
 *
 * The one definition of that place, for the file browser's cache and for
 * the repository service that cleans it and wipes it. Library ids and paths
 * come from the server and from stored rows, so they go through
 * joinServerPath (path-containment.h): a name with an empty, "." or ".."
 * component, a backslash, a colon or NUL has no place, nor one that would
 * leave "file-cache"; nothing is created on disk.
 */
#ifndef TV_CLIENT_FILE_CACHE_PATH_H
#define TV_CLIENT_FILE_CACHE_PATH_H

#include <QString>

#include <functional>
#include <vector>

struct CachedFileEntry;

// "<data folder>/file-cache" of the registered application context; empty
// without a data folder.
QString fileCacheDir();

// The cached copy's local path, or an empty text when there is no data
// folder or joinServerPath refuses the path.
QString fileCachePath(const QString &repoId, const QString &path);

// Deletes the cached copies of `entries` recorded by the account of
// `accountSignature` whose time and size still equal their rows, and hands
// each such row to `removeRow` (even when the file could not be deleted).
// Edited copies, links and what is no regular file stay, with their rows.
void removeUnmodifiedCachedCopies(
        const std::vector<CachedFileEntry> &entries, const QString &accountSignature,
        const std::function<void(const QString &repoId, const QString &path)> &removeRow);

#endif
