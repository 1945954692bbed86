/*
 * Builds and wires up the client's long-lived services. The constructor's initializer list creates
 * them in member declaration order, and many receive pointers to members made earlier, so
 * reordering the members in the header would hand out pointers to objects not yet built. The
 * constructor body then connects signals between services. The exchange hooks are filled and
 * registered by the last member, so they are unregistered first at destruction. The start methods
 * are called by the controller at its own points; startDataManager builds the FileBrowserAccess
 * and routes the repository service's open requests to it.
 */
#include "client-services.h"

#include "account-info-service.h"
#include "account-manager.h"
#include "account-questions.h"
#include "applet-actions.h"
#include "applet-prompts.h"
#include "applet-tray-host.h"
#include "auto-login-service.h"
#include "auto-update-manager.h"
#include "avatar-service.h"
#include "certificate-trust.h"
#include "certs-manager.h"
#include "configurator.h"
#include "customization-service.h"
#include "daemon-manager.h"
#include "daemon-service.h"
#include "data-manager.h"
#include "file-browser-access.h"
#include "file-browser-manager.h"
#include "file-cache.h"
#include "file-server-task.h"
#include "local-file-opener.h"
#include "lumivar-applet-rpc-server.h"
#include "lumivar-extension-handler.h"
#include "lumivar-tray-icon.h"
#include "main-window-builder.h"
#include "message-boxes.h"
#include "message-poller.h"
#include "network-manager.h"
#include "network-status-detector.h"
#include "open-local-helper.h"
#include "remove-dir.h"
#include "repo-service.h"
#include "repos-info-cache.h"
#include "server-status-service.h"
#include "settings-manager.h"
#include "sync-error-store.h"
#include "thumbnail-service.h"
#include "transfer-manager.h"
#include "tray-notification-presenter.h"

namespace {

// The hooks there are before the first web request: the proxy policy, the
// network failure detector and the logo cache.
ExchangeHooks *withNetworkHooks(ExchangeHooks *hooks, NetworkPolicyHook *policy,
                                NetworkFailureHook *failure, ReplyCacheHook *cache)
{
    hooks->policy = policy;
    hooks->failure = failure;
    hooks->cache = cache;
    // Returning the same pointer lets this call sit inside m_exchangeHooksRegistration's
    // initializer. The fields are therefore set before the registration receives the pointer.
    return hooks;
}

} // namespace

