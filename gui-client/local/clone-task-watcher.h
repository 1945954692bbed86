/*
 * CloneTaskWatcher: follows the daemon's download (clone task) of one
 * library until it ends, for a dialog that shows its outcome.
 *
 * Every interval (2000 ms) it asks the daemon for its clone tasks and looks
 * at the first one of the library:
 *
 *   "done"                 the watch ends; finished() with the library's
 *                          local folder as the daemon now reports it (empty
 *                          when the daemon does not know the library)
 *   "error"                the watch ends; failed() with the task's error
 *                          text
 *   "canceled"             the watch ends; canceled(): a canceled task
 *                          never moves on, so watching it longer would poll
 *                          for ever
 *   any other state, no task of the library, or a failed call
 *                          nothing; the next tick asks again
 *
 *     auto *watcher = new CloneTaskWatcher([] { return rpcClient; }, repoId, this);
 *     connect(watcher, &CloneTaskWatcher::finished, this, &Dialog::onDone);
 *     ...
 *     watcher->start();
 *
 * The RPC client is fetched from the source at every tick, so a client
 * that the application replaced after a daemon restart is followed; a null
 * one counts as a failed call. GUI thread only; the calls block until the
 * daemon answers.
 */
#ifndef TV_CLIENT_CLONE_TASK_WATCHER_H
#define TV_CLIENT_CLONE_TASK_WATCHER_H

#include <QObject>
#include <QString>

#include <functional>

class LumivarRpcClient;
class QTimer;

// The RPC client to call now (the application's main one).
using RpcClientSource = std::function<LumivarRpcClient *()>;

class CloneTaskWatcher : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultIntervalMs = 2000;

    CloneTaskWatcher(RpcClientSource rpcClient, const QString &repoId, QObject *parent = nullptr);

    QString repoId() const { return m_repoId; }
    // Milliseconds between two looks (tests shorten it); before start.
    void setInterval(int milliseconds);

    // Starts watching; the first look is one interval away.
    void start();
    // Ends the watch; no signal follows.
    void stop();
    bool isActive() const;

signals:
    // Emitted when the task reached "done"; `worktree` is the library's
    // local folder, empty when the daemon does not report the library.
    void finished(const QString &worktree);
    // Emitted when the task reached "error", with its error text.
    void failed(const QString &errorText);
    // Emitted when the task was canceled.
    void canceled();

private slots:
    void checkDownloadProgress();

private:
    RpcClientSource m_rpcClient;
    QString m_repoId;
    QTimer *m_timer;
};

#endif
