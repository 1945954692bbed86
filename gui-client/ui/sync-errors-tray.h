/*
 * How the tray and the sync errors list work together: the list's news
 * (a newer file sync error) raise the tray's error flag, which the tray's
 * refresh turns into its warning state; showing a sync errors window lowers
 * it; the tray's "Show file sync errors" is enabled while the list holds
 * any error; that entry and a click on a sync-error balloon open the window
 * through `show`, which may make the window the first time.
 *
 *     connectSyncErrorsToTray(tray, errors, [this] { showSyncErrorsDialog(); });
 *     ...
 *     connectSyncErrorsDialogToTray(tray, dialog);  // once the window is made
 *
 * The connections end with whichever object goes first. GUI thread.
 */
#ifndef TV_CLIENT_SYNC_ERRORS_TRAY_H
#define TV_CLIENT_SYNC_ERRORS_TRAY_H

#include <functional>

class LumivarTrayIcon;
class SyncErrorsDialog;
class SyncErrorsTableModel;

void connectSyncErrorsToTray(LumivarTrayIcon *tray, SyncErrorsTableModel *errors,
                             std::function<void()> show);
// Showing `dialog` lowers the tray's error flag.
void connectSyncErrorsDialogToTray(LumivarTrayIcon *tray, SyncErrorsDialog *dialog);

#endif
