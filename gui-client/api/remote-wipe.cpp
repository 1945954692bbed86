/*
 * Runs one remote-wipe deletion pass on a pool thread, working only on copies of its inputs. Each
 * library folder goes through the removal guard and then to the folder remover, then each cached
 * file is removed. The done callback runs last, on that same thread.
 */
#include "remote-wipe.h"

#include "folder-removal.h"

#include <QFile>

WipeFilesThread::WipeFilesThread(FolderRemover removeFolder, const QStringList &clientFolders,
                                 const std::vector<DaemonRepo> &repos,
                                 const QStringList &cachedFiles, std::function<void()> done)
    : m_removeFolder(std::move(removeFolder)),
      m_repos(repos),
      m_cachedFiles(cachedFiles),
      m_done(std::move(done)),
      m_clientFolders(clientFolders)
{ }

void WipeFilesThread::run()
{
    for (const DaemonRepo &repo : m_repos) {
        qInfo("removing all files of repo %s: %s", qUtf8Printable(repo.id),
              qUtf8Printable(repo.worktree));
        // The library is logged before this check, so a skipped folder still shows in the log.
        // Cached files are removed whether or not any folder was.
        if (repo.worktree.size() <= 1 || m_clientFolders.isEmpty() || !m_removeFolder)
            continue;
        // A worktree path comes from the daemon's records: it is checked
        // here, before the remover is asked, whoever deletes.
        QString why;
        if (!mayRemoveFolder(repo.worktree, m_clientFolders, &why)) {
            qWarning("not removing the folder of repo %s: %s", qUtf8Printable(repo.id),
                     qUtf8Printable(why));
            continue;
        }
        // The remover's result is ignored: a folder it could not delete stays, and the loop goes
        // on.
        m_removeFolder(repo.worktree);
    }
    for (const QString &path : m_cachedFiles)
        QFile::remove(path);
    if (m_done)
        m_done();
}
