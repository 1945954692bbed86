/*
 * Builds and owns the client's controllers and starts them in stages, in order: folders, log,
 * device id, accounts, certificates and caches; then the sync daemon; then, once the daemon is
 * connected, the web services, main window, sign-in, tray and shell extension. Global services get
 * their pointers from here through setters, and the destructor clears them again before the owners
 * go. A fatal error sets m_exiting through exitWithError, and every stage checks isExiting()
 * before going on. A daemon restart swaps the RPC client, and the timed daemon access keeps
 * serving the account store and the library service across the swap.
 */
#include "lumivar-applet.h"

#include "account-info-service.h"
#include "account-manager.h"
#include "account-questions.h"
#include "applet-actions.h"
#include "applet-log.h"
#include "applet-main-window.h"
#include "applet-prompts.h"
#include "applet-services.h"
#include "applet-tray-host.h"
#include "avatar-service.h"
#include "certificate-trust.h"
#include "certs-manager.h"
#include "configurator.h"
#include "customization-service.h"
#include "daemon-access.h"
#include "daemon-manager.h"
#include "default-library-daemon.h"
#include "desktop-helpers.h"
#include "device-id.h"
#include "exchange-hooks.h"
#include "extension-actions.h"
#include "file-server-task.h"
#include "init-virtual-drive-dialog.h"
#include "lumivar-applet-rpc-server.h"
#include "lumivar-extension-handler.h"
#include "lumivar-rpc-client.h"
#include "lumivar-tray-icon.h"
#include "message-boxes.h"
#include "message-poller.h"
#include "network-manager.h"
#include "network-status-detector.h"
#include "preconfiguration.h"
#include "repo-service.h"
#include "rpc-daemon-access.h"
#include "server-status-service.h"
#include "settings-dialog.h"
#include "settings-manager.h"
#include "style-sheets.h"
#include "timed-daemon-access.h"
#include "tray-notification-presenter.h"

#include <QApplication>
#include <QDir>
#include <QProcess>

#include <cerrno>
#include <cstring>

namespace {

// One hour between log rotations.
const int kLogRotateIntervalMs = 3600000;
// Delays after the first connected start: 3 s before the virtual-drive dialog and 1 s before the
// library server-url pass. After the connection comes a 0.5 s pause.
const int kInitVDriveDelayMs = 3000;
const int kReposPropertyDelayMs = 1000;
const int kAfterConnectPauseMs = 500;

// $LUMIVAR_CLIENT_DEBUG lets debug messages into the log unless it is
// empty, "false" or "0".
bool debugLogWanted()
{
    const QByteArray value = qgetenv("LUMIVAR_CLIENT_DEBUG");
    // For example "1" or "yes" turn debug on, while an unset variable, "", "false" or "0" keep it
    // off.
    return !value.isEmpty() && value != "false" && value != "0";
}

// The URL's host as the accounts compare hosts: fully decoded.
QString hostOf(const QUrl &url)
{
    // Both sides are decoded the same way, so a repo's relay host and an account's server host
    // compare as equal text.
    return url.host(QUrl::FullyDecoded);
}

} // namespace

