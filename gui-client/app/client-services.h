/*
 * ClientServices: the client's long-lived services, built in one place in
 * the order in which they depend on each other and destroyed in the reverse
 * order (the members' order below).
 *
 * clientMain builds one once the application object exists and the command
 * line is read, and hands it to the controller, which runs the start-up:
 *
 *     QApplication app(argc, argv);
 *     ...
 *     ClientServices services;
 *     LumivarApplet applet(services);   // destroyed first
 *     applet.start();
 *
 * The constructor builds and connects the services and registers the
 * exchange hooks (ScopedRegistration, the last member); it opens no file, starts no daemon and
 * sends no request: the controller's start does that, in the start-up's own order, partly through
 * the start steps below. Nothing here may be made before the application object: the tray icon, the
 * daemon's quit hook and the watcher of cached copies (its file watch) need its
 * event loop.
 *
 * In construction order:
 *
 *   the configurator;
 *   the network policy, the network status detector and the logos' and
 *   replies' cache (CustomizationService), then the exchange hooks over
 *   them (registered last of all, and so unregistered before any of the
 *   services in them goes);
 *   the daemon's manager, then the daemon service over it (the client's
 *   one way to the daemon, local/daemon-service.h), whose connection tells
 *   the manager that the main connection is up;
 *   the account store over the daemon service's libraries;
 *   the settings manager;
 *   the sign-in settings and the prompts, which answer the account store's
 *   questions;
 *   the certificate store and its CertificateTrust (the trust hook from the
 *   start on);
 *   the servers' status over the account store (a hook from the
 *   daemon-ready start on, when it first pings); the avatars, the refresh
 *   of the account information and the signed-in web pages, each over the
 *   account store;
 *   the store of sync errors over the account store (opened by the
 *   controller when the tray starts);
 *   the store of cached downloads, the download queue and the thumbnails;
 *   the repository service over the account store and the daemon's
 *   libraries;
 *   the file browser's data manager (over the download queue and the
 *   store) and the watcher of cached copies (over the same, the data
 *   manager and the account store), then the desktop's file opener;
 *   the main window's builder (main-window-builder.h);
 *   the registry of file browser windows and, from startDataManager on,
 *   the FileBrowserAccess that the repository service's openings go to;
 *   the opener of the URL scheme's links (the scheme's handler);
 *   AppletActions (the extension's ExtensionActions);
 *   the poller's presenter, the notification poller, the tray's host and
 *   the tray icon;
 *   the single-instance service (serving its pipe from the controller's
 *   start on), the file-manager extension's library cache (with a daemon
 *   connection of its own, for the extension's threads) and its service,
 *   which follows the daemon's restarts.
 *
 * Destruction first takes back what the services registered in
 * process-wide slots (the exchange hooks). GUI thread only.
 */
#ifndef TV_CLIENT_CLIENT_SERVICES_H
#define TV_CLIENT_CLIENT_SERVICES_H

#include "exchange-hooks.h"
#include "scoped-registration.h"

#include <QObject>

#include <memory>

class AccountInfoService;
class AccountManager;
class AppletActions;
class AppletPrompts;
class AppletSignInSettings;
class AppletTrayHost;
class AutoLoginService;
class AutoUpdateManager;
class AvatarService;
class CertificateTrust;
class CertsManager;
class Configurator;
class CustomizationService;
class DaemonManager;
class DaemonService;
class DataManager;
class FileBrowserAccess;
class FileBrowserManager;
class FileCache;
class LocalFileOpener;
class LumivarAppletRpcServer;
class LumivarExtensionHandler;
class LumivarTrayIcon;
class MainWindowBuilder;
class MessagePoller;
class NetworkManager;
class NetworkStatusDetector;
class OpenLocalHelper;
class RepoService;
class ReposInfoCache;
class ServerStatusService;
class SettingsManager;
class ShareRequestFactory;
class SyncErrorStore;
class ThumbnailService;
class TransferManager;
class TrayNotificationPresenter;

class ClientServices : public QObject
{
    Q_OBJECT

public:
    // The share dialogs' requests (null: the real requests); tests hand in
    // their own, which must outlive this object.
    explicit ClientServices(ShareRequestFactory *shareRequests = nullptr);
    ~ClientServices() override;

