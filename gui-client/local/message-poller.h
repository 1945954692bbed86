/*
 * MessagePoller: turns the daemon's notifications into what the user sees.
 *
 * The daemon cannot call the client; it queues notifications ({"type",
 * "content"}) on its channel instead. The poller takes one per 1000 ms tick
 * through the daemon service and hands it to processNotification:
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
 * NotificationPresenter handed in (notification-presenter.h). The
 * application root builds the one poller; the controller starts it once
 * the daemon is ready and the tray has started (which opens the store):
 *
 *     MessagePoller poller(&daemonService, syncErrors, &presenter);
 *     connect(&poller, &MessagePoller::trayMessageReady, tray, ...);
 *     ...
 *     poller.start();
 *
 * States: idle (constructed), polling (start), paused (the service is not
 * answering: the daemon died, restarts or is stuck on a call; polling goes
 * on once it answers again).
 *
 * Malformed notifications are logged as warnings and dropped; a delete
 * confirmation is always answered when its id can be found, "do not delete"
 * for one that is malformed, so that the library never waits for ever. An
 * answer the daemon did not receive (it was not answering) is sent again
 * once it answers.
 *
 * Nothing here waits for the daemon: a tick while a question is still out
 * asks nothing, so a stopped daemon holds neither the GUI thread nor a
 * growing queue. Each notification is handled on the event loop after its
 * answer arrived, outside the service's answer.
 *
 * GUI thread only. The delete question runs a nested event loop in which
 * the timer keeps firing: later notifications are handled meanwhile.
 */
#ifndef TV_CLIENT_MESSAGE_POLLER_H
#define TV_CLIENT_MESSAGE_POLLER_H

#include "collaborator.h"
#include "notification-presenter.h"
#include "tray-message.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

class DaemonService;
class QTimer;
class SyncErrorStore;

class MessagePoller : public QObject
{
    Q_OBJECT

public:
    // All three must outlive the poller; a null presenter answers every
    // delete question "do not delete", a null store keeps no errors.
    MessagePoller(DaemonService *daemon, SyncErrorStore *syncErrors,
                  NotificationPresenter *presenter, QObject *parent = nullptr);
    ~MessagePoller() override;

    // Polls every 1000 ms from now on, while the service answers.
    void start();
    bool isPolling() const;
    // A question for the next notification is out and its answer has not
    // come yet.
    bool daemonBusy() const { return m_asking; }

    // Handles one notification.
    void processNotification(const QString &type, const QString &content);

    // The text of a sync error id in a balloon, with `path` for %1; empty
    // for an id that has none.
    static QString errorMessage(int errorId, const QString &path);

signals:
    // Emitted when a balloon should be queued for the tray.
    void trayMessageReady(const TrayMessage &message);

public slots:
    // Asks the daemon for the next notification, if any, and handles it
    // once it came.
    void checkNotification();

private:
    // Pauses while the service does not answer, and goes on (sending the
    // answers it could not deliver) once it does.
    void onAnsweringChanged(bool answering);
    void processSyncDone(const QString &type, const QString &content);
    void processSyncError(const QString &content);
    void processDeleteConfirmation(const QString &content);
    void answerDeleteConfirmation(const QString &confirmationId, bool deleteFiles);

    DaemonService *m_daemon;
    SyncErrorStore *m_syncErrors;
    Collaborator<NotificationPresenter> m_presenter;
    QTimer *m_timer = nullptr;
    bool m_started = false;
    bool m_asking = false;
    // Delete answers the daemon did not receive: id, delete the files.
    std::vector<std::pair<QString, bool>> m_unsentAnswers;
};

#endif
