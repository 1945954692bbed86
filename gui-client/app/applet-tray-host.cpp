#include "applet-tray-host.h"

#include "configurator.h"
#include "settings-manager.h"

AppletTrayHost::AppletTrayHost(SettingsManager *settings, Configurator *configurator)
    : m_settings(settings), m_configurator(configurator)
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
