/*
 * Keeping paths that come from outside inside the folder they name a place
 * in.
 *
 * Paths inside a library arrive from the server (search hits, activities,
 * starred items) and from links the user clicked (the URL scheme). Before
 * such a path is joined to a local folder (a library's synced folder, the
 * file cache) and the result opened or deleted, it goes through
 * joinInsideFolder, the one check every caller uses:
 *
 *     const QString local = joinInsideFolder(worktree, pathFromServer);
 *     if (local.isEmpty())
 *         return;   // refused: it would leave the folder
 *
 * A path is refused when one of its components is ".." (with '/' or '\' as
 * separator, since both separate on the platforms the paths come from) or
 * holds a NUL character, and when the joined path, resolved as far as it
 * exists on disk (links included), lies outside the resolved folder. "."
 * components and repeated separators are harmless and kept.
 *
 * Names the server sent (listing entries, cache rows) are held to a
 * stricter rule by joinServerPath, the one join for a local copy of a
 * server path: besides the above, it refuses empty, "." and ".."
 * components, backslashes, colons (a drive or a stream on the platform
 * the names are made for) and NUL, so that such a name never denotes
 * another place than the one it reads as.
 *
 * No state; any thread.
 */
#ifndef TV_CLIENT_PATH_CONTAINMENT_H
#define TV_CLIENT_PATH_CONTAINMENT_H

#include <QString>

// True when `path` has a ".." component or a NUL character.
bool hasParentReference(const QString &path);

// `relative` joined below `folder` (pathJoin), or an empty text when that
// would name a place outside `folder` (see above) or `folder` is empty.
QString joinInsideFolder(const QString &folder, const QString &relative);

// True when `serverPath` ('/'-separated, one leading and one trailing "/"
// allowed, "" and "/" for the folder itself) has an empty, "." or ".."
// component, or a backslash, colon or NUL anywhere.
bool isUnsafeServerPath(const QString &serverPath);

// `serverPath` joined below `folder` as joinInsideFolder joins it, or an
// empty text when isUnsafeServerPath refuses it or the result would leave
// `folder`.
QString joinServerPath(const QString &folder, const QString &serverPath);

#endif
