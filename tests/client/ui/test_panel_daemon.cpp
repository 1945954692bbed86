// The GUI thread's questions to the real daemon, the main window's and the
// account store's: answered while it runs, and while it is stopped
// (SIGSTOP) an answer of "not running" within the time limit, with the
// event loop never held longer; back once it runs again.
#include "latency-probe.h"
#include "panel-daemon.h"
#include "test-daemon.h"
#include "timed-daemon-access.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>

namespace {

// The process whose command line names `configDir` (the daemon's "-c").
pid_t daemonOf(const QString &configDir)
{
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile cmdline("/proc/" + entry + "/cmdline");
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        if (args.contains(configDir.toUtf8()) && args.value(0).endsWith("tindervale-daemon"))
            return pid_t(pid);
    }
    return 0;
}

// Whether every thread of `pid` has taken its stop: kill() returns before
// they do, and a thread still running could answer a question sent after.
bool allThreadsStopped(pid_t pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &thread : threads) {
        QFile stat(tasks + "/" + thread + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        // "pid (name) S ...": the state follows the last parenthesis.
        const QByteArray line = stat.readAll();
        const int close = line.lastIndexOf(')');
        if (close < 0 || line.mid(close + 2, 1) != "T")
            return false;
    }
    return !threads.isEmpty();
}

} // namespace

class PanelDaemonTest : public QObject
{
    Q_OBJECT

private slots:
    void answersWhileRunningAndNotWhileStopped();
};

void PanelDaemonTest::answersWhileRunningAndNotWhileStopped()
{
    tvtest::TestDaemon daemon;
    QVERIFY(daemon.start());
    const int limit = 1500;
    RpcPanelDaemon panel(limit);

    std::optional<TransferRates> rates;
    panel.readTransferRates([&rates](const TransferRates &r) { rates = r; });
    QTRY_VERIFY_WITH_TIMEOUT(rates.has_value(), limit + 500);
    QVERIFY(rates->answered);
    QVERIFY(rates->ok);
    QCOMPARE(rates->upload, qint64(0));

    const Account account(QUrl("https://x.test"), "me@x.test", "token");
    std::optional<AccountCallResult> tokens;
    panel.removeRepoTokensByAccount(account, [&tokens](const AccountCallResult &r) { tokens = r; });
    QTRY_VERIFY_WITH_TIMEOUT(tokens.has_value(), limit + 500);
    QVERIFY2(tokens->succeeded(), qPrintable(tokens->error));
    QVERIFY(tokens->libraries.isEmpty());

    TimedDaemonAccess timed(limit);
    std::vector<DaemonRepo> repos;
    QCOMPARE(timed.listLocalRepos(&repos), 0);

    const pid_t pid = daemonOf(daemon.configDir());
    QVERIFY(pid > 0);
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    auto resume = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
    QTRY_VERIFY_WITH_TIMEOUT(allThreadsStopped(pid), 10000);

    tvtest::LatencyProbe probe;
    probe.start();
    QElapsedTimer clock;
    clock.start();
    rates.reset();
    panel.readTransferRates([&rates](const TransferRates &r) { rates = r; });
    std::optional<AccountCallResult> unsync;
    panel.unsyncReposByAccount(account, [&unsync](const AccountCallResult &r) { unsync = r; });
    QTRY_VERIFY_WITH_TIMEOUT(rates.has_value() && unsync.has_value(), limit + 1000);
    QVERIFY2(clock.elapsed() < limit + 500, qPrintable(QString::number(clock.elapsed())));
#ifndef __SANITIZE_THREAD__
    // Under the thread sanitizer on a loaded machine the rates round can
    // still be answered by a call that reached the daemon before it stopped;
    // what that build checks is the hand-over between the threads.
    QVERIFY(!rates->answered);
#endif
    QVERIFY(!unsync->answered);
    QVERIFY(!unsync->succeeded());
    QCOMPARE(unsync->error, daemonNotRunningText());

    // Later rounds while the first call still hangs: skipped, no pile-up.
    int calls = 0;
    for (int i = 0; i < 3; ++i)
        panel.readTransferRates([&calls](const TransferRates &) { ++calls; });
    QTest::qWait(300);
    QCOMPARE(calls, 0);
    QVERIFY2(probe.worst() < 200, qPrintable(QString::number(probe.worst())));

    // The account store's calls: the first waits the time limit, the next
    // ones fail at once while it hangs.
    clock.restart();
    QCOMPARE(timed.listLocalRepos(&repos), -1);
    const qint64 first = clock.restart();
    QVERIFY2(first >= limit - 100 && first < limit + 500, qPrintable(QString::number(first)));
    tvtest::OwnTime atOnce;
    atOnce.start();
    QString error;
    QCOMPARE(timed.removeRepoTokensByAccount(QUrl("https://x.test/"), "me@x.test", &error), -1);
    QCOMPARE(error, daemonNotRunningText());
    QVERIFY2(atOnce.elapsed() < 100, qPrintable(QString::number(atOnce.elapsed())));
    QVERIFY(!timed.isAnswering());

    resume.dismiss();
    QCOMPARE(::kill(pid, SIGCONT), 0);
    // The hung calls return (their answers are dropped); then new rounds
    // are answered again.
    QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                rates.reset();
                panel.readTransferRates([&rates](const TransferRates &r) { rates = r; });
                QTest::qWait(200);
                return rates.has_value() && rates->answered;
            }(),
            10000);
    QTRY_VERIFY_WITH_TIMEOUT(timed.listLocalRepos(&repos) == 0, 10000);
    QVERIFY(timed.isAnswering());
}

QTEST_MAIN(PanelDaemonTest)
#include "test_panel_daemon.moc"
