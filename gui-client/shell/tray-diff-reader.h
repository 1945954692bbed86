/*
 * What a click on a "synchronized" balloon shows: the item that the
 * announced commit changed. The tray asks the daemon service for the
 * commit's changes and picks the path with changedItemPath; a failed
 * lookup shows the library's folder.
 */
#ifndef TV_CLIENT_TRAY_DIFF_READER_H
#define TV_CLIENT_TRAY_DIFF_READER_H

#include <QString>

class CommitDetails;

// The path to show for a commit's changes in the library synced to
// `worktree`, first match wins: the first added file, the first modified
// file, the first added folder, the new path of the first moved file, the
// folder that held the first deleted file, the folder that held the first
// deleted folder; else the worktree. A change whose path would lead out of
// the worktree counts as none.
QString changedItemPath(const QString &worktree, const CommitDetails &details);

#endif