// The prompts and actions reach the main window only through lambdas, because the window is made
// later in startAfterConnect and stays null until then.
LumivarApplet::LumivarApplet(AppletServices *services)
    : m_configurator(std::make_unique<Configurator>()),
      m_accountManager(std::make_unique<AccountManager>()),
      m_daemonManager(std::make_unique<DaemonManager>()),
      m_rpcClient(std::make_unique<LumivarRpcClient>()),
      m_messagePoller(std::make_unique<MessagePoller>()),
      m_settingsManager(std::make_unique<SettingsManager>()),
      m_certsManager(std::make_unique<CertsManager>()),
      m_signInSettings(std::make_unique<AppletSignInSettings>(m_settingsManager.get())),
      m_prompts(std::make_unique<AppletPrompts>(m_signInSettings.get(),
                                                [this]() -> QWidget * { return m_mainWindow; })),
      m_actions(std::make_unique<AppletActions>(
              [this] {
                  if (m_mainWindow)
                      m_mainWindow->showWindow();
              },
              services)),
      m_styleSheetFolder(QCoreApplication::applicationDirPath())
{
    // The services are kept before setApplicationContext, so anything that reaches the controller
    // through that context finds them set.
    m_services.set(services);
    setApplicationContext(this);
    // Installs the prompts as the answerer of the account store's questions.
    answerAccountQuestions(m_accountManager.get(), m_prompts.get());
    RepoService *repos = RepoService::instance();
    repos->setShellActions(m_actions.get());
    connect(repos, &RepoService::warning, this,
            [this](const QString &text) { m_prompts->showWarningBox(text); });
    // Before the first web request: the proxy policy, the network failure
    // detector and the logo cache.
    m_exchangeHooks.policy = NetworkManager::instance();
    // The certificate trust and the server status hooks are still empty here; start and
    // startAfterConnect fill them in.
    m_exchangeHooks.failure = NetworkStatusDetector::instance();
    m_exchangeHooks.cache = CustomizationService::instance();
    setExchangeHooks(&m_exchangeHooks);
    // The file transfers' access manager is replaced with the web API's.
    connect(NetworkStatusDetector::instance(), &NetworkStatusDetector::accessManagersReset, this,
            &FileServerTask::resetNetworkAccessManager);
    // The same call is made again in registerRpcClient, because after a daemon restart m_rpcClient
    // is a new object.
    m_daemonManager->setMainRpcClient(m_rpcClient.get());
    setAdvancedSettingsOpener([this] { showSettingsDialog(SettingsDialog::AdvancedTab); });
    // The tray exists from here on but stays hidden until startAfterConnect calls its start.
    createTrayIcon();
    connect(qApp, &QCoreApplication::aboutToQuit, this, &LumivarApplet::onAboutToQuit);
}

LumivarApplet::~LumivarApplet()
{
    // The extension's threads ask the daemon and its slots the controller:
    // they end before either goes.
    if (m_extensionStarted) {
        // The extension is only stopped when startAfterConnect got as far as starting it.
        LumivarExtensionHandler *extension = LumivarExtensionHandler::instance();
        extension->stop();
        extension->setRpcClientProvider(nullptr);
        extension->setActions(nullptr);
    }
    // The virtual-drive dialog has no parent, so nothing else would delete it.
    delete m_initVDriveDialog.data();
    NetworkStatusDetector::instance()->stop();
    // The tray goes first; the poller's balloons and questions then go
    // nowhere until the poller itself goes.
    m_messagePoller->setPresenter(nullptr);
    delete m_trayIcon;
    m_trayIcon = nullptr;
    m_trayPresenter.reset();
    // Each global hand-out is cleared while its owner still exists, so no service is left holding
    // a pointer into a freed object.
    setExchangeHooks(nullptr);
    handOutDaemonAccess(nullptr);
    RepoService::instance()->setShellActions(nullptr);
    RepoService::instance()->setAccountStore(nullptr);
    setAccountManager(nullptr);
    setMessageBoxMainWindow(nullptr);
    setAdvancedSettingsOpener(nullptr);
    setApplicationContext(nullptr);

    // The certificate trust was built from the certs manager and the prompts, so it goes before
    // the manager.
    m_certificateTrust.reset();
    m_certsManager.reset();
    m_settingsDialog.reset();
    m_messagePoller.reset();
    // Both daemon accesses go before the RPC client they call through.
    m_daemonAccess.reset();
    m_timedDaemonAccess.reset();
    m_rpcClient.reset();
    m_accountManager.reset();
    m_daemonManager.reset();
    m_configurator.reset();
    // The main window and the settings dialog go before the settings manager they were built with.
    delete m_mainWindow.data();
    m_settingsManager.reset();
}

