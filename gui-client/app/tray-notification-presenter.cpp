/*
 * Answers the notification poller's deletion question with a yes-or-no-or-settings box.
 */
#include "tray-notification-presenter.h"

#include "message-boxes.h"

bool TrayNotificationPresenter::confirmDeletion(const QString &text, const QString &detail)
{
    return askYesNoOrSettings(text, detail);
}
