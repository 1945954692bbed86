/*
 * Default desktop calls of TrayIconHost, each forwarding to the free helper of the same name.
 * allServersConnected reports no server as unreachable.
 */
#include "tray-icon-host.h"

#include "desktop-helpers.h"
#include "system-helpers.h"

bool TrayIconHost::allServersConnected()
{
    return true;
}

bool TrayIconHost::openUrl(const QUrl &url)
{
    return ::openUrl(url);
}

bool TrayIconHost::showInExplorer(const QString &path)
{
    return ::showInExplorer(path);
}

quint32 TrayIconHost::runElevated(const QString &program, const QString &parameters)
{
    // The window mode is Windows' business; hidden there.
    return runElevatedAndWait(program, parameters, 0);
}
