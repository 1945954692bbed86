/*
 * TrayNotificationPresenter: the client's NotificationPresenter
 * (notification-presenter.h): the notification poller's delete question is
 * the "Yes / No / Settings" box (askYesNoOrSettings, whose "Settings" also
 * opens the settings dialog on its "Advanced" tab).
 *
 *     TrayNotificationPresenter presenter;
 *     poller->setPresenter(&presenter);
 *
 * GUI thread only.
 */
#ifndef TV_CLIENT_TRAY_NOTIFICATION_PRESENTER_H
#define TV_CLIENT_TRAY_NOTIFICATION_PRESENTER_H

#include "notification-presenter.h"

class TrayNotificationPresenter : public NotificationPresenter
{
public:
    bool confirmDeletion(const QString &text, const QString &detail) override;
};

#endif
