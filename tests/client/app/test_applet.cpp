// The application controller over the client's services in the test
// process: a bad device-id file is fatal with one box and nothing starts;
// the style sheets come from the program's folder or the resources, never
// the current folder; and with the real daemon and the test server, a
// first start with a preconfigured account starts the daemon, signs in
// without a dialog, serves the single-instance pipe and the extension's
// pipe, starts the tray and the notification poller, tells the daemon the
// device's id and name and offers the default library, which, closed
// during its download, comes back at the download's end (done or failed)
// and goes once dismissed there; one without an account shows the sign-in
// dialog. The settings dialog is made only when the tray or a question's
// "Settings" first opens it. A restart (asked by the settings dialog, or
// directly) starts the program again once, with "--delay", and quits.
// The services' and the controller's registrations (the exchange hooks, the
// application context) go with them and give back what was there before.
#include "account-manager.h"
#include "application-context.h"
#include "client-services.h"
#include "configurator.h"
#include "customization-service.h"
#include "daemon-manager.h"
#include "daemon-service.h"
#include "init-virtual-drive-dialog.h"
#include "lumivar-applet-rpc-server.h"
#include "lumivar-applet.h"
#include "lumivar-extension-handler.h"
#include "lumivar-rpc-client.h"
#include "lumivar-tray-icon.h"
#include "main-window.h"
#include "message-boxes.h"
#include "message-poller.h"
#include "modal-runner.h"
#include "network-manager.h"
#include "network-status-detector.h"
#include "scoped-registration.h"
#include "settings-dialog.h"
#include "settings-manager.h"
#include "test-files.h"
#include "test-server.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray readResource(const char *name)
{
    QFile file(QStringLiteral(":/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly | QIODevice::Text) ? file.readAll() : QByteArray();
}

// Records every modal dialog and closes it as "OK" would.
class Dialogs
{
public:
    Dialogs()
    {
        setModalRunner([this](QDialog *dialog) {
            auto *box = qobject_cast<QMessageBox *>(dialog);
            shown << (box ? box->text() : dialog->metaObject()->className());
            dialog->reject();
            return dialog->result();
        });
    }
    ~Dialogs() { setModalRunner(nullptr); }
    QStringList shown;
};

// The preconfiguration of a first start signed in as `email`, syncing
// into `sync`.
bool preconfigure(const tvtest::TestServer &server, const QString &email, const QString &token,
                  const QString &sync)
{
    return tvtest::writeFile(
            QDir::home().filePath("tindervale.ini"),
            "[preconfigure]\nPreconfigureDirectory=" + sync.toUtf8() + "\nPreconfigureUsername="
                    + email.toUtf8() + "\nPreconfigureUserToken=" + token.toUtf8()
                    + "\nPreconfigureServerAddr=" + server.url().toString().toUtf8()
                    + "\nPreconfigureComputerName=test-box\n");
}

// The default-library offer on the screen, or null.
InitVirtualDriveDialog *shownOffer()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *offer = qobject_cast<InitVirtualDriveDialog *>(widget))
            if (offer->isVisible())
                return offer;
    return nullptr;
}

// The offer's buttons a user sees, in their order.
QStringList visibleButtons(const QDialog *dialog)
{
    QStringList names;
    for (const char *name :
         {"mYesBtn", "mNoBtn", "mRunInBackgroundBtn", "mOpenBtn", "mFinishBtn"}) {
        auto *button = dialog->findChild<QPushButton *>(QLatin1String(name));
        if (button && button->isVisible())
            names.append(button->text());
    }
    return names;
}

QString statusText(const QDialog *dialog)
{
    return dialog->findChild<QLabel *>(QStringLiteral("mStatusText"))->text();
}

} // namespace

class AppletTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void badIdFileIsFatalWithOneBox();
    void registrationsGoWithTheirOwners();
    void styleSheetsFromProgramFolderOrResources();
    void firstStartWithPreconfiguredAccount();
    void closedOfferComesBackAtItsEnd_data();
    void closedOfferComesBackAtItsEnd();
    void firstStartWithoutAccountShowsSignIn();
    void settingsDialogMadeWhenFirstOpened();
    // Last: the quit it asks for ends every later event loop of the test.
    void restartStartsTheProgramAgainOnce();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QtMessageHandler m_testHandler = nullptr;
};

void AppletTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    qputenv("TOVIK_CONF_DIR", m_dir->filePath("conf").toUtf8());
    qputenv("XDG_CONFIG_HOME", m_dir->filePath("config").toUtf8());
    QFile::remove(QDir::home().filePath("tindervale.ini"));
    // The controller routes Qt's messages into its log; the test's own
    // handler comes back afterwards.
    m_testHandler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(m_testHandler);
}