QString LumivarApplet::dataDir()
{
    return m_configurator->dataDir();
}

void LumivarApplet::start()
{
    // A fatal error ends the start at the step that raised it: main then
    // ends with status 1 instead of running the event loop.
    m_inStart = true;
    // Once a step has called exitWithError, this clears m_inStart and reports true, so that start
    // returns at that step.
    auto stopped = [this] {
        if (!isExiting())
            return false;
        m_inStart = false;
        return true;
    };
    loadStyleSheets();
    if (!m_configurator->prepareFolders() || stopped())
        return;
    initLog();
    if (stopped())
        return;
    // Building the id can itself fail fatally, which is why this log line is followed by a check.
    qDebug("client id is %s", qUtf8Printable(getUniqueClientId()));
    if (stopped())
        return;

    // The account store must have started before it is handed to the message boxes and the library
    // service.
    m_accountManager->start();
    setAccountManager(m_accountManager.get());
    RepoService::instance()->setAccountStore(m_accountManager.get());
    RepoService::instance()->setClientFolders(
            {m_configurator->configDir(), m_configurator->dataDir()});
    m_certsManager->start();
    // Trust decisions ask the user through the prompts, and the result goes into the exchange
    // hooks for later web requests.
    m_certificateTrust = std::make_unique<CertificateTrust>(m_certsManager.get(), m_prompts.get());
    m_exchangeHooks.trust = m_certificateTrust.get();
    m_services->startDataManager();
    if (stopped())
        return;

    const QString crashReport = QDir(m_configurator->configDir())
                                        .filePath(QStringLiteral("logs/lumivar-crash-report.txt"));
    // A path already set in the environment is kept. Only an unset or empty variable gets the
    // default under the config folder's logs.
    if (qEnvironmentVariableIsEmpty("CRASH_RPT_PATH")
        && !qputenv("CRASH_RPT_PATH", QDir::toNativeSeparators(crashReport).toUtf8()))
        qWarning("Failed to set CRASH_RPT_PATH env variable.\n");
    // Records the system proxy for the current account's server into the data folder.
    m_settingsManager->writeSystemProxyInfo(
            m_accountManager->currentAccount().serverUrl,
            QDir(m_configurator->dataDir()).filePath(QStringLiteral("system-proxy.txt")));

    m_services->startFileCache();
    if (stopped())
        return;

    // The daemon gets the three folders before it starts. Its start and restart are reported later
    // through the signals connected below.
    m_daemonManager->setFolders(m_configurator->configDir(), m_configurator->dataDir(),
                                m_configurator->worktreeDir());
    m_daemonManager->startLumivarDaemon();
    connect(m_daemonManager.get(), &DaemonManager::daemonStarted, this,
            &LumivarApplet::onDaemonStarted);
    connect(m_daemonManager.get(), &DaemonManager::daemonRestarted, this,
            &LumivarApplet::onDaemonRestarted);
    // Only a start that runs to its end clears m_inStart here; an early stop clears it in the
    // lambda.
    m_inStart = false;
}

DaemonAccess *LumivarApplet::timedDaemonAccess() const
{
    return m_timedDaemonAccess.get();
}

void LumivarApplet::handOutDaemonAccess(DaemonAccess *daemon)
{
    // Both consumers always receive the same access, or both receive null.
    m_accountManager->setDaemonAccess(daemon);
    RepoService::instance()->setDaemonAccess(daemon);
}

void LumivarApplet::registerRpcClient()
{
    m_daemonManager->setMainRpcClient(m_rpcClient.get());
    m_settingsManager->setRpcClient(m_rpcClient.get());
    // The plain RPC access is rebuilt for the current client on every registration.
    m_daemonAccess = std::make_unique<RpcDaemonAccess>(m_rpcClient.get());
    // A stopped or hung daemon must not hold the windows: the calls of the
    // account store and the library service have a time limit.
    if (m_timedDaemonAccess)
        m_timedDaemonAccess->resetConnection();
    else
        m_timedDaemonAccess = std::make_unique<TimedDaemonAccess>();
    handOutDaemonAccess(m_timedDaemonAccess.get());
}

