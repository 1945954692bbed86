#include "remote-wipe.h"

#include "shell-actions.h"

#include <QFile>

WipeFilesThread::WipeFilesThread(const std::vector<DaemonRepo> &repos,
                                 const QStringList &cachedFiles, std::function<void()> done)
    : m_repos(repos), m_cachedFiles(cachedFiles), m_done(std::move(done))
{ }

void WipeFilesThread::run()
{
    for (const DaemonRepo &repo : m_repos) {
        qInfo("removing all files of repo %s: %s", qUtf8Printable(repo.id),
              qUtf8Printable(repo.worktree));
        if (repo.worktree.size() > 1)
            shellActions()->removeDirRecursively(repo.worktree);
    }
    for (const QString &path : m_cachedFiles)
        QFile::remove(path);
    if (m_done)
        m_done();
}
