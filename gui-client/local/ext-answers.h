/*
 * What the extension pipe answers about synced libraries, and how a local
 * path from the file manager meets a library. Pure functions over the
 * library list of the library-info cache (repos-info-cache.h); the
 * connection threads (ext-commands-handler.h) call them.
 *
 * "list-repos" rows: one per library, in list order, joined by "\n"; each
 * row its fields joined by TAB:
 *
 *     id  name  worktree  state  file-lock-...  private-share-...  [internal-link-...]
 *
 * the worktree with '/' separators and no trailing '/'; the state "paused"
 * (automatic sync off), "syncing", "error" or "normal"; file locks need a
 * professional server of 4.3.0 or later; private shares need a
 * professional server and a library the account owns (or one the server
 * list does not hold); internal links, a seventh field only for callers
 * that sent a version word, need a server of 6.3.0 or later.
 *
 * Path matching is the rule the extension applies too
 * (ext-pipe/library-path.h): the first library in list order whose folder
 * is the path's leading components, compared as the file system keeps them
 * (letter case counts), holds the path; "." components and doubled
 * separators are dropped, and a ".." that climbs out of the folder (or
 * comes before it) puts the path in no library at all, even when it ends
 * inside another one. The library's own folder matches nothing here: the
 * menu's commands act on paths inside it.
 */
#ifndef TV_CLIENT_EXT_ANSWERS_H
#define TV_CLIENT_EXT_ANSWERS_H

#include "local-repo.h"

#include <QString>

#include <vector>

class ServerRepoOwners;

// '\' turned into '/', "." and ".." components and doubled separators
// resolved, then one trailing '/' removed.
QString normalizeExtPath(const QString &path);

// A time stamp of the "list-repos" request: a base-10 unsigned 64-bit
// number of ASCII digits only. False for anything else.
bool parseExtTimestamp(const QString &text, quint64 *timestamp);

// The rows of a "list-repos" reply; empty for an empty list. The rows that
// would take the reply past kMaxExtReplyLength bytes (ext-pipe-frame.h) are
// left out, with a warning when the cut is new (not at every question of
// the same list). Any thread may call it.
QString extListReposRows(const std::vector<LocalRepo> &repos, bool withInternalLinks,
                         const ServerRepoOwners &owners);

// The library of `repos` that holds the local path as the extension sent
// it (see above), with the path inside it (beginning with '/'); null when
// none.
const LocalRepo *findRepoOfExtPath(const std::vector<LocalRepo> &repos, const QString &path,
                                   QString *pathInRepo);

// The library of `repos` that holds the local path (normalised by the
// caller), with the path inside it (beginning with '/'); null when none.
const LocalRepo *findRepoOfLocalPath(const std::vector<LocalRepo> &repos,
                                     const QString &normalizedPath, QString *pathInRepo);

#endif
