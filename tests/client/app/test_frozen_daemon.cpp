// The whole client with the real daemon when the daemon misbehaves.
// Stopped (SIGSTOP) for 15 s: all along, the tray's menu opens and the main
// window comes forward within 100 ms, and the event loop never stands
// longer, while the tray's refresh, the notification poller and the
// extension's library cache keep asking the stopped daemon; once it runs
// again, the tray reads its rates again. Killed: the manager starts it
// again, the controller swaps its RPC client and the daemon access, and
// the tray and the settings work over the new daemon.
#include "client-services.h"
#include "daemon-access.h"
#include "daemon-manager.h"
#include "frozen-client-fixture.h"
#include "lumivar-applet.h"
#include "lumivar-rpc-client.h"
#include "lumivar-tray-icon.h"
#include "main-window.h"
#include "message-poller.h"
#include "rpc-daemon-access.h"
#include "settings-manager.h"

#include "ext-pipe-client.h"

#include <QElapsedTimer>
#include <QMenu>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <thread>

class FrozenDaemonTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void stoppedDaemonFreezesNothing();
    void restartedDaemonIsFollowed();

private:
    std::unique_ptr<FrozenClientFixture> m_client;
};

void FrozenDaemonTest::init()
{
    m_client = std::make_unique<FrozenClientFixture>();
    QVERIFY(m_client->start());
}

void FrozenDaemonTest::cleanup()
{
    m_client.reset();
}

void FrozenDaemonTest::stoppedDaemonFreezesNothing()
{
    LumivarTrayIcon *tray = m_client->services().trayIcon();
    MainWindow *window = m_client->mainWindow();
    QVERIFY(tray->isVisible());
    QVERIFY(m_client->services().messagePoller()->isPolling());
    QCOMPARE(m_client->syncedRepoIds().size(), 2);

    // The measure sees a GUI thread held by the input itself, and one held
    // later by what the input queued.
    QVERIFY(!m_client->expectResponsive([] { QThread::msleep(300); }));
    QVERIFY(!m_client->expectResponsive(
            [] { QTimer::singleShot(0, [] { QThread::msleep(300); }); }));

    QVERIFY(m_client->stopDaemon());
    // A check that fails below lets the daemon run again before the asking
    // thread is joined, so that it can end.
    auto resume = qScopeGuard([this] { m_client->resumeDaemon(); });
    // A file-manager process asks for the libraries meanwhile: its
    // connection thread waits, the GUI thread does not.
    std::jthread extension([] {
        tvtest::ExtPipeClient client;
        if (client.open())
            client.ask("list-repos\t0");
    });

    QElapsedTimer stopped;
    stopped.start();
    while (stopped.elapsed() < 15000) {
        QVERIFY(m_client->expectResponsive([&] {
            emit tray->contextMenu()->aboutToShow();
            tray->refreshTrayIconToolTip();
            window->show();
            window->raise();
        }));
    }
    resume.dismiss();
    QVERIFY(m_client->resumeDaemon());
    extension.join();

    // Running again: the tray's questions come back.
    QTRY_VERIFY_WITH_TIMEOUT(!tray->daemonBusy(), 10000);
    tray->refreshTrayIconToolTip();
    QTRY_VERIFY_WITH_TIMEOUT(!tray->ratesPending(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_client->services().messagePoller()->daemonBusy(), 5000);
}

void FrozenDaemonTest::restartedDaemonIsFollowed()
{
    LumivarApplet &applet = m_client->applet();
    ClientServices &services = m_client->services();
    LumivarRpcClient *oldClient = applet.rpcClient();
    DaemonAccess *oldAccess = applet.daemonAccess();
    const qint64 oldPid = m_client->daemonPid();
    QSignalSpy restarted(services.daemonManager(), &DaemonManager::daemonRestarted);
    QCOMPARE(::kill(pid_t(oldPid), SIGKILL), 0);
    QTRY_COMPARE_WITH_TIMEOUT(restarted.count(), 1, 30000);

    QVERIFY(m_client->daemonPid() != oldPid);
    QVERIFY(applet.rpcClient() != oldClient);
    QVERIFY(applet.rpcClient()->isConnectionOpen());
    QVERIFY(applet.daemonAccess() != oldAccess);
    std::vector<DaemonRepo> repos;
    QCOMPARE(applet.daemonAccess()->listLocalRepos(&repos), 0);
    QCOMPARE(repos.size(), size_t(2));

    // The settings write to the new daemon; the tray reads from it.
    LumivarTrayIcon *tray = services.trayIcon();
    services.settingsManager()->setAutoSync(false);
    QCOMPARE(tray->state(), int(LumivarTrayIcon::AutoSyncDisabled));
    services.settingsManager()->setAutoSync(true);
    QCOMPARE(tray->state(), int(LumivarTrayIcon::DaemonUp));
    QString clientId;
    QCOMPARE(applet.rpcClient()->getConfig(QStringLiteral("client_id"), &clientId), 0);
    tray->refreshTrayIconToolTip();
    QTRY_VERIFY_WITH_TIMEOUT(!tray->ratesPending(), 10000);
    emit tray->contextMenu()->aboutToShow();
    QTRY_VERIFY_WITH_TIMEOUT(!tray->daemonBusy(), 10000);
    QVERIFY(services.messagePoller()->isPolling());
}

QTEST_MAIN(FrozenDaemonTest)
#include "test_frozen_daemon.moc"