void LumivarApplet::onDaemonStarted()
{
    // If the connection fails, nothing further starts here.
    if (!m_rpcClient->connectDaemon(true))
        return;
    registerRpcClient();
    // The daemon is given a moment after the connection before the first
    // requests; the windows keep answering meanwhile.
    QTimer::singleShot(kAfterConnectPauseMs, this, &LumivarApplet::startAfterConnect);
}

void LumivarApplet::startAfterConnect()
{
    // The quit may have come during the pause.
    if (isExiting())
        return;
    m_settingsManager->loadSettings();

    // Network-dependent services start only now, when settings are loaded and the daemon can
    // answer.
    NetworkStatusDetector::instance()->start();
    m_services->startCachedFileCleaner();
    AvatarService::instance()->start();
    m_services->startThumbnailService();
    // The status hook is set before the status service starts, so that its first reports reach the
    // exchange hooks.
    m_exchangeHooks.status = ServerStatusService::instance();
    ServerStatusService::instance()->start();
    CustomizationService::instance()->start();
    AccountInfoService::instance()->start();
    LumivarAppletRpcServer *instanceServer = LumivarAppletRpcServer::instance();
    // Requests arriving at the single-instance server are passed on to the actions.
    connect(instanceServer, &LumivarAppletRpcServer::activateRequested, this,
            [this] { m_actions->activateMainWindow(); });
    connect(instanceServer, &LumivarAppletRpcServer::openUrlRequested, this,
            [this](const QUrl &url) { m_actions->openLumivarUrl(url); });
    instanceServer->start();
    if (isExiting())
        return;

    // Server info is refreshed before the main window exists and before sign-in.
    m_accountManager->updateAllServerInfo();

    m_mainWindow = m_services->createMainWindow(this);
    setMessageBoxMainWindow(m_mainWindow);

    // Sign-in may run a dialog or end in a fatal error, so the exit check follows it.
    signIn();
    if (isExiting())
        return;

    // The window shows on the first run, or when the setting to start hidden is off.
    if (m_mainWindow
        && (m_configurator->isFirstRun() || !m_settingsManager->hideMainWindowWhenStarted()))
        m_mainWindow->showWindow();

    m_trayIcon->start();
    m_trayIcon->setState(LumivarTrayIcon::DaemonUp);
    m_messagePoller->start(m_daemonManager.get());

    // These steps are deferred by timers, so the event loop can show the windows first.
    QTimer::singleShot(kInitVDriveDelayMs, this, &LumivarApplet::checkInitVDrive);
    Configurator::registerUrlScheme();
    tellDaemonAboutDevice();
    QTimer::singleShot(kReposPropertyDelayMs, this, &LumivarApplet::updateReposPropertyForHttpSync);

    LumivarExtensionHandler *extension = LumivarExtensionHandler::instance();
    // The provider asks for the client at each call instead of holding one pointer, because
    // onDaemonRestarted replaces m_rpcClient.
    extension->setRpcClientProvider([this] { return rpcClient(); });
    extension->setActions(m_actions.get());
    extension->followDaemonRestarts(m_daemonManager.get());
    extension->start();
    // This tells the destructor that the extension must be stopped and cleared.
    m_extensionStarted = true;
}

