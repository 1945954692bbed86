#include "applet-tray-host.h"

#include "configurator.h"
#include "lumivar-applet.h"
#include "lumivar-rpc-client.h"
#include "settings-manager.h"

AppletTrayHost::AppletTrayHost(LumivarApplet *applet) : m_applet(applet) { }

LumivarRpcClient *AppletTrayHost::rpcClient()
{
    LumivarRpcClient *client = m_applet->rpcClient();
    return client && client->isConnected() ? client : nullptr;
}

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
