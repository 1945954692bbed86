/*
 * How the tray and the sync errors list work together: the list's news
 * (a newer file sync error) raise the tray's error flag, which the tray's
 * refresh turns into its warning state; showing a sync errors window lowers
 * it; the tray's "Show file sync errors" is enabled while the list holds
 * any error; that entry and a click on a sync-error balloon open the window
 * through `show`.
 *
 *     connectSyncErrorsToTray(tray, errors, dialog, [this] { showSyncErrorsDialog(); });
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
                             SyncErrorsDialog *dialog, std::function<void()> show);

#endif