void LumivarApplet::createTrayIcon()
{
    // The tray works only through the host and its signals, and each signal is routed here to the
    // controller or the settings.
    m_trayHost = std::make_unique<AppletTrayHost>(this);
    m_trayIcon = new LumivarTrayIcon(m_trayHost.get(), this);
    m_trayPresenter = std::make_unique<TrayNotificationPresenter>();
    // The poller's messages reach the tray in two ways: through the presenter, and through
    // trayMessageReady into the tray's balloon queue.
    m_messagePoller->setPresenter(m_trayPresenter.get());
    connect(m_messagePoller.get(), &MessagePoller::trayMessageReady, m_trayIcon,
            qOverload<const TrayMessage &>(&LumivarTrayIcon::showMessage));
    connect(m_trayIcon, &LumivarTrayIcon::showMainWindowRequested, this, [this] {
        if (m_mainWindow)
            m_mainWindow->showWindow();
    });
    connect(m_trayIcon, &LumivarTrayIcon::showSettingsRequested, this,
            [this] { showSettingsDialog(-1); });
    // Auto sync is kept in step both ways: the tray asks the settings to change it, and the
    // settings report the new value back to the tray's icon.
    connect(m_trayIcon, &LumivarTrayIcon::autoSyncChangeRequested, m_settingsManager.get(),
            &SettingsManager::setAutoSync);
    connect(m_settingsManager.get(), &SettingsManager::autoSyncChanged, m_trayIcon,
            &LumivarTrayIcon::onAutoSyncChanged);
    // The sync-errors list comes with the main window (AppletServices'
    // createMainWindow connects its requests and its news).
}

SettingsDialog *LumivarApplet::settingsDialog()
{
    // Made on first use: most runs never open it, and its tabs and icons
    // would otherwise be built at every start.
    if (!m_settingsDialog) {
        m_settingsDialog = std::make_unique<SettingsDialog>(m_settingsManager.get());
        // A restart asked for from the settings relaunches the program.
        connect(m_settingsDialog.get(), &SettingsDialog::restartRequested, this,
                &LumivarApplet::restartApp);
    }
    return m_settingsDialog.get();
}

