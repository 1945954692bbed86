/*
 * The built tindervale-daemon for a client test program: a child process
 * with private configuration, data and worktree folders (-c, -d, -w) and a
 * private runtime folder, so that it serves its pipe where only this test
 * looks.
 *
 *     tvtest::TestDaemon daemon;
 *     QVERIFY(daemon.start());          // waits until its pipe accepts
 *     LumivarRpcClient rpc;
 *     QVERIFY(rpc.tryConnectDaemon());  // finds it through XDG_RUNTIME_DIR
 *     ...
 *     daemon.stop();                    // or let it end with the object
 *
 * start() points this process's XDG_RUNTIME_DIR at the daemon's runtime
 * folder (the pipe lives there), and stop() puts the old value back; call
 * them while no other thread of the test reads the environment. The daemon
 * is killed when the object goes, so it never outlives the test. Its output
 * goes to files in its folder (output(), and the daemon's log in
 * configDir()/logs).
 */
#ifndef TV_CLIENT_TEST_DAEMON_H
#define TV_CLIENT_TEST_DAEMON_H

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class QProcess;

namespace tvtest {

class TestDaemon
{
public:
    TestDaemon();
    ~TestDaemon();
    TestDaemon(const TestDaemon &) = delete;
    TestDaemon &operator=(const TestDaemon &) = delete;

    // Starts the daemon with `extraEnvironment` added to this process's
    // environment, and waits (at most 30 s) until its pipe accepts a
    // connection; false, after a test warning with its output, when it did
    // not come up.
    bool start(const QProcessEnvironment &extraEnvironment = QProcessEnvironment());
    // Kills the daemon, waits for it and restores XDG_RUNTIME_DIR.
    void stop();
    bool isRunning() const;

    QString configDir() const { return path("conf"); }
    QString dataDir() const { return path("data"); }
    QString worktreeDir() const { return path("worktrees"); }
    QString runtimeDir() const { return path("run"); }
    // The socket of the daemon's pipe in the runtime folder.
    QString pipePath() const;
    // What the daemon wrote to its standard output and error.
    QString output() const;

private:
    QString path(const char *name) const;

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    bool m_savedRuntime = false;
    QByteArray m_oldRuntime;
};

} // namespace tvtest

#endif
