/*
 * Drives the client's start in stages, and its exit. start runs the local steps up to launching
 * the daemon: style sheets, folders, log, device id, stores, crash-report path, proxy file and
 * file cache. The daemon's daemonStarted signal leads to connectDaemon. Its connected signal
 * starts a 500 ms timer, then loadSettings, whose callback runs startServices for the remaining
 * services, the main window, the sign-in and the delayed checks. The flags m_exiting,
 * m_aboutToQuit and m_inStart are shared by every stage. startAfterConnect, startServices and the
 * timer-driven checks return at once when isExiting is true. exitWithError reads m_inStart to
 * choose between returning to main and ending the event loop.
 */
#include "lumivar-applet.h"

#include "account-info-service.h"
#include "account-manager.h"
#include "applet-actions.h"
#include "applet-log.h"
#include "applet-prompts.h"
#include "avatar-service.h"
#include "certs-manager.h"
#include "client-services.h"
#include "cloud-view.h"
#include "configurator.h"
#include "customization-service.h"
#include "daemon-manager.h"
#include "daemon-service.h"
#include "desktop-helpers.h"
#include "device-id.h"
#include "extension-actions.h"
#include "init-virtual-drive-dialog.h"
#include "lumivar-applet-rpc-server.h"
#include "lumivar-extension-handler.h"
#include "lumivar-tray-icon.h"
#include "main-window.h"
#include "message-boxes.h"
#include "message-poller.h"
#include "network-status-detector.h"
#include "preconfiguration.h"
#include "repo-owner.h"
#include "repo-service.h"
#include "repo-tree-view.h"
#include "repos-info-cache.h"
#include "repos-tab.h"
#include "server-status-service.h"
#include "settings-dialog.h"
#include "settings-manager.h"
#include "style-sheets.h"
#include "sync-error-store.h"

#include <QApplication>
#include <QDir>
#include <QProcess>

#include <cerrno>
#include <cstring>

namespace {

// One hour in milliseconds (3600 × 1000); initLog's timer calls logRotate at this period.
const int kLogRotateIntervalMs = 3600000;
// Delay after startServices before checkInitVDrive may offer the default library.
const int kInitVDriveDelayMs = 3000;
// Delay before the first updateReposPropertyForHttpSync, and between its retries while the
// daemon's listing fails.
const int kReposPropertyDelayMs = 1000;
const int kAfterConnectPauseMs = 500;

// $LUMIVAR_CLIENT_DEBUG lets debug messages into the log unless it is
// empty, "false" or "0".
bool debugLogWanted()
{
    // An unset variable reads as empty, so debug logging stays off unless the variable is set. The
    // comparison is exact bytes: "1", "yes" or "FALSE" all turn it on.
    const QByteArray value = qgetenv("LUMIVAR_CLIENT_DEBUG");
    return !value.isEmpty() && value != "false" && value != "0";
}

// The URL's host as the accounts compare hosts: fully decoded.
QString hostOf(const QUrl &url)
{
    // Both sides of the host comparison in updateReposPropertyForHttpSync go through this, so they
    // are compared in the same decoded form.
    return url.host(QUrl::FullyDecoded);
}

} // namespace

