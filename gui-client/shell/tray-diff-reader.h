/*
 * What a click on a "synchronized" balloon shows: the item that the
 * announced commit changed, found on a pool thread.
 *
 *     QThreadPool::globalInstance()->start(
 *             new TrayDiffReader(repo, commitId, previousCommitId, host));
 *
 * The reader asks the daemon for the commit's changes over an RPC client of
 * its own (the controller's may be replaced meanwhile), picks one path with
 * changedItemPath and has the host show it in the file manager. A failed
 * lookup shows the library's folder. It deletes itself when done.
 */
#ifndef TV_CLIENT_TRAY_DIFF_READER_H
#define TV_CLIENT_TRAY_DIFF_READER_H

#include "local-repo.h"

#include <QRunnable>
#include <QString>

class CommitDetails;
class TrayIconHost;

// The path to show for a commit's changes in the library synced to
// `worktree`, first match wins: the first added file, the first modified
// file, the first added folder, the new path of the first moved file, the
// folder that held the first deleted file, the folder that held the first
// deleted folder; else the worktree. A change whose path would lead out of
// the worktree counts as none.
QString changedItemPath(const QString &worktree, const CommitDetails &details);

class TrayDiffReader : public QRunnable
{
public:
    // `host` must outlive the reader (the controller lives until the
    // process ends).
    TrayDiffReader(const LocalRepo &repo, const QString &commitId, const QString &previousCommitId,
                   TrayIconHost *host);

    void run() override;

private:
    LocalRepo m_repo;
    QString m_commitId;
    QString m_previousCommitId;
    TrayIconHost *m_host;
};

#endif
