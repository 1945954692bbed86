/*
 * DefaultLibraryDaemon: what the default-library dialog asks of the sync
 * daemon, never holding the GUI thread.
 *
 * Every question returns at once and is answered by a signal on the GUI
 * thread:
 *
 *   findLocalRepo(id)       localRepoFound(synced, worktree): whether the
 *                           daemon already syncs the library, and where
 *   downloadRepo(options)   downloadStarted(), or downloadRefused(error)
 *                           with the daemon's message
 *   watchDownload(id)       every interval (2000 ms) a look at the
 *                           library's clone task until it ends:
 *                           downloadFinished(worktree) at "done" (the
 *                           folder as the daemon now reports it, empty when
 *                           it does not know the library),
 *                           downloadFailed(errorText) at "error",
 *                           downloadCanceled() at "canceled"; any other
 *                           state, no task of the library or no answer:
 *                           the next look asks again
 *
 *     auto *daemon = new RpcDefaultLibraryDaemon;     // the builder's choice
 *     auto *dialog = new InitVirtualDriveDialog(account, daemon, worktreeDir);
 *     daemon->setParent(dialog);                      // goes with the dialog
 *
 * The base class is a daemon that is not running: no library synced, every
 * download refused, no watch. RpcDefaultLibraryDaemon asks the daemon on a
 * DaemonCallThread of its own; a question unanswered within its time limit
 * is answered as by a daemon that is not running, and a late answer is
 * dropped. While such a question is still out, later ones are answered so
 * at once instead of queueing behind it (a download queued there would
 * start long after it was reported as failed). GUI thread.
 */
#ifndef TV_CLIENT_DEFAULT_LIBRARY_DAEMON_H
#define TV_CLIENT_DEFAULT_LIBRARY_DAEMON_H

#include "repo-clone-options.h"

#include <QObject>
#include <QString>

class DaemonCallThread;
class QTimer;

class DefaultLibraryDaemon : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultWatchIntervalMs = 2000;

    explicit DefaultLibraryDaemon(QObject *parent = nullptr);

    virtual void findLocalRepo(const QString &repoId);
    virtual void downloadRepo(const RepoCloneOptions &options);
    // Milliseconds between two looks at a watched download (tests shorten
    // it); before watchDownload.
    virtual void setWatchInterval(int milliseconds);
    virtual void watchDownload(const QString &repoId);
    // Ends the watch; no signal follows.
    virtual void stopWatching();

    // "The sync daemon is not running": why a download was refused by a
    // daemon that did not answer.
    static QString notRunningText();

signals:
    void localRepoFound(bool synced, const QString &worktree);
    void downloadStarted();
    void downloadRefused(const QString &error);
    void downloadFinished(const QString &worktree);
    void downloadFailed(const QString &errorText);
    void downloadCanceled();
};

class RpcDefaultLibraryDaemon : public DefaultLibraryDaemon
{
    Q_OBJECT

public:
    // `timeLimitMs`: how long a question may stay unanswered.
    explicit RpcDefaultLibraryDaemon(int timeLimitMs = 3000, QObject *parent = nullptr);

    void findLocalRepo(const QString &repoId) override;
    void downloadRepo(const RepoCloneOptions &options) override;
    void setWatchInterval(int milliseconds) override;
    void watchDownload(const QString &repoId) override;
    void stopWatching() override;

    bool isWatching() const;

private slots:
    void checkDownloadProgress();

private:
    int m_timeLimitMs;
    DaemonCallThread *m_calls;
    QTimer *m_watchTimer;
    QString m_watchedRepo;
};

#endif
