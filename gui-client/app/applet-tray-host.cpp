/*
 * Answers the tray icon's questions by forwarding each one to a single service. The auto-sync
 * switch comes from the settings manager, both folders from the configurator, and the connection
 * verdict from the server status service.
 */
#include "applet-tray-host.h"

#include "configurator.h"
#include "server-status-service.h"
#include "settings-manager.h"

AppletTrayHost::AppletTrayHost(SettingsManager *settings, Configurator *configurator,
                               ServerStatusService *serverStatus)
    : m_settings(settings), m_configurator(configurator), m_serverStatus(serverStatus)
{ }

bool AppletTrayHost::autoSync()
{
    return m_settings->autoSync();
}

QString AppletTrayHost::configDir()
{
    return m_configurator->configDir();
}

QString AppletTrayHost::dataDir()
{
    return m_configurator->dataDir();
}

bool AppletTrayHost::allServersConnected()
{
    return m_serverStatus->allServersConnected();
}
