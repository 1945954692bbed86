/*
 * TrayMessage: one balloon message of the tray icon, as the notification
 * poller and the cached-file upload watcher queue it and the tray shows it.
 *
 * Besides its texts a message says what a click on its balloon does: open
 * the sync-errors list (openErrorsOnClick), or show the item that the
 * announced commit changed (repoId, commitId, previousCommitId; nothing
 * when repoId is empty). The choice travels with the message, so a click
 * does what that balloon was about, whatever was queued after it.
 *
 * A plain value, copied into and out of the tray's queue.
 */
#ifndef TV_CLIENT_TRAY_MESSAGE_H
#define TV_CLIENT_TRAY_MESSAGE_H

#include <QString>

struct TrayMessage
{
    // QSystemTrayIcon::MessageIcon values; senders use Information.
    enum Icon { NoIcon = 0, Information = 1, Warning = 2, Critical = 3 };

    QString title;
    QString message;
    int icon = Information;
    QString repoId;
    QString commitId;
    QString previousCommitId;
    bool openErrorsOnClick = false;

    bool operator==(const TrayMessage &other) const = default;
};

#endif
