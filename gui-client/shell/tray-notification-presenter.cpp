/*
 * Sends notification balloons to the tray icon and deletion questions to the Yes / No / Settings
 * box.
 */
#include "tray-notification-presenter.h"

#include "lumivar-tray-icon.h"
#include "message-boxes.h"

TrayNotificationPresenter::TrayNotificationPresenter(LumivarTrayIcon *tray) : m_tray(tray) { }

void TrayNotificationPresenter::showTrayMessage(const TrayMessage &message)
{
    // The QPointer turns null once the tray is destroyed, so a later message is dropped.
    if (m_tray)
        m_tray->showMessage(message);
}

bool TrayNotificationPresenter::confirmDeletion(const QString &text, const QString &detail)
{
    return askYesNoOrSettings(text, detail);
}
