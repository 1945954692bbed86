#include "uninstall-helper.h"

#include "desktop-integration.h"
#include "lumivar-applet-rpc-server.h"
#include "running-instance.h"
#include "user-data-removal.h"

void removeUserData()
{
    stopRunningInstance();
    setAutoStart(false);
    removeSettingsAndFolders([] { return LumivarAppletRpcServer::getClient()->connect(); });
}
