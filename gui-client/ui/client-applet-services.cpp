#include "client-applet-services.h"

#include "auto-update-manager.h"
#include "data-manager.h"
#include "file-cache.h"
#include "main-window.h"
#include "thumbnail-service.h"

ClientAppletServices::ClientAppletServices() : m_dataManager(std::make_unique<DataManager>()) { }

ClientAppletServices::~ClientAppletServices() = default;

AppletMainWindow *ClientAppletServices::createMainWindow()
{
    return new MainWindow;
}

void ClientAppletServices::startDataManager()
{
    m_dataManager->start();
}

void ClientAppletServices::startFileCache()
{
    FileCache::instance()->start();
}

void ClientAppletServices::startCachedFileCleaner()
{
    AutoUpdateManager::instance()->start();
}

void ClientAppletServices::startThumbnailService()
{
    ThumbnailService::instance()->start();
}