void AppletTest::cleanup()
{
    qInstallMessageHandler(m_testHandler);
    QFile::remove(QDir::home().filePath("tindervale.ini"));
}

void AppletTest::badIdFileIsFatalWithOneBox()
{
    const QString data = m_dir->filePath("data");
    QVERIFY(tvtest::writeFile(m_dir->filePath("conf/tindervale.ini"), data.toUtf8()));
    QVERIFY(tvtest::writeFile(data + "/id", QByteArray(39, 'a')));

    Dialogs dialogs;
    ClientServices services;
    LumivarApplet applet(services);
    applet.start();
    QVERIFY(applet.isExiting());
    QCOMPARE(dialogs.shown, QStringList("failed to read " + data + "/id"));
    // Nothing after the id: no store, no daemon.
    QCOMPARE(services.daemonManager()->state(), DaemonManager::Init);
    QVERIFY(!QFile::exists(data + "/accounts.db"));
    QCOMPARE(applet.getUniqueClientId(), QString());

    // Later fatal errors, and a restart, are not shown and do nothing.
    applet.exitWithError(QStringLiteral("second"));
    applet.restartApp();
    QCOMPARE(dialogs.shown.size(), 1);
}

void AppletTest::registrationsGoWithTheirOwners()
{
    // What was registered before (a test's own, here) comes back once the
    // client's registrations go, in the reverse order of their making.
    ApplicationContext outerContext;
    NetworkPolicyHook outerPolicy;
    ExchangeHooks outerHooks;
    outerHooks.policy = &outerPolicy;
    const ScopedRegistration<ApplicationContext *> context(setApplicationContext, &outerContext);
    const ScopedRegistration<ExchangeHooks *> hooks(setExchangeHooks, &outerHooks);
    {
        ClientServices services;
        QCOMPARE(networkPolicyHook(), static_cast<NetworkPolicyHook *>(services.networkManager()));
        QCOMPARE(networkFailureHook(), static_cast<NetworkFailureHook *>(services.networkStatus()));
        QCOMPARE(replyCacheHook(), static_cast<ReplyCacheHook *>(services.customization()));
        {
            LumivarApplet applet(services);
            QCOMPARE(applicationContext(), static_cast<ApplicationContext *>(&applet));
        }
        QCOMPARE(applicationContext(), &outerContext);
        QCOMPARE(networkPolicyHook(), static_cast<NetworkPolicyHook *>(services.networkManager()));
    }
    QCOMPARE(networkPolicyHook(), &outerPolicy);
    QCOMPARE(applicationContext(), &outerContext);
}

void AppletTest::styleSheetsFromProgramFolderOrResources()
{
    // A sheet in the current folder must not be taken.
    const QString current = m_dir->filePath("current");
    QVERIFY(tvtest::writeFile(current + "/qt.css", "/* from the current folder */"));
    QVERIFY(tvtest::writeFile(current + "/qt-win.css", "/* from the current folder */"));
    const QString program = m_dir->filePath("program");
    QVERIFY(tvtest::writeFile(program + "/qt-custom.css", "QLabel { color: #123456; }"));
    const QString oldCurrent = QDir::currentPath();
    QDir::setCurrent(current);

    ClientServices services;
    LumivarApplet applet(services);
    applet.setStyleSheetFolder(program);
    applet.loadStyleSheets();
    QDir::setCurrent(oldCurrent);

    const QString expected = "\n" + QString::fromUtf8(readResource("qt.css"))
                             + "\nQLabel { color: #123456; }\n"
                             + QString::fromUtf8(readResource("qt-win.css"));
    QCOMPARE(applet.styleSheetText(), expected);
    QCOMPARE(qApp->styleSheet(), expected);
    QVERIFY(!readResource("qt.css").isEmpty());
    QVERIFY(!applet.loadStyleSheetFile(program + "/missing.css"));
}

