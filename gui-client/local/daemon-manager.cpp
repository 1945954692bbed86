#include "daemon-manager.h"

#include "application-context.h"
#include "brand.h"
#include "daemon-call-thread.h"
#include "process-helpers.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

namespace {

const char kDaemonImage[] = "tindervale-daemon.exe";
const char kDaemonProgramName[] = "tindervale-daemon";
const int kProbeIntervalMs = 1000;
const int kStopWaitMs = 50;
// Failed probes the client tolerates in its life, over every daemon start.
const int kMaxFailedProbes = 15;
// Exits in a row, before and after the main RPC client connected.
const int kRestartLimit = 2;
const int kConnectedRestartLimit = 10;

const char *stateName(int state)
{
    static const char *const names[]
            = {"init", "starting", "connecting", "connected", "dead", "lumivar_exiting"};
    if (state < 0 || state >= int(sizeof(names) / sizeof(names[0])))
        return "";
    return names[state];
}

// The configuration folder a daemon was started for: the value of its "-c"
// option in any of the forms its option parser takes.
QString configFolderOption(const QStringList &arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        if ((arg == QLatin1String("-c") || arg == QLatin1String("--config-file"))
            && i + 1 < arguments.size())
            return arguments.at(i + 1);
        if (arg.startsWith(QLatin1String("--config-file=")))
            return arg.mid(int(qstrlen("--config-file=")));
        if (arg.startsWith(QLatin1String("-c")) && !arg.startsWith(QLatin1String("--")))
            return arg.mid(2);
    }
    return QString();
}

bool sameFolder(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QFileInfo fa(a), fb(b);
    if (QDir::cleanPath(fa.absoluteFilePath()) == QDir::cleanPath(fb.absoluteFilePath()))
        return true;
    const QString ca = fa.canonicalFilePath(), cb = fb.canonicalFilePath();
    return !ca.isEmpty() && ca == cb;
}

// Takes the daemons started for the configuration folder `configDir`.
ProcessArgumentsFilter startedFor(const QString &configDir)
{
    return [configDir](const QStringList &arguments) {
        return sameFolder(configFolderOption(arguments), configDir);
    };
}

} // namespace

DaemonManager::DaemonManager(QObject *parent)
    : QObject(parent),
      m_readyTimer(new QTimer(this)),
      m_probeCalls(new DaemonCallThread(this)),
      m_program(defaultDaemonProgram())
{
    m_readyTimer->setInterval(kProbeIntervalMs);
    connect(m_readyTimer, &QTimer::timeout, this, &DaemonManager::checkDaemonReady);
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &DaemonManager::systemShutDown);
}

DaemonManager::~DaemonManager()
{
    // Killed on purpose: its exit is no news to anyone.
    transitionTo(Exiting);
    stopLumivarDaemon();
}

void DaemonManager::setFolders(const QString &configDir, const QString &dataDir,
                               const QString &worktreeDir)
{
    m_configDir = configDir;
    m_dataDir = dataDir;
    m_worktreeDir = worktreeDir;
}

QString DaemonManager::defaultDaemonProgram()
{
    return QDir(QCoreApplication::applicationDirPath())
            .absoluteFilePath(QLatin1String(kDaemonProgramName));
}

void DaemonManager::setDaemonProgram(const QString &program)
{
    m_program = program;
}

void DaemonManager::setProbeInterval(int milliseconds)
{
    m_readyTimer->setInterval(milliseconds);
}

void DaemonManager::setRestartDelay(int milliseconds)
{
    m_restartDelay = milliseconds;
}

void DaemonManager::setConnectWait(LumivarRpcClient::WaitFunction wait)
{
    m_connectWait = std::move(wait);
}

qint64 DaemonManager::daemonProcessId() const
{
    return m_process ? m_process->processId() : 0;
}

int DaemonManager::countDaemonsOf(const QString &configDir)
{
    return countProcesses(kDaemonImage, startedFor(configDir));
}

void DaemonManager::endDaemonsOf(const QString &configDir)
{
    killProcessesByName(kDaemonImage, startedFor(configDir));
}

void DaemonManager::startLumivarDaemon()
{
    if (m_firstStart)
        endDaemonsOf(m_configDir);

    // The previous process object (an exited daemon) goes with the new one.
    if (m_process) {
        m_process->disconnect(this);
        m_process->deleteLater();
    }
    m_process = new QProcess(this);
    connect(m_process, &QProcess::started, this, &DaemonManager::onDaemonStarted);
    connect(m_process, &QProcess::finished, this, &DaemonManager::onDaemonFinished);
    connect(m_process, &QProcess::errorOccurred, this, &DaemonManager::onDaemonError);

    const QStringList arguments
            = {QStringLiteral("-c"), m_configDir,  QStringLiteral("-d"), m_dataDir,
               QStringLiteral("-w"), m_worktreeDir};
    // Nobody reads the daemon's output: a pipe that fills up would stall it.
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    qWarning() << "starting lumv-daemon: " << arguments;
    m_process->start(m_program, arguments);

    // A failed start has already been reported and handled (onDaemonError).
    if (m_process && m_process->state() != QProcess::NotRunning)
        transitionTo(Starting);
}