void LumivarApplet::showSettingsDialog(int tab)
{
    SettingsDialog *dialog = settingsDialog();
    // A negative tab, such as the tray's -1, leaves the tab that was last open.
    if (tab >= 0)
        dialog->setCurrentTab(tab);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void LumivarApplet::signIn()
{
    // On a later run with saved accounts, the first listed account is checked and used, after the
    // sync tokens of manual-login accounts are cleared.
    if (!m_configurator->isFirstRun() && m_accountManager->hasAccount()) {
        m_accountManager->clearSyncTokensOfManualLoginAccounts();
        m_accountManager->validateAndUseAccount(m_accountManager->accounts().front());
        return;
    }
    const QString username = readPreconfiguredString(QStringLiteral("PreconfigureUsername"));
    const QString token = readPreconfiguredString(QStringLiteral("PreconfigureUserToken"));
    const QString server = readPreconfiguredString(QStringLiteral("PreconfigureServerAddr"));
    // The current computer name is the default, so a missing preconfigured name keeps it.
    const QString name = readPreconfiguredString(QStringLiteral("PreconfigureComputerName"),
                                                 m_settingsManager->getComputerName());
    if (!name.isEmpty())
        m_settingsManager->setComputerName(name);
    // Automatic sign-in needs all three of user, token and server. When any one is missing, the
    // sign-in dialog runs unless HideConfigurationWizard is set non-zero.
    if (username.isEmpty() || token.isEmpty() || server.isEmpty()) {
        if (readPreconfiguredValue(QStringLiteral("HideConfigurationWizard"), 0).toInt() == 0) {
            qInfo("showing the sign-in dialog");
            m_prompts->runSignInDialog();
        }
        return;
    }
    qInfo("signing in with the preconfigured account %s", qUtf8Printable(username));
    // TolerantMode accepts a server address that is not strictly formed.
    m_accountManager->saveAccount(
            Account(QUrl(server, QUrl::TolerantMode), username, token, 0, false, true, QString()));
}

void LumivarApplet::tellDaemonAboutDevice()
{
    QString value;
    // The daemon's name is written only when it cannot be read or is empty, so a name already
    // stored there is kept.
    if (m_rpcClient->getConfig(QStringLiteral("client_name"), &value) < 0 || value.isEmpty())
        m_rpcClient->setConfig(QStringLiteral("client_name"), m_settingsManager->getComputerName());

    const QString id = getUniqueClientId();
    value.clear();
    // The id is written again whenever the daemon's copy is unreadable, empty or different from
    // this device's id.
    if (m_rpcClient->getConfig(QStringLiteral("client_id"), &value) < 0 || value.isEmpty()
        || value != id)
        m_rpcClient->setConfig(QStringLiteral("client_id"), id);

    const QString blockSize = readPreconfiguredString(QStringLiteral("PreconfigureBlockSize"));
    // A block size that is not a number converts to 0 and is still sent.
    if (!blockSize.isEmpty()
        && m_rpcClient->setConfigInt(QStringLiteral("block_size"), blockSize.toInt()) < 0)
        qDebug("setting sync block_size error");
}

void LumivarApplet::onDaemonRestarted()
{
    qDebug("reviving rpc client when daemon is restarted");
    // The old access is withdrawn from its users before the old client is destroyed.
    handOutDaemonAccess(nullptr);
    m_daemonAccess.reset();
    // Assigning the new client deletes the old one.
    m_rpcClient = std::make_unique<LumivarRpcClient>();
    // The daemon has just answered the manager's probe: quick attempts
    // only, never seconds of waiting on the GUI thread.
    m_rpcClient->setConnectWait([](int) {});
    m_rpcClient->tryConnectDaemon();
    registerRpcClient();
}

void LumivarApplet::checkInitVDrive()
{
    // The dialog appears only on a first run with an account, and not while the program is
    // exiting.
    if (!m_configurator->isFirstRun() || !m_accountManager->hasAccount() || isExiting())
        return;
    // Modeless and without parent; "Run in Background" only hides it, so
    // it lives until it is closed (or the controller goes).
    auto *daemon = new RpcDefaultLibraryDaemon;
    auto *dialog = new InitVirtualDriveDialog(m_accountManager->currentAccount(), daemon,
                                              m_configurator->worktreeDir());
    // The daemon helper is parented to the dialog, so it is deleted together with the dialog.
    daemon->setParent(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_initVDriveDialog = dialog;
    // Left of the main window, centred on the first screen's height.
    const int x = m_mainWindow ? m_mainWindow->x() - dialog->width() - 30 : 0;
    // For example, a screen centre at y 540 and a dialog whose centre is at 200 give y 340.
    const int y = getScreenGeometry(0).center().y() - dialog->rect().center().y();
    dialog->move(qMax(0, x), y);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void LumivarApplet::updateReposPropertyForHttpSync()
{
    std::vector<LocalRepo> repos;
    // The call retries every second until the daemon can list its libraries.
    if (m_rpcClient->listLocalRepos(&repos) < 0) {
        QTimer::singleShot(kReposPropertyDelayMs, this,
                           &LumivarApplet::updateReposPropertyForHttpSync);
        return;
    }
    for (const LocalRepo &repo : repos) {
        QString serverUrl;
        // Libraries that already have a server-url, or whose property cannot be read, are skipped.
        if (m_rpcClient->getRepoProperty(repo.id, QStringLiteral("server-url"), &serverUrl) < 0
            || !serverUrl.isEmpty())
            continue;
        // The host the daemon recorded for the library's server.
        QString relayAddress;
        if (m_rpcClient->getRepoProperty(repo.id, QStringLiteral("relay-address"), &relayAddress)
                    < 0
            || relayAddress.isEmpty())
            continue;
        // fromUserInput also accepts a bare host without a scheme.
        const QString host = hostOf(QUrl::fromUserInput(relayAddress));
        for (const Account &account : m_accountManager->accounts()) {
            // The first account on the same host wins. Its URL, with the path reset to "/",
            // becomes the library's server-url.
            if (hostOf(account.serverUrl) != host)
                continue;
            QUrl url = account.serverUrl;
            url.setPath(QStringLiteral("/"));
            m_rpcClient->setRepoProperty(repo.id, QStringLiteral("server-url"), url.toString());
            break;
        }
    }
}

void LumivarApplet::onAboutToQuit()
{
    // From here on, exitWithError and restartApp do nothing.
    m_aboutToQuit = true;
    if (m_trayIcon)
        m_trayIcon->hide();
    // The main window's settings are saved while it still exists.
    if (m_mainWindow)
        m_mainWindow->writeSettings();
}

void LumivarApplet::exitWithError(const QString &message)
{
    // Only the first fatal error is shown, and none is shown during a quit.
    if (m_exiting || m_aboutToQuit || QCoreApplication::closingDown())
        return;
    m_exiting = true;
    showWarningBox(message);
    // During start the caller returns to main, which ends with status 1;
    // later the event loop ends with it.
    if (!m_inStart)
        QCoreApplication::exit(1);
}

QString LumivarApplet::getUniqueClientId()
{
    // The id is loaded once and then served from m_clientId. An empty result carries the reason in
    // fatal.
    if (!m_clientId.isEmpty())
        return m_clientId;
    QString fatal;
    m_clientId = loadDeviceId(m_configurator->dataDir(), m_configurator->configDir(), &fatal);
    if (m_clientId.isEmpty())
        exitWithError(fatal);
    return m_clientId;
}

void LumivarApplet::restartApp()
{
    if (m_exiting || m_aboutToQuit || QCoreApplication::closingDown())
        return;
    m_exiting = true;
    QStringList arguments = QCoreApplication::arguments().mid(1);
    // For example, arguments of "-D" stay as they are, while no arguments become "--delay".
    if (!arguments.contains(QStringLiteral("--delay")) && !arguments.contains(QStringLiteral("-D")))
        arguments.append(QStringLiteral("--delay"));
    const QString program = QCoreApplication::applicationFilePath();
    // An injected starter takes the place of starting the detached process.
    if (m_programStarter)
        m_programStarter(program, arguments);
    else
        QProcess::startDetached(program, arguments);
    QCoreApplication::exit(0);
}

QVariant LumivarApplet::readPreconfiguredValue(const QString &name,
                                               const QVariant &defaultValue) const
{
    // The global scope operator calls the free functions of the same name.
    return ::readPreconfiguredValue(name, defaultValue);
}

QString LumivarApplet::readPreconfiguredString(const QString &name,
                                               const QString &defaultValue) const
{
    return ::readPreconfiguredString(name, defaultValue);
}

void LumivarApplet::loadStyleSheets()
{
    ::loadStyleSheets(m_styleSheetFolder, &m_styleSheet);
}

bool LumivarApplet::loadStyleSheetFile(const QString &path)
{
    return appendStyleSheetFile(path, &m_styleSheet);
}

void LumivarApplet::initLog()
{
    const QByteArray configDir = m_configurator->configDir().toUtf8();
    // On failure, the reason comes from errno as set by the failed call.
    if (appletLogInit(configDir.constData()) < 0) {
        exitWithError(
                tr("Failed to initialize log: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        return;
    }
    // With debug wanted, the verbose handler is installed, which also passes debug messages into
    // the log.
    qInstallMessageHandler(debugLogWanted() ? qtMessageToGlibLogVerbose : qtMessageToGlibLog);
    // UniqueConnection keeps a repeated initLog from connecting the rotation twice.
    connect(&m_logRotateTimer, &QTimer::timeout, this, &LumivarApplet::logRotate,
            Qt::UniqueConnection);
    m_logRotateTimer.start(kLogRotateIntervalMs);
}

void LumivarApplet::logRotate()
{
    const QByteArray configDir = m_configurator->configDir().toUtf8();
    appletLogRotate(configDir.constData());
}
