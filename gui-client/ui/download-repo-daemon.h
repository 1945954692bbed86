/*
 * DownloadRepoDaemon: how the download-library dialog hands a library to
 * the sync daemon, never holding the GUI thread.
 *
 * `clone` true syncs into `options.folder` itself (lumivar_clone), false
 * makes a new folder of the library's name below it (lumivar_download).
 * The answer comes to `done` on the GUI thread: the daemon's result and
 * message, or, once the time limit passed without one, "the sync daemon is
 * not running" (`answered` false). A late answer is dropped.
 *
 *     auto *daemon = new RpcDownloadRepoDaemon(3000, owner);   // the builder's
 *     daemon->addDownloadTask(false, options, [self](const DaemonCallResult &r) { ... });
 *
 * The base class refuses every task as a daemon that is not running. GUI
 * thread.
 */
#ifndef TV_CLIENT_DOWNLOAD_REPO_DAEMON_H
#define TV_CLIENT_DOWNLOAD_REPO_DAEMON_H

#include "clone-tasks-daemon.h"
#include "repo-clone-options.h"

#include <QObject>

#include <functional>

class DaemonCallThread;

class DownloadRepoDaemon : public QObject
{
    Q_OBJECT

public:
    explicit DownloadRepoDaemon(QObject *parent = nullptr);

    virtual void addDownloadTask(bool clone, const RepoCloneOptions &options,
                                 std::function<void(const DaemonCallResult &)> done);
};

class RpcDownloadRepoDaemon : public DownloadRepoDaemon
{
    Q_OBJECT

public:
    // `timeLimitMs`: how long a question may stay unanswered.
    explicit RpcDownloadRepoDaemon(int timeLimitMs = 3000, QObject *parent = nullptr);

    void addDownloadTask(bool clone, const RepoCloneOptions &options,
                         std::function<void(const DaemonCallResult &)> done) override;

private:
    int m_timeLimitMs;
    DaemonCallThread *m_calls;
};

#endif
