#include "remote-wipe.h"

#include "folder-removal.h"
#include "shell-actions.h"

#include <QFile>

WipeFilesThread::WipeFilesThread(ShellActions *actions, const QStringList &clientFolders,
                                 const std::vector<DaemonRepo> &repos,
                                 const QStringList &cachedFiles, std::function<void()> done)
    : m_actions(actions),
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
        if (repo.worktree.size() <= 1 || m_clientFolders.isEmpty())
            continue;
        // A worktree path comes from the daemon's records: it is checked
        // here, before the shell is asked, whoever deletes.
        QString why;
        if (!mayRemoveFolder(repo.worktree, m_clientFolders, &why)) {
            qWarning("not removing the folder of repo %s: %s", qUtf8Printable(repo.id),
                     qUtf8Printable(why));
            continue;
        }
        m_actions->removeDirRecursively(repo.worktree);
    }
    for (const QString &path : m_cachedFiles)
        QFile::remove(path);
    if (m_done)
        m_done();
}
