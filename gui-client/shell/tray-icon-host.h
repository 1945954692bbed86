/*
 * TrayIconHost: what the tray icon (lumivar-tray-icon.h) asks of the
 * application and of the desktop. The application controller implements it
 * and hands it to the tray it creates; tests hand in a fake.
 *
 * The tray reads through it the auto-sync switch, the servers'
 * reachability and the client's folders, and reaches the desktop (opening
 * folders and addresses, showing a changed file, the elevated repair
 * program). The desktop calls have working defaults. The daemon is none of
 * the host's business: the tray asks it through the daemon service.
 *
 * GUI thread only.
 */
#ifndef TV_CLIENT_TRAY_ICON_HOST_H
#define TV_CLIENT_TRAY_ICON_HOST_H

#include <QString>
#include <QUrl>

class TrayIconHost
{
public:
    virtual ~TrayIconHost() = default;

    // Whether automatic sync is on (the settings manager's switch).
    virtual bool autoSync() = 0;
    // The client's configuration and data folders (the configurator's).
    virtual QString configDir() = 0;
    virtual QString dataDir() = 0;

    // Whether every account's server answers. Default: true (none is
    // known to be unreachable).
    virtual bool allServersConnected();

    // Hands the address to the desktop. Default: openUrl (desktop-helpers.h).
    virtual bool openUrl(const QUrl &url);
    // Shows the file selected in the file manager, or the folder opened.
    // Default: showInExplorer (desktop-helpers.h).
    virtual bool showInExplorer(const QString &path);
    // Runs the program with administrator rights and waits: its exit code,
    // non-zero when it could not run. Default: runElevatedAndWait
    // (system-helpers.h).
    virtual quint32 runElevated(const QString &program, const QString &parameters);
};

#endif