// The lambda given to AppletPrompts reads m_builder, which is initialized much later in this list.
// It must not be called before m_builder is set. m_opener starts as the desktop opener owned by
// m_desktop.
ClientServices::ClientServices(ShareRequestFactory *shareRequests)
    : m_configurator(std::make_unique<Configurator>()),
      m_networkManager(std::make_unique<NetworkManager>()),
      m_networkStatus(std::make_unique<NetworkStatusDetector>()),
      m_customization(std::make_unique<CustomizationService>()),
      m_daemonManager(std::make_unique<DaemonManager>()),
      m_daemonService(std::make_unique<DaemonService>(m_daemonManager.get())),
      m_accountManager(std::make_unique<AccountManager>(m_daemonService->libraries())),
      m_settingsManager(std::make_unique<SettingsManager>(
              m_daemonService.get(), m_networkManager.get(), m_accountManager.get())),
      m_signInSettings(std::make_unique<AppletSignInSettings>(m_settingsManager.get())),
      m_prompts(std::make_unique<AppletPrompts>(
              m_signInSettings.get(), m_accountManager.get(),
              [this]() -> QWidget * { return m_builder->mainWindow(); })),
      m_certsManager(std::make_unique<CertsManager>()),
      m_certificateTrust(std::make_unique<CertificateTrust>(m_certsManager.get(), m_prompts.get())),
      m_serverStatus(std::make_unique<ServerStatusService>(m_accountManager.get())),
      m_avatars(std::make_unique<AvatarService>(m_accountManager.get())),
      m_accountInfo(std::make_unique<AccountInfoService>(m_accountManager.get())),
      m_autoLogin(std::make_unique<AutoLoginService>(m_accountManager.get())),
      m_syncErrors(std::make_unique<SyncErrorStore>(m_accountManager.get())),
      m_fileCache(std::make_unique<FileCache>()),
      m_transfers(std::make_unique<TransferManager>()),
      m_thumbnails(std::make_unique<ThumbnailService>()),
      m_repoService(std::make_unique<RepoService>(
              m_accountManager.get(), m_daemonService->libraries(),
              [](const QString &path) { return removeDirRecursively(path); })),
      m_dataManager(std::make_unique<DataManager>(m_transfers.get(), m_fileCache.get(),
                                                  m_daemonService.get())),
      m_autoUpdate(std::make_unique<AutoUpdateManager>(
              m_fileCache.get(), m_transfers.get(), m_dataManager.get(), m_accountManager.get())),
      m_desktop(std::make_unique<LocalFileOpener>()),
      m_opener(m_desktop.get()),
      m_builder(std::make_unique<MainWindowBuilder>(this, shareRequests)),
      m_browserWindows(std::make_unique<FileBrowserManager>()),
      m_openLocalHelper(std::make_unique<OpenLocalHelper>(m_repoService.get())),
      m_actions(std::make_unique<AppletActions>(m_builder.get(), m_openLocalHelper.get())),
      m_trayPresenter(std::make_unique<TrayNotificationPresenter>()),
      m_messagePoller(std::make_unique<MessagePoller>(m_daemonService.get(), m_syncErrors.get(),
                                                      m_trayPresenter.get())),
      m_trayHost(std::make_unique<AppletTrayHost>(m_settingsManager.get(), m_configurator.get(),
                                                  m_serverStatus.get())),
      m_trayIcon(std::make_unique<LumivarTrayIcon>(m_trayHost.get(), m_daemonService.get())),
      m_appletRpcServer(std::make_unique<LumivarAppletRpcServer>()),
      m_reposInfoCache(std::make_unique<ReposInfoCache>(m_accountManager.get())),
      m_extensionHandler(std::make_unique<LumivarExtensionHandler>(
              m_reposInfoCache.get(), m_daemonService.get(), m_accountManager.get(),
              m_repoService.get(), m_actions.get(), m_autoLogin.get())),
      m_exchangeHooksRegistration(setExchangeHooks,
                                  withNetworkHooks(&m_exchangeHooks, m_networkManager.get(),
                                                   m_networkStatus.get(), m_customization.get()))
{
    // The file transfers' access manager is replaced with the web API's,
    // then the servers that did not answer are asked again.
    connect(m_networkStatus.get(), &NetworkStatusDetector::accessManagersReset, this,
            &FileServerTask::resetNetworkAccessManager);
    // Both slots hang off the same signal and are called in connection order. The transfers'
    // access manager is therefore replaced before the unconnected servers are asked again.
    connect(m_networkStatus.get(), &NetworkStatusDetector::accessManagersReset,
            m_serverStatus.get(), &ServerStatusService::refreshUnconnected);

    // The manager allows more restarts once the main connection was up.
    connect(m_daemonService.get(), &DaemonService::connected, m_daemonManager.get(),
            &DaemonManager::onMainClientConnected);

    answerAccountQuestions(m_accountManager.get(), m_prompts.get());
    RepoService *repos = m_repoService.get();
    // Repository warnings go through the prompts object at call time. The data manager's warnings
    // below call the free function directly and are queued.
    connect(repos, &RepoService::warning, this,
            [this](const QString &text) { m_prompts->showWarningBox(text); });
    // A link of the URL scheme that came before the first library list.
    connect(repos, &RepoService::refreshSuccess, m_openLocalHelper.get(),
            &OpenLocalHelper::openPendingUrl);

    // Queued: the box's event loop never runs inside the caller's action.
    connect(
            m_dataManager.get(), &DataManager::warning, this,
            [](const QString &text) { showWarningBox(text); }, Qt::QueuedConnection);

    m_extensionHandler->followDaemonRestarts(m_daemonManager.get());
    // qOverload selects the TrayMessage overload of showMessage, because the name alone is
    // ambiguous.
    connect(m_messagePoller.get(), &MessagePoller::trayMessageReady, m_trayIcon.get(),
            qOverload<const TrayMessage &>(&LumivarTrayIcon::showMessage));
    // The two connections form a round trip: the tray's request changes the stored setting, and
    // the settings manager's change signal updates the tray. The tray therefore shows the stored
    // value, not just the click.
    connect(m_trayIcon.get(), &LumivarTrayIcon::autoSyncChangeRequested, m_settingsManager.get(),
            &SettingsManager::setAutoSync);
    connect(m_settingsManager.get(), &SettingsManager::autoSyncChanged, m_trayIcon.get(),
            &LumivarTrayIcon::onAutoSyncChanged);
    // The sync-errors list comes with the main window (the builder connects
    // its requests and its news).
}

