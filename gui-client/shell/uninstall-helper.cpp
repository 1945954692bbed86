/*
 * Runs the clean-up steps in order. The client-running check is whether a connection to the
 * single-instance service still succeeds.
 */
#include "uninstall-helper.h"

#include "desktop-integration.h"
#include "lumivar-applet-rpc-server.h"
#include "running-instance.h"
#include "scripted-answer.h"
#include "user-data-removal.h"

void removeUserData()
{
    answerFromEnvironment();
    stopRunningInstance();
    setAutoStart(false);
    removeSettingsAndFolders([] { return LumivarAppletRpcServer::getClient()->connect(); });
}
