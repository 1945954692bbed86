// DaemonManager with the real daemon: started once with the client's
// folders after the strays of the same configuration folder were ended,
// restarted after it was killed, gone with the manager; and with stand-ins
// that never answer, exit at once or cannot be run, which end the client
// with the manager's fatal messages.
#include "application-context.h"
#include "daemon-manager.h"
#include "process-helpers.h"
#include "test-daemon.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <platform/process.h>

#include <signal.h>

namespace {

class ManagerRecordingContext : public ApplicationContext
{
public:
    void exitWithError(const QString &message) override
    {
        errors << message;
        if (manager && errors.size() == 1)
            probesAtFirstError = manager->failedProbes();
    }
    QStringList errors;
    DaemonManager *manager = nullptr;
    int probesAtFirstError = 0;
};

QStringList argumentsOf(qint64 pid)
{
    std::vector<std::string> args;
    QStringList out;
    if (platform::process_arguments(pid_t(pid), &args))
        for (const std::string &arg : args)
            out << QString::fromStdString(arg);
    return out;
}

// Daemons of this user whose "-c" is `configDir`.
int daemonsServing(const QString &configDir)
{
    int n = 0;
    for (const platform::ProcessInfo &p : platform::process_list()) {
        const QStringList args = argumentsOf(p.pid);
        if (p.image == "tindervale-daemon" && args.indexOf(QStringLiteral("-c")) >= 0
            && args.value(args.indexOf(QStringLiteral("-c")) + 1) == configDir)
            ++n;
    }
    return n;
}

// A stand-in daemon: a shell script running `body`.
QString fakeDaemon(const QTemporaryDir &dir, const QByteArray &body)
{
    const QString path = dir.filePath(QStringLiteral("fake-daemon"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n" + body + "\n") < 0)
        return QString();
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

class DaemonManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void realDaemonStartedRestartedAndEnded();
    void neverAnsweringDaemonIsFatalAfter16Probes();
    void firstProbeRunsAsTheDaemonStarts();
    void exitsInARowAreFatal_data();
    void exitsInARowAreFatal();

private:
    ManagerRecordingContext m_context;
};

void DaemonManagerTest::init()
{
    m_context = ManagerRecordingContext();
    setApplicationContext(&m_context);
}

void DaemonManagerTest::cleanup()
{
    setApplicationContext(nullptr);
}

void DaemonManagerTest::realDaemonStartedRestartedAndEnded()
{
    // Two daemons left running: one of another client's configuration
    // folder, and one of the folder the manager is given.
    tvtest::TestDaemon others;
    QVERIFY(others.start());
    tvtest::TestDaemon stray;
    QVERIFY(stray.start()); // the runtime folder of the manager's daemon too

    auto manager = std::make_unique<DaemonManager>();
    m_context.manager = manager.get();
    manager->setDaemonProgram(QStringLiteral(TV_DAEMON_BIN));
    manager->setFolders(stray.configDir(), stray.dataDir(), stray.worktreeDir());
    QSignalSpy started(manager.get(), &DaemonManager::daemonStarted);
    QSignalSpy dead(manager.get(), &DaemonManager::daemonDead);
    QSignalSpy restarted(manager.get(), &DaemonManager::daemonRestarted);

    manager->startLumivarDaemon();
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 30000);
    QCOMPARE(manager->state(), DaemonManager::Connected);
    QTRY_VERIFY(!stray.isRunning());
    QVERIFY2(others.isRunning(), "another configuration folder's daemon is not ours to end");

    const qint64 first = manager->daemonProcessId();
    QCOMPARE(argumentsOf(first),
             QStringList({QStringLiteral(TV_DAEMON_BIN), "-c", stray.configDir(), "-d",
                          stray.dataDir(), "-w", stray.worktreeDir()}));
    QCOMPARE(daemonsServing(stray.configDir()), 1);

    // Killed: dead at once, a new process about 2000 ms later, and once it
    // answers "restarted", not "started".
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(pid_t(first), SIGKILL), 0);
    QTRY_COMPARE(dead.count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(manager->daemonProcessId() != 0 && manager->daemonProcessId() != first,
                             10000);
    const qint64 waited = clock.elapsed();
    QVERIFY2(waited >= 1900 && waited < 4000, qPrintable(QString::number(waited)));
    QTRY_COMPARE_WITH_TIMEOUT(restarted.count(), 1, 30000);
    QCOMPARE(started.count(), 1);
    QCOMPARE(manager->restartCount(), 0);
    QCOMPARE(daemonsServing(stray.configDir()), 1);

    // The manager goes, and its daemon with it, quietly.
    const qint64 second = manager->daemonProcessId();
    m_context.manager = nullptr;
    manager.reset();
    QCOMPARE(::kill(pid_t(second), 0), -1);
    QCOMPARE(daemonsServing(stray.configDir()), 0);
    QCOMPARE(dead.count(), 1);
    QCOMPARE(m_context.errors, QStringList());
    QVERIFY(others.isRunning());
}

void DaemonManagerTest::neverAnsweringDaemonIsFatalAfter16Probes()
{
    QTemporaryDir dir;
    DaemonManager manager;
    m_context.manager = &manager;
    manager.setDaemonProgram(fakeDaemon(dir, "exec sleep 600"));
    manager.setFolders(dir.filePath("conf"), dir.filePath("data"), dir.path());
    manager.setProbeInterval(10);
    manager.setConnectWait([](int) {});
    QSignalSpy started(&manager, &DaemonManager::daemonStarted);

    manager.startLumivarDaemon();
    QTRY_VERIFY_WITH_TIMEOUT(!m_context.errors.isEmpty(), 30000);
    QCOMPARE(m_context.errors.first(), QStringLiteral("Tindervale client failed to initialize"));
    QCOMPARE(m_context.probesAtFirstError, 16);
    QCOMPARE(started.count(), 0);
    m_context.manager = nullptr;
}

// The first probe does not wait for the timer's first tick: a start-up
// would otherwise take a whole interval longer than the daemon needs.
void DaemonManagerTest::firstProbeRunsAsTheDaemonStarts()
{
    QTemporaryDir dir;
    DaemonManager manager;
    m_context.manager = &manager;
    manager.setDaemonProgram(fakeDaemon(dir, "exec sleep 600"));
    manager.setFolders(dir.filePath("conf"), dir.filePath("data"), dir.path());
    manager.setProbeInterval(600000);
    manager.setConnectWait([](int) {});

    manager.startLumivarDaemon();
    QTRY_COMPARE_WITH_TIMEOUT(manager.failedProbes(), 1, 30000);
    QCOMPARE(manager.state(), DaemonManager::Connecting);
    QCOMPARE(m_context.errors, QStringList());
    m_context.manager = nullptr;
}

void DaemonManagerTest::exitsInARowAreFatal_data()
{
    QTest::addColumn<QByteArray>("script"); // empty: no program at all
    QTest::addColumn<bool>("mainClientConnected");
    QTest::addColumn<int>("exits");

    QTest::newRow("exits at once") << QByteArray("exit 3") << false << 2;
    QTest::newRow("cannot be run") << QByteArray() << false << 2;
    QTest::newRow("exits at once, client up") << QByteArray("exit 3") << true << 10;
}

// Before the main connection ever connected, one exit is restarted and the
// next one in a row is fatal (once it is connected, nine restarts follow one
// another); a program that cannot be run counts as an exit rather than
// leaving the client waiting.
void DaemonManagerTest::exitsInARowAreFatal()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, mainClientConnected);
    QFETCH(int, exits);

    QTemporaryDir dir;
    DaemonManager manager;
    if (mainClientConnected)
        manager.onMainClientConnected();
    QCOMPARE(manager.mainClientConnected(), mainClientConnected);
    manager.setDaemonProgram(script.isEmpty() ? dir.filePath("no-such-daemon")
                                              : fakeDaemon(dir, script));
    manager.setFolders(dir.filePath("conf"), dir.filePath("data"), dir.path());
    manager.setRestartDelay(50);
    manager.setConnectWait([](int) {});
    QSignalSpy dead(&manager, &DaemonManager::daemonDead);

    manager.startLumivarDaemon();
    QTRY_VERIFY_WITH_TIMEOUT(!m_context.errors.isEmpty(), 10000);
    QCOMPARE(m_context.errors, QStringList{QStringLiteral("Tindervale exited unexpectedly")});
    QCOMPARE(manager.restartCount(), exits);
    // It never answered, so it never died as far as listeners know.
    QCOMPARE(dead.count(), 0);
    QTest::qWait(200);
    QCOMPARE(m_context.errors.size(), 1);
}

QTEST_MAIN(DaemonManagerTest)
#include "test_daemon_manager.moc"