// Defined here, where every member type is complete, so that each unique_ptr can delete its
// object. Members go in reverse order: the hook registration first, then the extension handler,
// and so on back to the configurator.
ClientServices::~ClientServices() = default;

void ClientServices::setLocalFileOpener(LocalFileOpener *opener)
{
    // Null restores the desktop opener. startDataManager copies m_opener into the
    // FileBrowserAccess collaborators, so a change made after that call does not reach the access
    // built there.
    m_opener = opener ? opener : m_desktop.get();
}

// The repository service is given to the data manager before its start, and the collaborators to
// the browser windows before followAccounts. The access is built after both, and only then are the
// repository service's signals connected to it.
void ClientServices::startDataManager()
{
    m_dataManager->setRepoService(m_repoService.get());
    m_dataManager->start(m_accountManager.get());
    m_browserWindows->setCollaborators(m_builder->browserCollaborators());
    m_browserWindows->followAccounts(m_accountManager.get());
    ServerFileCollaborators with;
    with.dataManager = m_dataManager.get();
    with.transfers = m_transfers.get();
    // Whichever opener setLocalFileOpener chose; the desktop's by default.
    with.opener = m_opener;
    m_browserAccess
            = std::make_unique<FileBrowserAccess>(m_browserWindows.get(), with, m_fileCache.get());
    // The lambdas below capture this raw pointer; m_browserAccess owns the object.
    FileBrowserAccess *access = m_browserAccess.get();
    RepoService *repos = m_repoService.get();
    repos->setCloudBrowserAccess(access);
    connect(repos, &RepoService::openLocalPathRequested, this,
            [access](const QString &path) { access->openLocalFile(path); });
    connect(repos, &RepoService::openCloudFileRequested, this,
            [access](const Account &account, const ServerRepo &repo, const QString &path,
                     QObject *parent) {
                // qobject_cast returns null when the requester's parent is not a widget, so null
                // is passed on in that case.
                access->openCloudFile(account, repo, path, qobject_cast<QWidget *>(parent));
            });
    connect(repos, &RepoService::openFileBrowserRequested, this,
            [access](const Account &account, const ServerRepo &repo, const QString &folder) {
                access->openFileBrowser(account, repo, folder);
            });
}

void ClientServices::startFileCache()
{
    // Opens the store of cached downloads; per the header, a failure here is a fatal error of its
    // own.
    m_fileCache->start();
}

void ClientServices::startCachedFileCleaner()
{
    // Starts m_autoUpdate, which was built over the file cache, the transfers, the data manager
    // and the account store.
    m_autoUpdate->start();
}

void ClientServices::startThumbnailService()
{
    // Starts the thumbnail service, which was built without dependencies on the other services.
    m_thumbnails->start();
}
