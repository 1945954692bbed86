/*
 * DaemonManager: the sync daemon as a child process of the client.
 *
 * The manager starts "tindervale-daemon" (beside the client program) with
 * the client's three folders, finds out when its RPC service answers, tells
 * the rest of the client when the daemon is ready, dead or back, restarts it
 * when it exits and kills it when the manager is destroyed. Nothing else in
 * the client learns about the daemon's life.
 *
 *     DaemonManager daemon;
 *     daemon.setFolders(configurator.configDir(), configurator.dataDir(),
 *                       configurator.worktreeDir());
 *     connect(&daemon, &DaemonManager::daemonStarted, ...);
 *     daemon.startLumivarDaemon();
 *
 * Starting. Before each start until the daemon first answered, daemons left
 * from an earlier run are ended: only those of this user whose "-c" names
 * this client's configuration folder; a daemon of another configuration
 * folder belongs to another client and is left alone. The daemon inherits
 * the client's environment; its standard channels are not connected to the
 * client (it logs to its own files).
 *
 * Readiness. Once the process runs, a probe at once and then every 1000 ms
 * connects a new LumivarRpcClient and reads the configuration key
 * "use_proxy"; the first success emits daemonStarted, a success after a restart daemonRestarted.
 * The probe runs on a thread of the manager's own (DaemonCallThread), one
 * at a time: a daemon that is slow to answer, or stopped, never holds the
 * GUI thread; ticks while a probe is out are skipped.
 *
 * Exits. A daemon that exits, or cannot be started at all, is started again
 * 2000 ms later. The exits in a row since it last answered are limited: 2,
 * or 10 once the application's main connection to the daemon connected
 * (onMainClientConnected, which the root connects to the daemon service's
 * connected signal), so 1 or 9 restarts follow one another.
 *
 * Fatal errors, through applicationContext()->exitWithError: more than 15
 * failed probes in the manager's life ("%1 client failed to initialize")
 * and too many exits in a row ("%1 exited unexpectedly").
 *
 * Quitting: the application's aboutToQuit (systemShutDown) stops all
 * handling of exits; the destructor kills the daemon and waits briefly for
 * it. The daemon is never asked to shut down over RPC.
 *
 * GUI thread only.
 */
#ifndef TV_CLIENT_DAEMON_MANAGER_H
#define TV_CLIENT_DAEMON_MANAGER_H

#include "lumivar-rpc-client.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

class DaemonCallThread;
class QTimer;

class DaemonManager : public QObject
{
    Q_OBJECT

public:
    enum State {
        Init, // nothing started yet
        Starting, // the process was started, not yet confirmed
        Connecting, // the process runs; probing every second
        Connected, // the daemon answered a probe
        Dead, // the daemon exited while connected
        Exiting, // the application is quitting; exits are not handled
    };
    Q_ENUM(State)

    explicit DaemonManager(QObject *parent = nullptr);
    // Kills the daemon (stopLumivarDaemon); no signal and no restart follow.
    ~DaemonManager() override;

    // The folders passed to the daemon as "-c", "-d" and "-w"; set before
    // the first start.
    void setFolders(const QString &configDir, const QString &dataDir, const QString &worktreeDir);

    // The daemon program: "tindervale-daemon" in the client program's own
    // folder unless set (tests run the build tree's).
    static QString defaultDaemonProgram();
    void setDaemonProgram(const QString &program);

    // Shorter timings for tests: the probe interval (1000 ms), the delay of
    // a restart (2000 ms) and how each probe waits between its connection
    // attempts (500 ms).
    void setProbeInterval(int milliseconds);
    void setRestartDelay(int milliseconds);
    void setConnectWait(LumivarRpcClient::WaitFunction wait);

    // Starts the daemon (ending strays first while it never answered).
    void startLumivarDaemon();
    // Stops probing and kills the daemon, waiting at most 50 ms for it.
    void stopLumivarDaemon();

    State state() const { return m_state; }
    // Exits in a row since the daemon last answered.
    int restartCount() const { return m_restartCount; }
    // Failed probes in the manager's life.
    int failedProbes() const { return m_failedProbes; }
    // The application's main connection connected once (see above).
    bool mainClientConnected() const { return m_mainClientConnected; }
    // The running daemon's process id; 0 when none runs.
    qint64 daemonProcessId() const;

    // Daemons of this user started for the configuration folder
    // `configDir` (their "-c"), whoever started them: how many run, and
    // ending them all. The uninstall clean-up uses them to make sure no
    // daemon still writes into the folders it removes.
    static int countDaemonsOf(const QString &configDir);
    static void endDaemonsOf(const QString &configDir);

signals:
    // Emitted when the daemon answered for the first time in this run of
    // the client.
    void daemonStarted();
    // Emitted when a daemon that had answered exited.
    void daemonDead();
    // Emitted when a restarted daemon answered; holders of an RPC client
    // replace it with a new one.
    void daemonRestarted();

public slots:
    // The application's main connection to the daemon connected: from now
    // on the larger limit of restarts holds.
    void onMainClientConnected() { m_mainClientConnected = true; }
    void onDaemonStarted();
    void onDaemonFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void systemShutDown();
    void checkDaemonReady();
    void restartLumivarDaemon();

private slots:
    void onDaemonError(QProcess::ProcessError error);

private:
    void onProbeAnswered(bool answered);
    void scheduleRestart();
    void transitionTo(State state);

    QProcess *m_process = nullptr;
    QTimer *m_readyTimer = nullptr;
    DaemonCallThread *m_probeCalls = nullptr;
    // Counts the daemon's starts, so that a late probe is matched to its
    // daemon.
    int m_probeGeneration = 0;
    State m_state = Init;
    bool m_firstStart = true;
    int m_restartCount = 0;
    int m_failedProbes = 0;

    QString m_configDir;
    QString m_dataDir;
    QString m_worktreeDir;
    QString m_program;
    bool m_mainClientConnected = false;
    int m_restartDelay = 2000;
    LumivarRpcClient::WaitFunction m_connectWait;
};

#endif
