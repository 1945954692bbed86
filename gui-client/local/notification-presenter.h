/*
 * NotificationPresenter: what the notification poller (message-poller.h)
 * needs of the application shell, which this area cannot see: queueing a
 * tray balloon, and asking the user whether to upload the deletion of
 * many files.
 *
 * The shell implements it over its tray icon and message boxes and
 * registers it before the poller starts:
 *
 *     setNotificationPresenter(&trayPresenter);
 *
 * Until then notificationPresenter() answers with a default that shows
 * nothing and answers every question "do not delete". Tests register a
 * recorder. GUI thread only.
 */
#ifndef TV_CLIENT_NOTIFICATION_PRESENTER_H
#define TV_CLIENT_NOTIFICATION_PRESENTER_H

#include "tray-message.h"

#include <QString>

class NotificationPresenter
{
public:
    virtual ~NotificationPresenter() = default;

    // Queues `message` for the tray. Default: nothing.
    virtual void showTrayMessage(const TrayMessage &message);

    // Asks whether the deletions described by `text` (the library question
    // in `detail`) may be uploaded; may run a nested event loop. True only
    // when the user said yes. Default: false.
    virtual bool confirmDeletion(const QString &text, const QString &detail);
};

// Never null: the registered presenter, or the default.
NotificationPresenter *notificationPresenter();
// Registered once at start-up; must outlive every caller. Null puts the
// default back.
void setNotificationPresenter(NotificationPresenter *presenter);

#endif
