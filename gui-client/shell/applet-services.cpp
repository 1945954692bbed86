#include "applet-services.h"

#include "applet-main-window.h"
#include "registered-interface.h"

AppletMainWindow *AppletServices::createMainWindow()
{
    return new AppletMainWindow;
}

void AppletServices::startDataManager() { }

void AppletServices::startFileCache() { }

void AppletServices::startCachedFileCleaner() { }

void AppletServices::startThumbnailService() { }

namespace {
RegisteredInterface<AppletServices> g_services;
} // namespace

AppletServices *appletServices()
{
    return g_services.get();
}

void setAppletServices(AppletServices *services)
{
    g_services.set(services);
}
