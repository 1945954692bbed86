/*
 * Answers the tray by asking the controller on each call: auto-sync from its settings manager, and
 * the folders from its configurator.
 */
#include "applet-tray-host.h"

#include "configurator.h"
#include "lumivar-applet.h"
#include "settings-manager.h"

AppletTrayHost::AppletTrayHost(LumivarApplet *applet) : m_applet(applet) { }

bool AppletTrayHost::autoSync()
{
    return m_applet->settingsManager()->autoSync();
}

QString AppletTrayHost::configDir()
{
    return m_applet->configurator()->configDir();
}

QString AppletTrayHost::dataDir()
{
    return m_applet->configurator()->dataDir();
}