    Configurator *configurator() const { return m_configurator.get(); }
    NetworkManager *networkManager() const { return m_networkManager.get(); }
    // Started and stopped by the controller.
    NetworkStatusDetector *networkStatus() const { return m_networkStatus.get(); }
    CustomizationService *customization() const { return m_customization.get(); }
    // The hooks of every exchange; the start adds the trust and the
    // servers' status to them.
    ExchangeHooks &exchangeHooks() { return m_exchangeHooks; }
    DaemonManager *daemonManager() const { return m_daemonManager.get(); }
    // Connected by the controller once the daemon started.
    DaemonService *daemonService() const { return m_daemonService.get(); }
    AccountManager *accountManager() const { return m_accountManager.get(); }
    SettingsManager *settingsManager() const { return m_settingsManager.get(); }
    AppletSignInSettings *signInSettings() const { return m_signInSettings.get(); }
    AppletPrompts *prompts() const { return m_prompts.get(); }
    CertsManager *certsManager() const { return m_certsManager.get(); }
    CertificateTrust *certificateTrust() const { return m_certificateTrust.get(); }
    // Joins the exchange hooks and starts in the daemon-ready start.
    ServerStatusService *serverStatus() const { return m_serverStatus.get(); }
    // Started by the controller once the daemon is ready.
    AvatarService *avatars() const { return m_avatars.get(); }
    AccountInfoService *accountInfo() const { return m_accountInfo.get(); }
    AutoLoginService *autoLogin() const { return m_autoLogin.get(); }
    SyncErrorStore *syncErrorStore() const { return m_syncErrors.get(); }
    FileCache *fileCache() const { return m_fileCache.get(); }
    TransferManager *transfers() const { return m_transfers.get(); }
    ThumbnailService *thumbnails() const { return m_thumbnails.get(); }
    RepoService *repoService() const { return m_repoService.get(); }
    DataManager *dataManager() const { return m_dataManager.get(); }
    AutoUpdateManager *autoUpdateManager() const { return m_autoUpdate.get(); }
    MainWindowBuilder *builder() const { return m_builder.get(); }
    FileBrowserManager *browserWindows() const { return m_browserWindows.get(); }
    // Opens the links of the URL scheme; clientMain hands it the link of
    // the command line that no running client took.
    OpenLocalHelper *openLocalHelper() const { return m_openLocalHelper.get(); }
    AppletActions *actions() const { return m_actions.get(); }
    MessagePoller *messagePoller() const { return m_messagePoller.get(); }
    LumivarTrayIcon *trayIcon() const { return m_trayIcon.get(); }
    LumivarAppletRpcServer *appletRpcServer() const { return m_appletRpcServer.get(); }
    LumivarExtensionHandler *extensionHandler() const { return m_extensionHandler.get(); }
    // The extension's library cache, which the controller closes at quit.
    ReposInfoCache *reposInfoCache() const { return m_reposInfoCache.get(); }

    // How files are handed to the desktop (null: the desktop's own); must
    // outlive this object. Tests set theirs before startDataManager.
    void setLocalFileOpener(LocalFileOpener *opener);
    LocalFileOpener *localFileOpener() const { return m_opener; }

    // The start steps of the file browser's services, which the controller
    // takes at their points of the start-up.
    // The data manager follows the current account; the browser windows
    // get their collaborators and follow the accounts; the repository
    // service's openings and its store of cached files go to a
    // FileBrowserAccess.
    void startDataManager();
    // The store of cached downloads; one that cannot be opened is a fatal
    // error of its own.
    void startFileCache();
    // The clean-up of cached files and the watcher of edited ones (at every
    // readiness of the daemon).
    void startCachedFileCleaner();
    // The thumbnail service's timer.
    void startThumbnailService();

private:
    std::unique_ptr<Configurator> m_configurator;
    std::unique_ptr<NetworkManager> m_networkManager;
    std::unique_ptr<NetworkStatusDetector> m_networkStatus;
    std::unique_ptr<CustomizationService> m_customization;
    ExchangeHooks m_exchangeHooks;
    std::unique_ptr<DaemonManager> m_daemonManager;
    // Destroyed before the manager, which then ends the daemon: a call
    // still with it returns and its thread ends.
    std::unique_ptr<DaemonService> m_daemonService;
    std::unique_ptr<AccountManager> m_accountManager;
    std::unique_ptr<SettingsManager> m_settingsManager;
    std::unique_ptr<AppletSignInSettings> m_signInSettings;
    std::unique_ptr<AppletPrompts> m_prompts;
    std::unique_ptr<CertsManager> m_certsManager;
    std::unique_ptr<CertificateTrust> m_certificateTrust;
    std::unique_ptr<ServerStatusService> m_serverStatus;
    std::unique_ptr<AvatarService> m_avatars;
    std::unique_ptr<AccountInfoService> m_accountInfo;
    std::unique_ptr<AutoLoginService> m_autoLogin;
    std::unique_ptr<SyncErrorStore> m_syncErrors;
    std::unique_ptr<FileCache> m_fileCache;
    std::unique_ptr<TransferManager> m_transfers;
    std::unique_ptr<ThumbnailService> m_thumbnails;
    std::unique_ptr<RepoService> m_repoService;
    std::unique_ptr<DataManager> m_dataManager;
    std::unique_ptr<AutoUpdateManager> m_autoUpdate;
    std::unique_ptr<LocalFileOpener> m_desktop;
    LocalFileOpener *m_opener;
    std::unique_ptr<MainWindowBuilder> m_builder;
    // The windows go before the builder (their dialogs) and the data
    // manager they use.
    std::unique_ptr<FileBrowserManager> m_browserWindows;
    std::unique_ptr<FileBrowserAccess> m_browserAccess;
    std::unique_ptr<OpenLocalHelper> m_openLocalHelper;
    std::unique_ptr<AppletActions> m_actions;
    std::unique_ptr<TrayNotificationPresenter> m_trayPresenter;
    std::unique_ptr<MessagePoller> m_messagePoller;
    std::unique_ptr<AppletTrayHost> m_trayHost;
    std::unique_ptr<LumivarTrayIcon> m_trayIcon;
    std::unique_ptr<LumivarAppletRpcServer> m_appletRpcServer;
    std::unique_ptr<ReposInfoCache> m_reposInfoCache;
    // Its threads end before the cache, the accounts and the service go.
    std::unique_ptr<LumivarExtensionHandler> m_extensionHandler;
    // Last: the hooks are taken back before any service in them goes, and
    // no exchange reaches one that is gone.
    ScopedRegistration<ExchangeHooks *> m_exchangeHooksRegistration;
};

#endif
