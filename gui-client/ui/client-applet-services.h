/*
 * ClientAppletServices: the AppletServices (shell/applet-services.h) of the
 * client program: its MainWindow, built with its collaborators from the
 * application controller, and the file browser's data manager, file-cache
 * store, cached-file watcher and thumbnail service.
 *
 *     ClientAppletServices services;   // shell/main.cpp
 *     LumivarApplet applet(&services);  // in clientMain
 *
 * It owns the data manager and what the main window is handed that is
 * not the controller's (its dialogs, the file browser's hooks); the
 * window owns its daemon questions. GUI thread.
 */
#ifndef TV_CLIENT_CLIENT_APPLET_SERVICES_H
#define TV_CLIENT_CLIENT_APPLET_SERVICES_H

#include "applet-services.h"

#include <memory>

class CloudBrowserHooks;
class DataManager;
class MainWindowDialogs;

class ClientAppletServices : public AppletServices
{
public:
    ClientAppletServices();
    ~ClientAppletServices() override;

    AppletMainWindow *createMainWindow(LumivarApplet *applet) override;
    void startDataManager() override;
    void startFileCache() override;
    void startCachedFileCleaner() override;
    void startThumbnailService() override;

    DataManager *dataManager() const { return m_dataManager.get(); }

private:
    std::unique_ptr<DataManager> m_dataManager;
    std::unique_ptr<MainWindowDialogs> m_dialogs;
    std::unique_ptr<CloudBrowserHooks> m_browserHooks;
};

#endif
