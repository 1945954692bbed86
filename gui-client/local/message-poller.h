/*
 * MessagePoller: turns the daemon's notifications into what the user sees.
 *
 * The daemon cannot call the client; it queues notifications ({"type",
 * "content"}) on its channel instead. The poller takes one per 1000 ms tick
 * with its own RPC client and hands it to processNotification:
 *
 *   "sync.done", "sync.multipart_upload"  a tray balloon (synchronized,
 *                                         files uploaded) whose click shows
 *                                         what the commit changed;
 *   "sync.error"                          a tray balloon whose click opens
 *                                         the sync-errors list, and for some
 *                                         error ids a row in SyncErrorStore;
 *   "repo.removed"                        a tray balloon;
 *   "sync.del_confirmation"               the question whether to upload the
 *                                         deletion of many files, answered
 *                                         to the daemon;
 *   "transfer" and anything else          nothing.
 *
 * Balloons are the signal trayMessageReady; the question goes to the
 * NotificationPresenter handed in (notification-presenter.h; until then
 * every question is answered "do not delete"). The application controller
 * owns the one poller and starts it once the daemon is ready and the tray
 * has started (which opens SyncErrorStore):
 *
 *     auto *poller = new MessagePoller;
 *     connect(poller, &MessagePoller::trayMessageReady, tray, ...);
 *     poller->setPresenter(&presenter);
 *     ...
 *     poller->start(daemonManager);   // follows its daemonDead and daemonRestarted
 *
 * States: idle (constructed), polling (start, onDaemonRestarted), paused
 * (onDaemonDead: no call reaches the daemon until it is back).
 *
 * Malformed notifications are logged as warnings and dropped; a delete
 * confirmation is always answered when its id can be found, "do not delete"
 * for one that is malformed, so that the library never waits for ever.
 *
 * The daemon is asked on the poller's own thread (DaemonCallThread) with
 * a client of its own; each notification is handled on the GUI thread once
 * it arrived. A tick while a question is still out asks nothing, so a
 * stopped daemon holds neither the GUI thread nor a growing queue.
 *
 * GUI thread only. The delete question runs a nested event loop in which
 * the timer keeps firing: later notifications are handled meanwhile, and
 * the answer goes through the client the poller holds once the question is
 * answered (a restart of the daemon during the question replaces it).
 */
#ifndef TV_CLIENT_MESSAGE_POLLER_H
#define TV_CLIENT_MESSAGE_POLLER_H

#include "collaborator.h"
#include "notification-presenter.h"
#include "tray-message.h"

#include <QObject>
#include <QString>

class DaemonCallThread;
class DaemonManager;
class QTimer;

class MessagePoller : public QObject
{
    Q_OBJECT

public:
    explicit MessagePoller(QObject *parent = nullptr);
    ~MessagePoller() override;

    // Connects the poller's client to the daemon (without ending the
    // program when that fails) and polls every 1000 ms; pauses and revives
    // with the daemon's death and restart that `daemonManager` reports.
    void start(DaemonManager *daemonManager = nullptr);
    bool isPolling() const;
    // A question to the daemon (connecting, a notification, an answer) is
    // out and its result has not been handled yet.
    bool daemonBusy() const;
    // What answers the delete question; must outlive its use. Null puts
    // back the default ("do not delete").
    void setPresenter(NotificationPresenter *presenter) { m_presenter.set(presenter); }

    // Handles one notification.
    void processNotification(const QString &type, const QString &content);

    // The text of a sync error id in a balloon, with `path` for %1; empty
    // for an id that has none.
    static QString errorMessage(int errorId, const QString &path);

signals:
    // Emitted when a balloon should be queued for the tray.
    void trayMessageReady(const TrayMessage &message);

public slots:
    // Takes the next notification from the daemon, if any, and handles it.
    void checkNotification();
    // Stops polling while the daemon is down.
    void onDaemonDead();
    // A new client for the restarted daemon, and polling again.
    void onDaemonRestarted();

private:
    void connectClient();
    void processSyncDone(const QString &type, const QString &content);
    void processSyncError(const QString &content);
    void processDeleteConfirmation(const QString &content);
    void answerDeleteConfirmation(const QString &confirmationId, bool deleteFiles);

    DaemonCallThread *m_calls = nullptr;
    QTimer *m_timer = nullptr;
    Collaborator<NotificationPresenter> m_presenter;
};

#endif