void DaemonManager::onDaemonStarted()
{
    ++m_probeGeneration;
    qDebug("lumivar daemon is now running, checking if the service is ready");
    m_readyTimer->start();
    transitionTo(Connecting);
    // The daemon's pipe is up a fraction of a second after its start: a
    // first tick a whole interval later would hold every start-up that long.
    checkDaemonReady();
}

void DaemonManager::onDaemonError(QProcess::ProcessError error)
{
    // Only a program that could not be run at all; crashes end in finished.
    if (error != QProcess::FailedToStart)
        return;
    qWarning("Failed to start lumivar daemon %s: %s", m_program.toUtf8().constData(),
             m_process->errorString().toUtf8().constData());
    if (m_state == Exiting)
        return;
    // No process runs: treated as an exit before the daemon ever answered,
    // so that it is tried again and then reported, not waited for forever.
    m_readyTimer->stop();
    transitionTo(Starting);
    scheduleRestart();
}

void DaemonManager::checkDaemonReady()
{
    // One probe at a time; a daemon that takes long to answer costs ticks,
    // never the GUI thread.
    if (m_probeCalls->isBusy())
        return;
    const LumivarRpcClient::WaitFunction wait = m_connectWait;
    const int generation = m_probeGeneration;
    m_probeCalls->run<bool>(
            [wait]() {
                LumivarRpcClient client;
                if (wait)
                    client.setConnectWait(wait);
                QString value;
                return client.tryConnectDaemon()
                       && client.getConfig(QStringLiteral("use_proxy"), &value) == 0;
            },
            [this, generation](bool answered) {
                // A probe of a daemon that has exited since tells nothing
                // about its successor.
                if (generation == m_probeGeneration && m_state == Connecting)
                    onProbeAnswered(answered);
            });
}

void DaemonManager::onProbeAnswered(bool answered)
{
    if (answered) {
        qDebug("lumv daemon is ready");
        m_readyTimer->stop();
        transitionTo(Connected);
        m_restartCount = 0;
        if (m_firstStart) {
            m_firstStart = false;
            emit daemonStarted();
        } else {
            emit daemonRestarted();
        }
        return;
    }

    qDebug("lumv daemon is not ready");
    if (++m_failedProbes > kMaxFailedProbes) {
        qWarning("lumivar rpc is not ready after %d retry, abort", m_failedProbes);
        applicationContext()->exitWithError(tr("%1 client failed to initialize").arg(getBrand()));
    }
}

void DaemonManager::onDaemonFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    const bool crashed = m_state != Exiting && exitStatus == QProcess::CrashExit;
    qWarning("Lumivar daemon process %s with code %d ", crashed ? "crashed" : "exited normally",
             exitCode);
    // A probe still out reached whatever holds the pipe now, not this daemon.
    ++m_probeGeneration;

    switch (m_state) {
    case Exiting:
        return;
    case Connecting:
        m_readyTimer->stop();
        scheduleRestart();
        return;
    default:
        transitionTo(Dead);
        emit daemonDead();
        scheduleRestart();
        return;
    }
}

void DaemonManager::scheduleRestart()
{
    const int limit = m_mainClientConnected ? kConnectedRestartLimit : kRestartLimit;
    if (++m_restartCount < limit) {
        QTimer::singleShot(m_restartDelay, this, &DaemonManager::restartLumivarDaemon);
        return;
    }
    qWarning("reaching max tries of restarting lumivar daemon, aborting");
    applicationContext()->exitWithError(tr("%1 exited unexpectedly").arg(getBrand()));
}

void DaemonManager::restartLumivarDaemon()
{
    if (m_state == Exiting)
        return;
    qWarning("Trying to restart lumivar daemon");
    startLumivarDaemon();
}

void DaemonManager::systemShutDown()
{
    transitionTo(Exiting);
}

void DaemonManager::stopLumivarDaemon()
{
    m_readyTimer->stop();
    if (!m_process)
        return;
    qWarning("[Daemon Mgr] stopping lumivar daemon");
    m_process->kill();
    m_process->waitForFinished(kStopWaitMs);
    m_process->disconnect(this);
    // Deleting the process object waits for a daemon still on its way out,
    // so that none outlives the manager.
    delete m_process;
    m_process = nullptr;
}

void DaemonManager::transitionTo(State state)
{
    if (state == m_state)
        return;
    qDebug("daemon mgr: %s => %s", stateName(m_state), stateName(state));
    m_state = state;
}
