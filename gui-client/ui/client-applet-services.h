/*
 * ClientAppletServices: the AppletServices (shell/applet-services.h) of the
 * client program: its MainWindow, and the file browser's data manager,
 * file-cache store, cached-file watcher and thumbnail service.
 *
 *     ClientAppletServices services;   // shell/main.cpp
 *     LumivarApplet applet(&services);  // in clientMain
 *
 * It owns the data manager. GUI thread.
 */
#ifndef TV_CLIENT_CLIENT_APPLET_SERVICES_H
#define TV_CLIENT_CLIENT_APPLET_SERVICES_H

#include "applet-services.h"

#include <memory>

class DataManager;

class ClientAppletServices : public AppletServices
{
public:
    ClientAppletServices();
    ~ClientAppletServices() override;

    AppletMainWindow *createMainWindow() override;
    void startDataManager() override;
    void startFileCache() override;
    void startCachedFileCleaner() override;
    void startThumbnailService() override;

    DataManager *dataManager() const { return m_dataManager.get(); }

private:
    std::unique_ptr<DataManager> m_dataManager;
};

#endif
