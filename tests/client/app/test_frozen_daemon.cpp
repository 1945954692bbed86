// The whole client with the real daemon when the daemon misbehaves.
// Stopped (SIGSTOP) for 15 s: all along, the tray's menu opens and the main
// window comes forward within 100 ms, and the event loop never stands
// longer, while the tray's rates, the notification poller and the
// extension's library cache keep asking the stopped daemon; once it runs
// again, the daemon service answers and reads the rates again. Killed: the
// manager starts it again, the daemon service connects anew, and the
// settings, the tray and the poller work over the new daemon.
#include "client-services.h"
#include "daemon-manager.h"
#include "daemon-service.h"
#include "frozen-client-fixture.h"
#include "lumivar-applet.h"
#include "lumivar-tray-icon.h"
#include "main-window.h"
#include "message-poller.h"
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
    // later by what the input queued; work of its own on a processor is no
    // wait.
    const auto sleeping = m_client->measure([] { QThread::msleep(300); });
    QVERIFY2(sleeping.input.blockedMs() >= 250, qPrintable(sleeping.input.describe()));
    const auto queued
            = m_client->measure([] { QTimer::singleShot(0, [] { QThread::msleep(300); }); });
    QVERIFY2(queued.input.blockedMs() < 100 && queued.loop.blockedMs() >= 250,
             qPrintable(queued.loop.describe()));
    const auto working = m_client->measure([] {
        QElapsedTimer spin;
        spin.start();
        while (spin.elapsed() < 300) {
        }
    });
    QVERIFY2(working.input.blockedMs() < 100, qPrintable(working.input.describe()));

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

    // Running again: the service answers, reads the rates the tray shows,
    // and the poller asks again.
    DaemonService *daemon = m_client->services().daemonService();
    QTRY_VERIFY_WITH_TIMEOUT(daemon->isAnswering(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(daemon->transferRates().known, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(m_client->services().messagePoller()->isPolling(), 5000);
}

void FrozenDaemonTest::restartedDaemonIsFollowed()
{
    ClientServices &services = m_client->services();
    DaemonService *daemon = services.daemonService();
    const qint64 oldPid = m_client->daemonPid();
    QSignalSpy restarted(services.daemonManager(), &DaemonManager::daemonRestarted);
    QSignalSpy reconnected(daemon, &DaemonService::reconnected);
    QCOMPARE(::kill(pid_t(oldPid), SIGKILL), 0);
    QTRY_COMPARE_WITH_TIMEOUT(restarted.count(), 1, 30000);
    QVERIFY(m_client->daemonPid() != oldPid);

    // The service alone connected anew.
    QTRY_COMPARE_WITH_TIMEOUT(reconnected.count(), 1, 10000);
    QVERIFY(daemon->isAnswering());
    bool listed = false;
    daemon->listLocalRepos(this, [&listed](const DaemonReply<std::vector<LocalRepo>> &reply) {
        listed = reply.succeeded() && reply.value.size() == 2;
    });
    QTRY_VERIFY(listed);

    // The settings write to the new daemon; the tray and the poller read
    // from it.
    LumivarTrayIcon *tray = services.trayIcon();
    services.settingsManager()->setAutoSync(false);
    QTRY_COMPARE(tray->state(), int(LumivarTrayIcon::AutoSyncDisabled));
    services.settingsManager()->setAutoSync(true);
    QTRY_COMPARE(tray->state(), int(LumivarTrayIcon::DaemonUp));
    QTRY_VERIFY_WITH_TIMEOUT(daemon->transferRates().known, 5000);
    QVERIFY(services.messagePoller()->isPolling());
}

QTEST_MAIN(FrozenDaemonTest)
#include "test_frozen_daemon.moc"
