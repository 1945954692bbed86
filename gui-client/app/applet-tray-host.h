/*
 * AppletTrayHost: the tray icon's TrayIconHost (tray-icon-host.h) over the
 * client's services: the settings manager's auto-sync switch, the
 * configurator's folders and the server status service's verdict. The
 * desktop calls keep their defaults.
 *
 * ClientServices owns one and hands it to the tray it makes. GUI thread
 * only.
 */
#ifndef TV_CLIENT_APPLET_TRAY_HOST_H
#define TV_CLIENT_APPLET_TRAY_HOST_H

#include "tray-icon-host.h"

class Configurator;
class ServerStatusService;
class SettingsManager;

class AppletTrayHost : public TrayIconHost
{
public:
    // All must outlive this object.
    AppletTrayHost(SettingsManager *settings, Configurator *configurator,
                   ServerStatusService *serverStatus);

    bool autoSync() override;
    QString configDir() override;
    QString dataDir() override;
    bool allServersConnected() override;

private:
    SettingsManager *m_settings;
    Configurator *m_configurator;
    ServerStatusService *m_serverStatus;
};

#endif
