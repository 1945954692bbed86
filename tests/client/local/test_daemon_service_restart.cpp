// The daemon service with the real daemon under its DaemonManager: killed,
// the service stops answering at once; restarted by the manager, the
// service connects anew, says so, answers, and the followed feed refreshes.
// Both of its lanes come back: the questions' and the library commands'.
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
    // A question and a library command, each answered by the daemon (a
    // command on a library it does not know: answered, with its refusal).
    static bool bothLanesAnswer(DaemonService &service, QObject *context);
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

bool DaemonServiceRestartTest::bothLanesAnswer(DaemonService &service, QObject *context)
{
    int answered = 0;
    int replies = 0;
    service.getConfig(QStringLiteral("use_proxy"), context, [&](const DaemonReply<QString> &reply) {
        ++replies;
        answered += reply.succeeded() ? 1 : 0;
    });
    service.removeRepo(QStringLiteral("00000000-0000-0000-0000-000000000000"), context,
                       [&](const DaemonAnswer &answer) {
                           ++replies;
                           answered += answer.answered ? 1 : 0;
                       });
    return QTest::qWaitFor([&] { return replies == 2; }, 15000) && answered == 2;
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
    QVERIFY(bothLanesAnswer(service, this));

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
    QVERIFY(bothLanesAnswer(service, this));
    QCOMPARE(connected.count(), 1);
    QCOMPARE(m_context.errors, QStringList());
}

QTEST_GUILESS_MAIN(DaemonServiceRestartTest)
#include "test_daemon_service_restart.moc"