// Only wires signals; nothing starts here. The members are initialised in declaration order, so
// the application context is registered before the settings opener. Destruction runs in reverse,
// so the context registration is taken back last.
LumivarApplet::LumivarApplet(ClientServices &services)
    : m_services(services),
      m_contextRegistration(setApplicationContext, this),
      m_settingsOpenerRegistration(setAdvancedSettingsOpener,
                                   [this] { showSettingsDialog(SettingsDialog::AdvancedTab); }),
      m_styleSheetFolder(QCoreApplication::applicationDirPath())
{
    DaemonService *daemon = m_services.daemonService();
    connect(daemon, &DaemonService::connected, this, &LumivarApplet::onDaemonConnected);
    connect(daemon, &DaemonService::connectFailed, this, [this] {
        exitWithError(QCoreApplication::translate("LumivarRpcClient",
                                                  "internal error: failed to connect to daemon"));
    });
    LumivarTrayIcon *tray = m_services.trayIcon();
    // The request is dropped until startServices has made the main window, because m_mainWindow is
    // null before that.
    connect(tray, &LumivarTrayIcon::showMainWindowRequested, this, [this] {
        if (m_mainWindow)
            m_mainWindow->showWindow();
    });
    // -1 keeps whatever tab the dialog last had.
    connect(tray, &LumivarTrayIcon::showSettingsRequested, this,
            [this] { showSettingsDialog(-1); });
    connect(qApp, &QCoreApplication::aboutToQuit, this, &LumivarApplet::onAboutToQuit);
}

LumivarApplet::~LumivarApplet()
{
    // The extension's threads ask the daemon and its slots the controller:
    // they end before either goes.
    if (m_extensionStarted)
        m_services.extensionHandler()->stop();
    // data() is null once the parentless dialog has deleted itself, and deleting null does
    // nothing.
    delete m_initVDriveDialog.data();
    m_services.networkStatus()->stop();

    // Deleting the main window emits destroyed, which MainWindowBuilder uses to close its
    // dependent windows and free the sync-errors model.
    delete m_mainWindow.data();
    m_settingsDialog.reset();
}

QString LumivarApplet::dataDir()
{
    return m_services.configurator()->dataDir();
}

void LumivarApplet::start()
{
    // A fatal error ends the start at the step that raised it: main then
    // ends with status 1 instead of running the event loop.
    m_inStart = true;
    // stopped clears m_inStart on the way out. A later exitWithError, after start has returned,
    // then ends the event loop itself instead of relying on main.
    auto stopped = [this] {
        if (!isExiting())
            return false;
        m_inStart = false;
        return true;
    };
    Configurator *configurator = m_services.configurator();
    AccountManager *accounts = m_services.accountManager();
    // Style sheets come first, before anything can show a window or a warning box.
    loadStyleSheets();
    // Every later step needs the folders, so a failure here ends the start.
    if (!configurator->prepareFolders() || stopped())
        return;
    // initLog reports a log it cannot open through exitWithError, hence the check that follows.
    initLog();
    if (stopped())
        return;
    // The id is loaded and cached here. An empty id has already gone through exitWithError, which
    // the next check catches.
    qDebug("client id is %s", qUtf8Printable(getUniqueClientId()));
    if (stopped())
        return;

    accounts->start();
    m_services.repoService()->setClientFolders(
            {configurator->configDir(), configurator->dataDir()});
    m_services.certsManager()->start();
    // The trust hook is installed only after the certificate store has started.
    m_services.exchangeHooks().trust = m_services.certificateTrust();
    m_services.startDataManager();
    if (stopped())
        return;

    const QString crashReport = QDir(configurator->configDir())
                                        .filePath(QStringLiteral("logs/lumivar-crash-report.txt"));
    if (qEnvironmentVariableIsEmpty("CRASH_RPT_PATH")
        && !qputenv("CRASH_RPT_PATH", QDir::toNativeSeparators(crashReport).toUtf8()))
        qWarning("Failed to set CRASH_RPT_PATH env variable.\n");
    // Written before the daemon starts, for the current account's server URL.
    m_services.settingsManager()->writeSystemProxyInfo(
            accounts->currentAccount().serverUrl,
            QDir(configurator->dataDir()).filePath(QStringLiteral("system-proxy.txt")));

    m_services.startFileCache();
    if (stopped())
        return;

    DaemonManager *daemon = m_services.daemonManager();
    daemon->setFolders(configurator->configDir(), configurator->dataDir(),
                       configurator->worktreeDir());
    daemon->startLumivarDaemon();
    connect(daemon, &DaemonManager::daemonStarted, this, &LumivarApplet::onDaemonStarted);
    // Cleared here once every step has passed.
    m_inStart = false;
}

