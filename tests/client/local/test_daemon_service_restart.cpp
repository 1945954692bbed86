// The daemon service with the real daemon under its DaemonManager: killed,
// the service stops answering at once; restarted by the manager, the
// service connects anew, says so, answers, and the followed feed refreshes.
#include "application-context.h"
#include "daemon-manager.h"
#include "daemon-service.h"
#include "test-daemon.h"

#include <QSignalSpy>
#include <QTest>

#include <signal.h>

namespace {

class RestartRecordingContext : public ApplicationContext
{
public:
    void exitWithError(const QString &message) override { errors << message; }
    QStringList errors;
};

} // namespace

class DaemonServiceRestartTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void restartedDaemonIsPickedUp();

private:
    RestartRecordingContext m_context;
};

void DaemonServiceRestartTest::init()
{
    m_context = RestartRecordingContext();
    setApplicationContext(&m_context);
}

void DaemonServiceRestartTest::cleanup()
{
    setApplicationContext(nullptr);
}

void DaemonServiceRestartTest::restartedDaemonIsPickedUp()
{
    // Its folders and runtime folder are the manager's; the manager ends
    // this one and starts its own.
    tvtest::TestDaemon folders;
    QVERIFY(folders.start());
    DaemonManager manager;
    manager.setDaemonProgram(QStringLiteral(TV_DAEMON_BIN));
    manager.setFolders(folders.configDir(), folders.dataDir(), folders.worktreeDir());
    manager.setProbeInterval(100);
    manager.setRestartDelay(500);

    DaemonService service(&manager);
    connect(&manager, &DaemonManager::daemonStarted, &service, &DaemonService::connectDaemon);
    QSignalSpy connected(&service, &DaemonService::connected);
    QSignalSpy reconnected(&service, &DaemonService::reconnected);
    QSignalSpy rates(&service, &DaemonService::transferRatesChanged);
    QObject footer;
    service.follow(DaemonService::Feed::TransferRates, &footer, 100);

    manager.startLumivarDaemon();
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 30000);
    QTRY_VERIFY(service.transferRates().known);

    QCOMPARE(::kill(pid_t(manager.daemonProcessId()), SIGKILL), 0);
    QTRY_VERIFY(!service.isAnswering());
    QVERIFY(!service.transferRates().known);
    bool answeredMeanwhile = true;
    service.getConfig(QStringLiteral("use_proxy"), this,
                      [&answeredMeanwhile](const DaemonReply<QString> &reply) {
                          answeredMeanwhile = reply.answered;
                      });
    QTRY_VERIFY(!answeredMeanwhile);

    const int ratesBefore = rates.count();
    QTRY_COMPARE_WITH_TIMEOUT(reconnected.count(), 1, 30000);
    QTRY_VERIFY(service.isAnswering());
    QTRY_VERIFY(service.transferRates().known);
    QVERIFY(rates.count() > ratesBefore);
    DaemonReply<QString> after;
    bool answered = false;
    service.getConfig(QStringLiteral("use_proxy"), this, [&](const DaemonReply<QString> &reply) {
        after = reply;
        answered = true;
    });
    QTRY_VERIFY(answered);
    QVERIFY(after.succeeded());
    QCOMPARE(connected.count(), 1);
    QCOMPARE(m_context.errors, QStringList());
}

QTEST_GUILESS_MAIN(DaemonServiceRestartTest)
#include "test_daemon_service_restart.moc"
