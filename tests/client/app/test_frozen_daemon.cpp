// The whole controller with the real daemon when the daemon misbehaves.
// Stopped (SIGSTOP) for 15 s: all along, the event loop answers within
// 200 ms, the tray's menu opens and the main window comes forward, while the
// tray's refresh, the notification poller and the extension's library cache
// keep asking the stopped daemon; once it runs again, the tray reads its
// rates again. Killed: the manager starts it again, the controller swaps
// its RPC client and the daemon access, and the tray and the settings work
// over the new daemon.
#include "client-services.h"
#include "daemon-access.h"
#include "daemon-manager.h"
#include "lumivar-applet.h"
#include "lumivar-rpc-client.h"
#include "lumivar-tray-icon.h"
#include "main-window.h"
#include "message-poller.h"
#include "modal-runner.h"
#include "rpc-daemon-access.h"
#include "settings-manager.h"
#include "test-files.h"
#include "test-server.h"

#include "ext-pipe-client.h"
#include "latency-probe.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <thread>

namespace { } // namespace

class FrozenDaemonTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void stoppedDaemonFreezesNothing();
    void restartedDaemonIsFollowed();

private:
    // A controller signed in with a preconfigured account, its daemon
    // answering, the first run's library offer closed.
    std::unique_ptr<LumivarApplet> startedApplet();

    std::unique_ptr<ClientServices> m_services;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<tvtest::TestServer> m_server;
    QtMessageHandler m_testHandler = nullptr;
};

void FrozenDaemonTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    qputenv("TOVIK_CONF_DIR", m_dir->filePath("conf").toUtf8());
    qputenv("XDG_CONFIG_HOME", m_dir->filePath("config").toUtf8());
    m_server = std::make_unique<tvtest::TestServer>();
    QVERIFY(m_server->start());
    const QString email = QStringLiteral("frozen@example.com");
    const QString token = m_server->addUser(email)["api_token"].toString();
    QVERIFY(tvtest::writeFile(
            QDir::home().filePath("tindervale.ini"),
            "[preconfigure]\nPreconfigureDirectory=" + m_dir->filePath("sync").toUtf8()
                    + "\nPreconfigureUsername=" + email.toUtf8()
                    + "\nPreconfigureUserToken=" + token.toUtf8()
                    + "\nPreconfigureServerAddr=" + m_server->url().toString().toUtf8() + "\n"));
    setModalRunner([](QDialog *dialog) {
        dialog->reject();
        return dialog->result();
    });
    // The controller routes Qt's messages into its log; the test's own
    // handler comes back afterwards.
    m_testHandler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(m_testHandler);
}

void FrozenDaemonTest::cleanup()
{
    qInstallMessageHandler(m_testHandler);
    m_services.reset();
    setModalRunner(nullptr);
    QFile::remove(QDir::home().filePath("tindervale.ini"));
    m_server.reset();
    m_dir.reset();
}

std::unique_ptr<LumivarApplet> FrozenDaemonTest::startedApplet()
{
    m_services = std::make_unique<ClientServices>();
    auto applet = std::make_unique<LumivarApplet>(*m_services);
    m_services->daemonManager()->setDaemonProgram(QStringLiteral(TV_DAEMON_BIN));
    QSignalSpy started(m_services->daemonManager(), &DaemonManager::daemonStarted);
    applet->start();
    if (!QTest::qWaitFor([&] { return started.count() == 1; }, 30000))
        return nullptr;
    // The first run's default-library offer would ask the daemon once the
    // user says yes; it is closed first.
    const bool closed = QTest::qWaitFor(
            [] {
                for (QWidget *widget : QApplication::topLevelWidgets())
                    if (widget->inherits("InitVirtualDriveDialog") && widget->isVisible())
                        return widget->close();
                return false;
            },
            10000);
    return closed ? std::move(applet) : nullptr;
}