void LumivarApplet::onDaemonStarted()
{
    // The start-up bench measures from here to the filled tree.
    qInfo("daemon answered");
    // The outcome comes back through the connected or connectFailed signals wired in the
    // constructor.
    m_services.daemonService()->connectDaemon();
}

void LumivarApplet::onDaemonConnected()
{
    // The daemon is given a moment after the connection before the first
    // requests; the windows keep answering meanwhile.
    QTimer::singleShot(kAfterConnectPauseMs, this, &LumivarApplet::startAfterConnect);
}

void LumivarApplet::startAfterConnect()
{
    if (isExiting())
        return;
    // The settings arrive through the callback; startServices runs only from there.
    m_services.settingsManager()->loadSettings([this] { startServices(); });
}

void LumivarApplet::startServices()
{
    if (isExiting())
        return;
    SettingsManager *settings = m_services.settingsManager();
    m_services.networkStatus()->start();
    m_services.startCachedFileCleaner();
    m_services.avatars()->start();
    m_services.startThumbnailService();
    // The status service is installed as the exchange's hook before it starts.
    m_services.exchangeHooks().status = m_services.serverStatus();
    m_services.serverStatus()->start();
    m_services.customization()->start();
    m_services.accountInfo()->start();
    LumivarAppletRpcServer *instanceServer = m_services.appletRpcServer();
    AppletActions *actions = m_services.actions();
    // Connected before instanceServer->start, so requests arriving as soon as it runs reach the
    // actions. Using this as context ends the connections with the controller.
    connect(instanceServer, &LumivarAppletRpcServer::activateRequested, this,
            [actions] { actions->activateMainWindow(); });
    connect(instanceServer, &LumivarAppletRpcServer::openUrlRequested, this,
            [actions](const QUrl &url) { actions->openLumivarUrl(url); });
    instanceServer->start();
    // A fatal error raised by any service above ends this stage here.
    if (isExiting())
        return;

    m_services.accountManager()->updateAllServerInfo();

    m_mainWindow = m_services.builder()->createMainWindow(this);
    // From here on, boxes shown without a parent use the main window. The registration is undone
    // when the optional member is destroyed with the controller.
    m_boxParentRegistration.emplace(setMessageBoxMainWindow, m_mainWindow.data());

    signIn();
    if (isExiting())
        return;

    // Example: on the first run the window is shown even when hideMainWindowWhenStarted is true.
    // On later runs it is shown only when that setting is false.
    if (m_mainWindow
        && (m_services.configurator()->isFirstRun() || !settings->hideMainWindowWhenStarted()))
        m_mainWindow->showWindow();

    LumivarTrayIcon *tray = m_services.trayIcon();
    tray->start();
    tray->setState(LumivarTrayIcon::DaemonUp);
    // The sync-errors list reads the store; the poller writes to it as soon
    // as it runs, which is right after this.
    m_services.syncErrorStore()->start();
    m_services.messagePoller()->start();

    // The two checks below run later from timers, so each re-tests isExiting itself.
    QTimer::singleShot(kInitVDriveDelayMs, this, &LumivarApplet::checkInitVDrive);
    Configurator::registerUrlScheme();
    tellDaemonAboutDevice();
    QTimer::singleShot(kReposPropertyDelayMs, this, &LumivarApplet::updateReposPropertyForHttpSync);

    m_services.extensionHandler()->start();
    // Set only after start succeeded, so the destructor stops the extension only when it was
    // started.
    m_extensionStarted = true;
}

SettingsDialog *LumivarApplet::settingsDialog()
{
    // Made on first use: most runs never open it, and its tabs and icons
    // would otherwise be built at every start.
    if (!m_settingsDialog) {
        m_settingsDialog = std::make_unique<SettingsDialog>(m_services.settingsManager());
        // A restart request goes through restartApp, which ignores it after a fatal error or once
        // quitting has begun.
        connect(m_settingsDialog.get(), &SettingsDialog::restartRequested, this,
                &LumivarApplet::restartApp);
    }
    return m_settingsDialog.get();
}