void AppletTest::firstStartWithPreconfiguredAccount()
{
    tvtest::TestServer server;
    QVERIFY(server.start());
    const QString email = QStringLiteral("first@example.com");
    const QString token = server.addUser(email)["api_token"].toString();
    QVERIFY(!token.isEmpty());
    const QString sync = m_dir->filePath("sync");
    QVERIFY(preconfigure(server, email, token, sync));

    Dialogs dialogs;
    ClientServices services;
    LumivarApplet applet(services);
    services.daemonManager()->setDaemonProgram(QStringLiteral(TV_DAEMON_BIN));
    QSignalSpy started(services.daemonManager(), &DaemonManager::daemonStarted);
    // An event queued when the daemon service connected is handled during
    // the pause after the connection, before the main window is made: the
    // pause does not hold the GUI thread.
    bool answeredDuringPause = false;
    connect(
            services.daemonService(), &DaemonService::connected, this,
            [&] { answeredDuringPause = !applet.mainWindow(); }, Qt::QueuedConnection);
    applet.start();
    QVERIFY(!applet.isExiting());
    QVERIFY(services.configurator()->isFirstRun());
    QCOMPARE(services.configurator()->dataDir(), sync + "/Tindervale/.tindervale-data");
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(applet.mainWindow(), 30000);
    QVERIFY(answeredDuringPause);
    // Signed in without a dialog; the manager knows the main connection
    // was up.
    QVERIFY(services.daemonService()->isConnected());
    QVERIFY(services.daemonManager()->mainClientConnected());
    QCOMPARE(services.accountManager()->currentAccount().username, email);
    QCOMPARE(services.accountManager()->currentAccount().serverUrl, server.url());
    QVERIFY(applet.mainWindow());
    QVERIFY(applet.mainWindow()->isVisible());
    QVERIFY(dialogs.shown.isEmpty());
    // The account made current gets its information from the server.
    QTRY_COMPARE_WITH_TIMEOUT(services.accountManager()->currentAccount().accountInfo.email, email,
                              10000);

    auto client = LumivarAppletRpcServer::getClient();
    QVERIFY(client->connect());
    QString answer;
    QVERIFY(client->sendPingCommand(&answer));
    QCOMPARE(answer, QStringLiteral("pong"));

    // The daemon is told the device's id and name.
    LumivarRpcClient rpc;
    QVERIFY(rpc.tryConnectDaemon());
    auto config = [&rpc](const char *key) {
        QString value;
        return rpc.getConfig(QLatin1String(key), &value) == 0 ? value : QStringLiteral("<failed>");
    };
    QTRY_COMPARE_WITH_TIMEOUT(config("client_id"), applet.getUniqueClientId(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(config("client_name"), QStringLiteral("test-box"), 5000);
    QVERIFY(services.extensionHandler()->isStarted());

    // The tray is up and idle, the poller polls, and switching auto sync
    // off through the settings reaches the tray.
    QVERIFY(services.trayIcon()->isVisible());
    QCOMPARE(services.trayIcon()->state(), int(LumivarTrayIcon::DaemonUp));
    QVERIFY(services.messagePoller()->isPolling());
    services.settingsManager()->setAutoSync(false);
    QTRY_COMPARE(services.trayIcon()->state(), int(LumivarTrayIcon::AutoSyncDisabled));
    services.settingsManager()->setAutoSync(true);
    QTRY_COMPARE(services.trayIcon()->state(), int(LumivarTrayIcon::DaemonUp));

    // The first run offers the account's default library, modeless, a
    // moment after the start.
    QTRY_VERIFY_WITH_TIMEOUT(shownOffer() != nullptr, 10000);
    QVERIFY(dialogs.shown.isEmpty());
}

void AppletTest::closedOfferComesBackAtItsEnd_data()
{
    QTest::addColumn<bool>("fails");
    QTest::newRow("done") << false;
    QTest::newRow("error") << true;
}

void AppletTest::closedOfferComesBackAtItsEnd()
{
    QFETCH(bool, fails);
    tvtest::TestServer server;
    QVERIFY(server.start());
    const QString email = QStringLiteral("offer@example.com");
    const QString token = server.addUser(email)["api_token"].toString();
    const QString sync = m_dir->filePath("sync");
    QVERIFY(preconfigure(server, email, token, sync));
    // The daemon's download waits at its first question to the library
    // until well after the offer was closed; then it goes on, or is refused.
    QJsonObject fault{{"path", "/permission-check/"}, {"delay", 4}};
    if (fails) {
        fault["status"] = 403;
        fault["body"] = QJsonObject{{"reason", "no write permission"}};
        fault["count"] = -1;
    }
    server.addFault(fault);

    Dialogs dialogs;
    ClientServices services;
    LumivarApplet applet(services);
    services.daemonManager()->setDaemonProgram(QStringLiteral(TV_DAEMON_BIN));
    applet.start();
    QTRY_VERIFY_WITH_TIMEOUT(shownOffer() != nullptr, 40000);
    QPointer<InitVirtualDriveDialog> offer = shownOffer();
    offer->findChild<QPushButton *>(QStringLiteral("mYesBtn"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(statusText(offer), QString("Downloading default library..."), 10000);

    // Closed as a window is closed: only hidden, it follows the download
    // on and comes back by itself at the end.
    offer->close();
    QVERIFY(offer && !offer->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!offer || offer->isVisible(), 60000);
    QVERIFY2(offer, "the offer closed during the download was deleted");
    if (fails) {
        QVERIFY2(statusText(offer).startsWith("Error when downloading the default library: "),
                 qPrintable(statusText(offer)));
        QCOMPARE(visibleButtons(offer), QStringList{"Finish"});
    } else {
        QCOMPARE(statusText(offer),
                 QString("The default library has been downloaded.\nYou can click the \"Open\" "
                         "button to view it."));
        QCOMPARE(visibleButtons(offer), QStringList({"Open", "Finish"}));
        QVERIFY(QFileInfo(sync + "/Tindervale/My Library").isDir());
    }

    // Dismissed at its end, it goes.
    offer->findChild<QPushButton *>(QStringLiteral("mFinishBtn"))->click();
    QTRY_VERIFY(!offer);
    QVERIFY(dialogs.shown.isEmpty());
}

void AppletTest::firstStartWithoutAccountShowsSignIn()
{
    QVERIFY(tvtest::writeFile(
            QDir::home().filePath("tindervale.ini"),
            "[preconfigure]\nPreconfigureDirectory=" + m_dir->filePath("sync").toUtf8() + "\n"));
    Dialogs dialogs;
    ClientServices services;
    LumivarApplet applet(services);
    services.daemonManager()->setDaemonProgram(QStringLiteral(TV_DAEMON_BIN));
    QSignalSpy started(services.daemonManager(), &DaemonManager::daemonStarted);
    applet.start();
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(applet.mainWindow(), 30000);
    QCOMPARE(dialogs.shown, QStringList("LoginDialog"));
    QVERIFY(!services.accountManager()->hasAccount());
    // The first run shows the main window even without an account.
    QVERIFY(applet.mainWindow()->isVisible());
    QVERIFY(!applet.isExiting());
}

void AppletTest::settingsDialogMadeWhenFirstOpened()
{
    auto settingsDialogs = [] {
        QList<SettingsDialog *> found;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<SettingsDialog *>(widget))
                found << dialog;
        return found;
    };
    ClientServices services;
    LumivarApplet applet(services);
    QVERIFY(settingsDialogs().isEmpty());

    // The tray's "Settings" makes it and shows it on its first tab.
    emit services.trayIcon()->showSettingsRequested();
    QCOMPARE(settingsDialogs().size(), 1);
    SettingsDialog *dialog = settingsDialogs().front();
    QCOMPARE(applet.settingsDialog(), dialog);
    QVERIFY(dialog->isVisible());
    auto *tabs = dialog->findChild<QTabWidget *>(QStringLiteral("mTabWidget"));
    QVERIFY(tabs);
    QCOMPARE(tabs->currentIndex(), int(SettingsDialog::BasicTab));
    dialog->hide();

    // A question's "Settings" opens the same dialog on its Advanced tab.
    setModalRunner([](QDialog *box) {
        for (QPushButton *button : box->findChildren<QPushButton *>())
            if (button->text() == QLatin1String("Settings"))
                button->click();
        return box->result();
    });
    QVERIFY(!askYesNoOrSettings(QStringLiteral("Delete?"), QString()));
    setModalRunner(nullptr);
    QCOMPARE(settingsDialogs(), QList<SettingsDialog *>{dialog});
    QVERIFY(dialog->isVisible());
    QCOMPARE(tabs->currentIndex(), int(SettingsDialog::AdvancedTab));
}

void AppletTest::restartStartsTheProgramAgainOnce()
{
    ClientServices services;
    LumivarApplet applet(services);
    QStringList started;
    applet.setProgramStarter([&started](const QString &program, const QStringList &arguments) {
        started << program + " " + arguments.join(' ');
        return true;
    });
    // The settings dialog's request after a language change, then a direct
    // one.
    emit applet.settingsDialog()->restartRequested();
    applet.restartApp();
    QStringList arguments = QCoreApplication::arguments().mid(1);
    arguments << "--delay";
    QCOMPARE(started,
             QStringList(QCoreApplication::applicationFilePath() + " " + arguments.join(' ')));
    QVERIFY(applet.isExiting());
}

QTEST_MAIN(AppletTest)
#include "test_applet.moc"
