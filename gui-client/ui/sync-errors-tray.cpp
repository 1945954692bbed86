#include "sync-errors-tray.h"

#include "lumivar-tray-icon.h"
#include "sync-errors-dialog.h"
#include "sync-errors-model.h"

void connectSyncErrorsToTray(LumivarTrayIcon *tray, SyncErrorsTableModel *errors,
                             std::function<void()> show)
{
    QObject::connect(errors, &SyncErrorsTableModel::sigSyncErrorUpdated, tray,
                     &LumivarTrayIcon::slotSyncErrorUpdate);
    // The list changes its length only by these; a poll of the same length
    // changes rows in place.
    const auto listed = [tray, errors] {
        tray->setSyncErrorsListed(errors->rowCount() > 0);
    };
    QObject::connect(errors, &QAbstractItemModel::modelReset, tray, listed);
    QObject::connect(errors, &QAbstractItemModel::rowsInserted, tray, listed);
    QObject::connect(errors, &QAbstractItemModel::rowsRemoved, tray, listed);
    listed();
    // Without the list (the main window went) there is nothing to show.
    QObject::connect(errors, &QObject::destroyed, tray,
                     [tray] { tray->setSyncErrorsListed(false); });
    QObject::connect(tray, &LumivarTrayIcon::syncErrorsDialogRequested, errors,
                     [show = std::move(show)] {
                         if (show)
                             show();
                     });
}

void connectSyncErrorsDialogToTray(LumivarTrayIcon *tray, SyncErrorsDialog *dialog)
{
    QObject::connect(dialog, &SyncErrorsDialog::errorsSeen, tray,
                     [tray] { tray->setSyncErrorFlag(false); });
}