void LumivarApplet::showSettingsDialog(int tab)
{
    SettingsDialog *dialog = settingsDialog();
    // Any negative tab keeps the current one.
    if (tab >= 0)
        dialog->setCurrentTab(tab);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void LumivarApplet::signIn()
{
    AccountManager *accounts = m_services.accountManager();
    SettingsManager *settings = m_services.settingsManager();
    // When this is not the first run and accounts exist, the first entry of accounts() is
    // validated and used. The sync tokens of manually logged-in accounts are cleared first.
    if (!m_services.configurator()->isFirstRun() && accounts->hasAccount()) {
        accounts->clearSyncTokensOfManualLoginAccounts();
        accounts->validateAndUseAccount(accounts->accounts().front());
        return;
    }
    const QString username = readPreconfiguredString(QStringLiteral("PreconfigureUsername"));
    const QString token = readPreconfiguredString(QStringLiteral("PreconfigureUserToken"));
    const QString server = readPreconfiguredString(QStringLiteral("PreconfigureServerAddr"));
    // The current computer name is the default, so with no preconfigured name the existing one is
    // written back unchanged.
    const QString name = readPreconfiguredString(QStringLiteral("PreconfigureComputerName"),
                                                 settings->getComputerName());
    if (!name.isEmpty())
        settings->setComputerName(name);
    // A preconfigured sign-in needs all three of username, token and server. With any of them
    // missing, the sign-in dialog runs unless HideConfigurationWizard is non-zero. A non-numeric
    // value reads as 0 and still shows the dialog.
    if (username.isEmpty() || token.isEmpty() || server.isEmpty()) {
        if (readPreconfiguredValue(QStringLiteral("HideConfigurationWizard"), 0).toInt() == 0) {
            qInfo("showing the sign-in dialog");
            m_services.prompts()->runSignInDialog();
        }
        return;
    }
    qInfo("signing in with the preconfigured account %s", qUtf8Printable(username));
    accounts->saveAccount(
            Account(QUrl(server, QUrl::TolerantMode), username, token, 0, false, true, QString()));
}

// Sends three independent daemon requests; none waits for another, and each writes only when
// needed.
void LumivarApplet::tellDaemonAboutDevice()
{
    DaemonService *daemon = m_services.daemonService();
    const QString clientName = QStringLiteral("client_name");
    daemon->getConfig(clientName, this, [this, daemon, clientName](const DaemonReply<QString> &r) {
        // client_name is written only when the read fails or is empty. An existing name is kept
        // even if the local setting differs.
        if (!r.succeeded() || r.value.isEmpty())
            daemon->setConfig(clientName, m_services.settingsManager()->getComputerName(), this,
                              {});
    });

    const QString clientId = QStringLiteral("client_id");
    const QString id = getUniqueClientId();
    daemon->getConfig(clientId, this, [this, daemon, clientId, id](const DaemonReply<QString> &r) {
        // client_id is rewritten whenever the daemon's value differs from the local device id.
        if (!r.succeeded() || r.value.isEmpty() || r.value != id)
            daemon->setConfig(clientId, id, this, {});
    });

    const QString blockSize = readPreconfiguredString(QStringLiteral("PreconfigureBlockSize"));
    // Sent only when preconfigured. Example: PreconfigureBlockSize "8" sends block_size 8.
    if (!blockSize.isEmpty())
        daemon->setConfigInt(QStringLiteral("block_size"), blockSize.toInt(), this,
                             [](const DaemonAnswer &answer) {
                                 if (!answer.succeeded())
                                     qDebug("setting sync block_size error");
                             });
}

void LumivarApplet::checkInitVDrive()
{
    AccountManager *accounts = m_services.accountManager();
    // The offer is made only on the first run, and only once an account exists after signIn.
    if (!m_services.configurator()->isFirstRun() || !accounts->hasAccount() || isExiting())
        return;
    // Modeless and without parent. Closed or sent to the background while
    // at work, it is only hidden: it follows the download on and comes back
    // when it ends. It goes once the user closes it at its end (or before
    // "Yes"), once it reaches its end closed, or with the controller.
    auto *dialog
            = new InitVirtualDriveDialog(accounts->currentAccount(), m_services.daemonService(),
                                         m_services.configurator()->worktreeDir());
    // When finished arrives while the dialog is still at work, it is only hidden. The ended
    // handler deletes it later, as long as it is still hidden then.
    connect(dialog, &QDialog::finished, dialog, [dialog] {
        if (!dialog->isAtWork())
            dialog->deleteLater();
    });
    connect(dialog, &InitVirtualDriveDialog::ended, dialog, [dialog] {
        if (!dialog->isVisible())
            dialog->deleteLater();
    });
    // The QPointer reads null after either deleteLater has run, which the destructor relies on.
    m_initVDriveDialog = dialog;
    // Left of the main window, centred on the first screen's height.
    const int x = m_mainWindow ? m_mainWindow->x() - dialog->width() - 30 : 0;
    // Example: screen centre y 540 and dialog rect centre y 200 give y 340.
    const int y = getScreenGeometry(0).center().y() - dialog->rect().center().y();
    dialog->move(qMax(0, x), y);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void LumivarApplet::updateReposPropertyForHttpSync()
{
    if (isExiting())
        return;
    DaemonService *daemon = m_services.daemonService();
    // The chain runs per library: list, then server-url, then relay-address, then a matching
    // account. A failure at any later step stops that library only; only a failed list is retried.
    daemon->listLocalRepos(this, [this, daemon](const DaemonReply<std::vector<LocalRepo>> &list) {
        if (!list.succeeded()) {
            QTimer::singleShot(kReposPropertyDelayMs, this,
                               &LumivarApplet::updateReposPropertyForHttpSync);
            return;
        }
        for (const LocalRepo &repo : list.value) {
            // Copied so each nested callback captures its own library id.
            const QString id = repo.id;
            daemon->getRepoProperty(
                    id, QStringLiteral("server-url"), this,
                    [this, daemon, id](const DaemonReply<QString> &serverUrl) {
                        // Libraries that already have a server-url are left alone; only an empty
                        // one is filled.
                        if (!serverUrl.succeeded() || !serverUrl.value.isEmpty())
                            return;
                        // The host the daemon recorded for the library's server.
                        daemon->getRepoProperty(
                                id, QStringLiteral("relay-address"), this,
                                [this, daemon, id](const DaemonReply<QString> &relay) {
                                    if (!relay.succeeded() || relay.value.isEmpty())
                                        return;
                                    // fromUserInput turns a bare host name into a URL, so host()
                                    // has a value to compare.
                                    const QString host = hostOf(QUrl::fromUserInput(relay.value));
                                    for (const Account &account :
                                         m_services.accountManager()->accounts()) {
                                        if (hostOf(account.serverUrl) != host)
                                            continue;
                                        daemon->setRepoProperty(
                                                id, QStringLiteral("server-url"),
                                                daemonServerRoot(account.serverUrl).toString(),
                                                this, {});
                                        // The first account with the same host wins; a host
                                        // matching no account leaves the library unchanged.
                                        break;
                                    }
                                });
                    });
        }
    });
}

void LumivarApplet::onAboutToQuit()
{
    // Set first, so pending timer stages, exitWithError and restartApp all do nothing from now on.
    m_aboutToQuit = true;
    // The extension's threads are joined when the controller goes; a
    // question of theirs waiting for the daemon (its first connection, or
    // a daemon that stopped answering) gives up now instead of holding the
    // exit.
    m_services.reposInfoCache()->close();
    // The application waits for Qt's global pool on its way out: the
    // watcher of cached copies ignores finished uploads from now on, and
    // the uploads' folder walks and the copies of dropped files on the
    // pool give up.
    m_services.autoUpdateManager()->systemShutDown();
    m_services.dataManager()->stopUploadWalks();
    m_services.trayIcon()->hide();
    if (m_mainWindow) {
        // Only when page 0 is the libraries tab are its file copies stopped; the window's settings
        // are written either way.
        if (auto *repos = qobject_cast<ReposTab *>(m_mainWindow->cloudView()->page(0)))
            repos->treeView()->stopFileCopies();
        m_mainWindow->writeSettings();
    }
}

void LumivarApplet::exitWithError(const QString &message)
{
    // Only the first call acts. After quitting has begun, or while Qt is closing down, even the
    // warning box is skipped.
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
    // Only a non-empty id is cached. After a failure, each later call retries loadDeviceId and
    // calls exitWithError again, which then returns at once.
    if (!m_clientId.isEmpty())
        return m_clientId;
    QString fatal;
    Configurator *configurator = m_services.configurator();
    m_clientId = loadDeviceId(configurator->dataDir(), configurator->configDir(), &fatal);
    if (m_clientId.isEmpty())
        exitWithError(fatal);
    return m_clientId;
}

void LumivarApplet::restartApp()
{
    if (m_exiting || m_aboutToQuit || QCoreApplication::closingDown())
        return;
    // Set before starting the new process, so the timer stages of this process stop.
    m_exiting = true;
    QStringList arguments = QCoreApplication::arguments().mid(1);
    // Example: launched as "client -D", the arguments stay ["-D"]; launched with none, they become
    // ["--delay"].
    if (!arguments.contains(QStringLiteral("--delay")) && !arguments.contains(QStringLiteral("-D")))
        arguments.append(QStringLiteral("--delay"));
    const QString program = QCoreApplication::applicationFilePath();
    if (m_programStarter)
        m_programStarter(program, arguments);
    else
        QProcess::startDetached(program, arguments);
    // Exits with status 0 once the new process has been asked to start.
    QCoreApplication::exit(0);
}

QVariant LumivarApplet::readPreconfiguredValue(const QString &name,
                                               const QVariant &defaultValue) const
{
    return ::readPreconfiguredValue(name, defaultValue);
}

QString LumivarApplet::readPreconfiguredString(const QString &name,
                                               const QString &defaultValue) const
{
    return ::readPreconfiguredString(name, defaultValue);
}

// The leading :: picks the free function of the same name, which fills m_styleSheet.
void LumivarApplet::loadStyleSheets()
{
    ::loadStyleSheets(m_styleSheetFolder, &m_styleSheet);
}

// Returns what appendStyleSheetFile reports; m_styleSheet is the accumulated text.
bool LumivarApplet::loadStyleSheetFile(const QString &path)
{
    return appendStyleSheetFile(path, &m_styleSheet);
}

void LumivarApplet::initLog()
{
    const QByteArray configDir = m_services.configurator()->configDir().toUtf8();
    // A negative return is fatal, and errno from the failed call supplies the message.
    if (appletLogInit(configDir.constData()) < 0) {
        exitWithError(
                tr("Failed to initialize log: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        return;
    }
    // Installed only after the log has opened, so earlier messages go to Qt's default handler.
    qInstallMessageHandler(debugLogWanted() ? qtMessageToGlibLogVerbose : qtMessageToGlibLog);
    // UniqueConnection keeps a second initLog from connecting logRotate twice; start restarts the
    // timer.
    connect(&m_logRotateTimer, &QTimer::timeout, this, &LumivarApplet::logRotate,
            Qt::UniqueConnection);
    m_logRotateTimer.start(kLogRotateIntervalMs);
}

void LumivarApplet::logRotate()
{
    // Rotates in the same config folder that initLog opened the log in.
    const QByteArray configDir = m_services.configurator()->configDir().toUtf8();
    appletLogRotate(configDir.constData());
}
