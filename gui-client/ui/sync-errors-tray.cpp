#include "sync-errors-tray.h"

#include "lumivar-tray-icon.h"
#include "sync-errors-dialog.h"
#include "sync-errors-model.h"

void connectSyncErrorsToTray(LumivarTrayIcon *tray, SyncErrorsTableModel *errors,
                             SyncErrorsDialog *dialog, std::function<void()> show)
{
    QObject::connect(errors, &SyncErrorsTableModel::sigSyncErrorUpdated, tray,
                     &LumivarTrayIcon::slotSyncErrorUpdate);
    QObject::connect(dialog, &SyncErrorsDialog::errorsSeen, tray,
                     [tray] { tray->setSyncErrorFlag(false); });
    QObject::connect(tray, &LumivarTrayIcon::syncErrorsDialogRequested, dialog,
                     [show = std::move(show)] {
                         if (show)
                             show();
                     });
}