void FrozenDaemonTest::stoppedDaemonFreezesNothing()
{
    std::unique_ptr<LumivarApplet> applet = startedApplet();
    QVERIFY(applet);
    LumivarTrayIcon *tray = m_services->trayIcon();
    QVERIFY(tray->isVisible());
    QVERIFY(m_services->messagePoller()->isPolling());

    const qint64 daemonPid = m_services->daemonManager()->daemonProcessId();
    QVERIFY(daemonPid > 0);
    QCOMPARE(::kill(pid_t(daemonPid), SIGSTOP), 0);

    // A file-manager process asks for the libraries meanwhile: its
    // connection thread waits, the GUI thread does not.
    std::jthread extension([] {
        tvtest::ExtPipeClient client;
        if (client.open())
            client.ask("list-repos\t0");
    });
    // A check that fails below lets the daemon run again before the asking
    // thread is joined, so that it can end.
    auto resume = qScopeGuard([daemonPid] { ::kill(pid_t(daemonPid), SIGCONT); });

    // The probe leaves out only the time the machine made the loop wait:
    // a GUI thread that blocks still counts.
    tvtest::LatencyProbe probe;
    probe.start();
    QTimer::singleShot(0, [] { QThread::msleep(300); });
    QTest::qWait(400);
    QVERIFY2(probe.worst() >= 250, qPrintable(QString::number(probe.worst())));

    probe.start();
    QElapsedTimer stopped;
    stopped.start();
    qint64 worstAction = 0;
    while (stopped.elapsed() < 15000) {
        tvtest::OwnTime action;
        action.start();
        emit tray->contextMenu()->aboutToShow();
        tray->refreshTrayIconToolTip();
        applet->mainWindow()->show();
        applet->mainWindow()->raise();
        worstAction = std::max(worstAction, action.elapsed());
        QTest::qWait(300);
    }
    const qint64 worst = probe.worst();
    resume.dismiss();
    QCOMPARE(::kill(pid_t(daemonPid), SIGCONT), 0);
    extension.join();

    QVERIFY2(worst < 200, qPrintable(QStringLiteral("the event loop stood %1 ms").arg(worst)));
    QVERIFY2(worstAction < 200, qPrintable(QStringLiteral("the menu took %1 ms").arg(worstAction)));

    // Running again: the tray's questions come back.
    QTRY_VERIFY_WITH_TIMEOUT(!tray->daemonBusy(), 10000);
    tray->refreshTrayIconToolTip();
    QTRY_VERIFY_WITH_TIMEOUT(!tray->ratesPending(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_services->messagePoller()->daemonBusy(), 5000);
}

void FrozenDaemonTest::restartedDaemonIsFollowed()
{
    std::unique_ptr<LumivarApplet> applet = startedApplet();
    QVERIFY(applet);
    LumivarRpcClient *oldClient = applet->rpcClient();
    DaemonAccess *oldAccess = applet->daemonAccess();
    const qint64 oldPid = m_services->daemonManager()->daemonProcessId();
    QSignalSpy restarted(m_services->daemonManager(), &DaemonManager::daemonRestarted);
    QCOMPARE(::kill(pid_t(oldPid), SIGKILL), 0);
    QTRY_COMPARE_WITH_TIMEOUT(restarted.count(), 1, 30000);

    QVERIFY(m_services->daemonManager()->daemonProcessId() != oldPid);
    QVERIFY(applet->rpcClient() != oldClient);
    QVERIFY(applet->rpcClient()->isConnectionOpen());
    QVERIFY(applet->daemonAccess() != oldAccess);
    std::vector<DaemonRepo> repos;
    QCOMPARE(applet->daemonAccess()->listLocalRepos(&repos), 0);

    // The settings write to the new daemon; the tray reads from it.
    m_services->settingsManager()->setAutoSync(false);
    QCOMPARE(m_services->trayIcon()->state(), int(LumivarTrayIcon::AutoSyncDisabled));
    m_services->settingsManager()->setAutoSync(true);
    QCOMPARE(m_services->trayIcon()->state(), int(LumivarTrayIcon::DaemonUp));
    QString clientId;
    QCOMPARE(applet->rpcClient()->getConfig(QStringLiteral("client_id"), &clientId), 0);
    m_services->trayIcon()->refreshTrayIconToolTip();
    QTRY_VERIFY_WITH_TIMEOUT(!m_services->trayIcon()->ratesPending(), 10000);
    emit m_services->trayIcon()->contextMenu()->aboutToShow();
    QTRY_VERIFY_WITH_TIMEOUT(!m_services->trayIcon()->daemonBusy(), 10000);
    QVERIFY(m_services->messagePoller()->isPolling());
}

QTEST_MAIN(FrozenDaemonTest)
#include "test_frozen_daemon.moc"
