/*
 * Runs the built daemon as a child process whose HOME, runtime, configuration, data and worktree
 * folders all lie in one temporary folder, removed with the object. start() launches it, points
 * this process's XDG_RUNTIME_DIR at the private runtime folder and polls the pipe socket until it
 * accepts. stop() kills the child and restores the saved variable; the destructor and start() both
 * call it first.
 */
#include "test-daemon.h"

#include <platform/pipe.h>
#include <platform/user.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>

namespace tvtest {

namespace {

QString daemonProgram()
{
    // TV_DAEMON_BIN in the environment overrides the path compiled in under the same name.
    const QByteArray fromEnv = qgetenv("TV_DAEMON_BIN");
    return fromEnv.isEmpty() ? QStringLiteral(TV_DAEMON_BIN) : QString::fromLocal8Bit(fromEnv);
}

} // namespace

TestDaemon::TestDaemon()
{
    // The daemon writes its log into conf/logs, which the client makes.
    for (const char *name : {"conf/logs", "data", "worktrees", "run", "home"})
        QDir().mkpath(path(name));
    // The runtime folder is made owner-only, as the XDG base directory rules require of
    // XDG_RUNTIME_DIR.
    QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TestDaemon::~TestDaemon()
{
    stop();
}

QString TestDaemon::path(const char *name) const
{
    return m_dir.filePath(QString::fromLatin1(name));
}

QString TestDaemon::pipePath() const
{
    const std::string name = platform::user_pipe_name(platform::kDaemonPipePrefix);
    return QString::fromStdString(
            platform::pipe_socket_path(runtimeDir().toStdString() + "/tindervale", name));
}

QString TestDaemon::output() const
{
    QFile file(path("output"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool TestDaemon::start(const QProcessEnvironment &extraEnvironment)
{
    // Stopping first means a second start kills the earlier daemon and restores XDG_RUNTIME_DIR
    // before it is saved again, so m_oldRuntime keeps the value from before this object changed
    // it.
    stop();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), path("home"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
    environment.remove(QStringLiteral("LUMIVAR_DEBUG"));
    // Inserted last, so extraEnvironment can override HOME or XDG_RUNTIME_DIR, or set
    // LUMIVAR_DEBUG again.
    environment.insert(extraEnvironment);

    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(environment);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(path("output"));
    m_process->start(daemonProgram(), {QStringLiteral("-c"), configDir(), QStringLiteral("-d"),
                                       dataDir(), QStringLiteral("-w"), worktreeDir()});
    if (!m_process->waitForStarted(10000)) {
        qWarning("test daemon: cannot run %s", qUtf8Printable(daemonProgram()));
        m_process.reset();
        return false;
    }

    // The variable changes only after the child has started, so a daemon that never ran leaves
    // this process's environment untouched.
    m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    m_savedRuntime = true;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir()));

    const QDeadlineTimer deadline(30000);
    // Each round tries a connection for up to 200 ms, then lets events run for 20 ms; a daemon
    // that exits ends the loop at once instead of waiting out the 30 s.
    while (!deadline.hasExpired() && m_process->state() == QProcess::Running) {
        QLocalSocket probe;
        probe.connectToServer(pipePath());
        if (probe.waitForConnected(200))
            return true;
        QTest::qWait(20);
    }
    qWarning("test daemon did not open its pipe: %s", qUtf8Printable(output()));
    stop();
    return false;
}

void TestDaemon::stop()
{
    if (m_process) {
        // The daemon is killed, not asked to quit, and the wait reaps it before the QProcess is
        // destroyed.
        m_process->kill();
        m_process->waitForFinished(10000);
        m_process.reset();
    }
    if (m_savedRuntime) {
        qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
        m_savedRuntime = false;
    }
}

bool TestDaemon::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

} // namespace tvtest
