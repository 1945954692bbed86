/*
 * Where a downloaded server file is cached: the folder "file-cache" of the
 * data folder, then the library id, then the file's path in the library.
 *
 * The one definition of that place, for the file browser's cache and for
 * the repository service that cleans it and wipes it. Library ids and paths
 * come from the server and from stored rows, so the result is checked to
 * stay inside "file-cache" (path-containment.h); nothing is created on disk.
 */
#ifndef TV_CLIENT_FILE_CACHE_PATH_H
#define TV_CLIENT_FILE_CACHE_PATH_H

#include <QString>

// "<data folder>/file-cache" of the registered application context; empty
// without a data folder.
QString fileCacheDir();

// The cached copy's local path, or an empty text when there is no data
// folder or the path would leave "file-cache".
QString fileCachePath(const QString &repoId, const QString &path);

#endif
