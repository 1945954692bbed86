/*
 * TrayNotificationPresenter: the shell's NotificationPresenter
 * (notification-presenter.h): the notification poller's balloons go to the
 * tray's queue, its delete question is the "Yes / No / Settings" box
 * (askYesNoOrSettings, whose "Settings" also opens the settings dialog on
 * its "Advanced" tab).
 *
 *     TrayNotificationPresenter presenter(tray);
 *     setNotificationPresenter(&presenter);
 *
 * GUI thread only.
 */
#ifndef TV_CLIENT_TRAY_NOTIFICATION_PRESENTER_H
#define TV_CLIENT_TRAY_NOTIFICATION_PRESENTER_H

#include "notification-presenter.h"

#include <QPointer>

class LumivarTrayIcon;

class TrayNotificationPresenter : public NotificationPresenter
{
public:
    // Balloons are dropped once the tray is gone.
    explicit TrayNotificationPresenter(LumivarTrayIcon *tray);

    void showTrayMessage(const TrayMessage &message) override;
    bool confirmDeletion(const QString &text, const QString &detail) override;

private:
    QPointer<LumivarTrayIcon> m_tray;
};

#endif
