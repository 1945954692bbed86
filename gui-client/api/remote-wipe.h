/*
 * WipeFilesThread: the deleting half of a remote wipe, run off the GUI
 * thread.
 *
 * When the server marks this device to be wiped, the repository service
 * (repo-service.h) makes the daemon forget the wiped account's libraries
 * and then hands this job their folders and the account's cached downloads:
 *
 *     auto *job = new WipeFilesThread(removeFolder, clientFolders, repos, cachedFiles,
 *                                     [service] {
 *         QMetaObject::invokeMethod(service, ..., Qt::QueuedConnection);
 *     });
 *     pool.start(job);   // the pool deletes it when run returns
 *
 * run deletes, in list order, each library's folder (through the
 * FolderRemover, permanently; a worktree path of one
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

#include "daemon-libraries.h"

#include <QRunnable>
#include <QStringList>

#include <functional>
#include <vector>

// Deletes the folder `path` with everything in it, permanently; links
// inside are removed, never followed. 0, or -1 when refused or when
// something could not be deleted. Called on a worker thread: it must be
// thread-safe. The shell's (shell/remove-dir.h) in the client.
using FolderRemover = std::function<int(const QString &path)>;

class WipeFilesThread : public QRunnable
{
public:
    // An empty `removeFolder` deletes no folder.
    WipeFilesThread(FolderRemover removeFolder, const QStringList &clientFolders,
                    const std::vector<DaemonRepo> &repos, const QStringList &cachedFiles,
                    std::function<void()> done);

    void run() override;

private:
    FolderRemover m_removeFolder;
    std::vector<DaemonRepo> m_repos;
    QStringList m_cachedFiles;
    std::function<void()> m_done;
    QStringList m_clientFolders;
};

#endif
