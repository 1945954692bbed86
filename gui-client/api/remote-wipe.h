/*
 * WipeFilesThread: the deleting half of a remote wipe, run off the GUI
 * thread.
 *
 * When the server marks this device to be wiped, the repository service
 * (repo-service.h) makes the daemon forget the wiped account's libraries
 * and then hands this job their folders and the account's cached downloads:
 *
 *     auto *job = new WipeFilesThread(shellActions, clientFolders, repos, cachedFiles,
 *                                     [service] {
 *         QMetaObject::invokeMethod(service, ..., Qt::QueuedConnection);
 *     });
 *     pool.start(job);   // the pool deletes it when run returns
 *
 * run deletes, in list order, each library's folder (through
 * ShellActions::removeDirRecursively, permanently; a worktree path of one
 * character or less is skipped, and so is one that the removal guard of
 * folder-removal.h refuses, with `clientFolders`, the configuration and
 * data folders, as the client's own; without them no library folder is
 * deleted), then each cached file, logging each library; failures are
 * ignored. Then it calls `done`, on the pool thread:
 * the callback must hand over to the GUI thread itself. The job touches
 * only its own copies and the file system.
 */
#ifndef TV_CLIENT_REMOTE_WIPE_H
#define TV_CLIENT_REMOTE_WIPE_H

#include "daemon-access.h"

#include <QRunnable>
#include <QStringList>

#include <functional>
#include <vector>

class ShellActions;

class WipeFilesThread : public QRunnable
{
public:
    WipeFilesThread(ShellActions *actions, const QStringList &clientFolders,
                    const std::vector<DaemonRepo> &repos, const QStringList &cachedFiles,
                    std::function<void()> done);

    void run() override;

private:
    ShellActions *m_actions;
    std::vector<DaemonRepo> m_repos;
    QStringList m_cachedFiles;
    std::function<void()> m_done;
    QStringList m_clientFolders;
};

#endif
