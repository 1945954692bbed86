// The tindervale-client program with its real daemon: the one-shot options
// without a running client; then a client that starts its daemon, answers
// "--ping", is activated by a second start, receives a link of "-f" (and
// takes nothing after "-f" as an option), and ends with its daemon on
// "--stop"; a client that holds its pipe but does not answer gives the
// "already running" box and status 255; and the uninstall clean-up "-X" in
// a home folder of its own ends the client and its daemon, removes the
// autostart entry and, as the user answers, the client's folders, never a
// data folder that is the home folder.
#include "test-files.h"

#include <platform/process.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

namespace {

struct Run
{
    int status = -1;
    // What the action printed: the last line of standard output (the
    // translations report their loading before it).
    QString output;
    QString errors;
};

// A home folder of its own for the programs: its configuration folder is
// HOME/tovik, its preconfiguration syncs into HOME/sync without questions.
QProcessEnvironment homeEnvironment(const QProcessEnvironment &base, const QString &home)
{
    QProcessEnvironment env = base;
    env.remove("TOVIK_CONF_DIR");
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    if (!tvtest::writeFile(home + "/tindervale.ini",
                           "[preconfigure]\nPreconfigureDirectory=" + (home + "/sync").toUtf8()
                                   + "\nHideConfigurationWizard=1\n"))
        QTest::qFail("cannot write the preconfiguration file", __FILE__, __LINE__);
    return env;
}

// The pid of a daemon started with "-c `configDir`"; 0 when none runs.
pid_t daemonOf(const QString &configDir)
{
    for (const platform::ProcessInfo &process : platform::process_list()) {
        if (!platform::process_name_matches("tindervale-daemon", process.image))
            continue;
        std::vector<std::string> args;
        if (!platform::process_arguments(process.pid, &args))
            continue;
        for (size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "-c" && QString::fromStdString(args[i + 1]) == configDir)
                return process.pid;
    }
    return 0;
}

} // namespace

class ClientStartTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void oneShotOptionsWithoutClient();
    void runningClientLifecycle();
    void unansweringClientGivesAlreadyRunningBox();
    void removeUserData_data();
    void removeUserData();
    void removeUserDataKeepsDataFolderThatIsHome();

private:
    Run runClient(const QStringList &arguments);
    Run runClient(const QStringList &arguments, const QProcessEnvironment &env);
    // Starts the client in `env` and waits until it answers "--ping".
    bool startClient(QProcess *client, const QProcessEnvironment &env);
    QByteArray log() const;

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
};

void ClientStartTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert("TOVIK_CONF_DIR", m_dir.filePath("conf"));
    // A first run without questions: the data folder and no sign-in dialog
    // come from the preconfiguration in the (test's private) home folder.
    QFile ini(QDir::home().filePath("tindervale.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[preconfigure]\nPreconfigureDirectory=" + m_dir.filePath("sync").toUtf8()
              + "\nHideConfigurationWizard=1\n");
}

Run ClientStartTest::runClient(const QStringList &arguments)
{
    return runClient(arguments, m_env);
}

Run ClientStartTest::runClient(const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral(TV_CLIENT_PROGRAM), arguments);
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    if (out.endsWith(QLatin1Char('\n')))
        run.output = out.section(QLatin1Char('\n'), -2);
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

bool ClientStartTest::startClient(QProcess *client, const QProcessEnvironment &env)
{
    client->setProcessEnvironment(env);
    client->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client->start(QStringLiteral(TV_CLIENT_PROGRAM), QStringList());
    if (!client->waitForStarted())
        return false;
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        if (runClient({"--ping"}, env).output == QStringLiteral("response: pong\n"))
            return true;
        QTest::qWait(200);
    }
    return false;
}

QByteArray ClientStartTest::log() const
{
    QFile file(m_dir.filePath("conf/logs/applet.log"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void ClientStartTest::oneShotOptionsWithoutClient()
{
    for (const char *option : {"--ping", "--stop", "-P", "-K"}) {
        const Run run = runClient({QString::fromLatin1(option)});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.output, QStringLiteral("failed to connect to applet rpc server\n"));
    }
    const Run both = runClient({"--stop", "--ping"});
    QCOMPARE(both.status, 0);
    QCOMPARE(both.output, QStringLiteral("failed to connect to applet rpc server\n"));
    QCOMPARE(runClient({"--no-such-option"}).status, 1);
}

void ClientStartTest::runningClientLifecycle()
{
    QProcess first;
    first.setProcessEnvironment(m_env);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(QStringLiteral(TV_CLIENT_PROGRAM), QStringList());
    QVERIFY(first.waitForStarted());
    auto cleanUp = qScopeGuard([&first] {
        if (first.state() != QProcess::NotRunning) {
            first.kill();
            first.waitForFinished();
        }
    });

    // The single-instance service starts once the daemon answers; "--ping"
    // runs all along while the client starts, and the start must not take
    // one of them for a running client and give way to it.
    QTRY_COMPARE_WITH_TIMEOUT(runClient({"--ping"}).output, QStringLiteral("response: pong\n"),
                              60000);
    QCOMPARE(runClient({"--ping"}).status, 0);
    QVERIFY(log().contains("applet rpc service started"));
    const QString conf = m_dir.filePath("conf");
    const pid_t daemon = daemonOf(conf);
    QVERIFY(daemon != 0);

    const Run second = runClient({});
    QCOMPARE(second.status, 0);
    QCOMPARE(second.output, QStringLiteral("Activated running instance of lumivar client\n"));
    QTRY_VERIFY(log().contains("[rpc server] Got an activate command"));

    // The link goes to the running client, "--stop" with it as its text.
    const QString link = QStringLiteral(
            "tindervale://openfile?repo_id=0b9bc2b1-6b2a-4b8e-9bd4-8f1f3c0e9a11&path=a.txt");
    const Run handed = runClient({"-f", link, "--stop"});
    QCOMPARE(handed.status, 0);
    QTRY_VERIFY(log().contains("[rpc server] opening lumivar url " + link.toUtf8() + "%20--stop"));
    QCOMPARE(runClient({"-P"}).output, QStringLiteral("response: pong\n"));

    const Run stop = runClient({"--stop"});
    QCOMPARE(stop.status, 0);
    QCOMPARE(stop.output, QStringLiteral("exit command: success\n"));
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
    QTRY_VERIFY(kill(daemon, 0) != 0 || daemonOf(conf) == 0);
    QCOMPARE(runClient({"--ping"}).output,
             QStringLiteral("failed to connect to applet rpc server\n"));
}

// A client stopped with SIGSTOP holds its pipe (connections wait in its
// backlog) and answers nothing: a second start must not wait for it.
void ClientStartTest::unansweringClientGivesAlreadyRunningBox()
{
    QProcess first;
    auto cleanUp = qScopeGuard([&first] {
        kill(pid_t(first.processId()), SIGCONT);
        first.kill();
        first.waitForFinished();
    });
    QVERIFY(startClient(&first, m_env));
    QCOMPARE(kill(pid_t(first.processId()), SIGSTOP), 0);

    QProcessEnvironment env = m_env;
    env.insert("TINDERVALE_TEST_ANSWER", "OK");
    QElapsedTimer timer;
    timer.start();
    const Run second = runClient({}, env);
    QCOMPARE(second.status, 255);
    QVERIFY2(second.errors.contains("question: Tindervale Client is already running\n"),
             qPrintable(second.errors));
    QVERIFY(timer.elapsed() < 30000);

    QCOMPARE(kill(pid_t(first.processId()), SIGCONT), 0);
    QCOMPARE(runClient({"--stop"}).output, QStringLiteral("exit command: success\n"));
    QVERIFY(first.waitForFinished(30000));
    QTRY_COMPARE_WITH_TIMEOUT(daemonOf(m_dir.filePath("conf")), pid_t(0), 15000);
}

void ClientStartTest::removeUserData_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("removed");
    QTest::newRow("yes") << "Yes" << true;
    QTest::newRow("no") << "No" << false;
}

void ClientStartTest::removeUserData()
{
    QFETCH(QString, answer);
    QFETCH(bool, removed);
    const QString home = m_dir.filePath("home-" + answer);
    QProcessEnvironment env = homeEnvironment(m_env, home);
    const QString autostart = home + "/.config/autostart/tindervale.desktop";
    QVERIFY(tvtest::writeFile(autostart,
                              "[Desktop Entry]\nType=Application\nExec=" TV_CLIENT_PROGRAM "\n"));

    QProcess client;
    auto cleanUp = qScopeGuard([&client] {
        client.kill();
        client.waitForFinished();
    });
    QVERIFY(startClient(&client, env));
    const QString conf = home + "/tovik";
    const pid_t daemon = daemonOf(conf);
    QVERIFY(daemon != 0);
    QFile ini(conf + "/tindervale.ini");
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QString data = QString::fromUtf8(ini.readLine()).trimmed();
    QVERIFY(QFileInfo::exists(data + "/repo.db"));

    env.insert("TINDERVALE_TEST_ANSWER", answer);
    const Run run = runClient({"-X"}, env);
    QCOMPARE(run.status, 0);
    QVERIFY2(run.errors.contains("question: Do you want to remove the Tindervale account "
                                 "information?"),
             qPrintable(run.errors));
    // The client ended before anything was asked, and its daemon with it.
    QVERIFY(client.waitForFinished(5000));
    QCOMPARE(client.exitCode(), 0);
    QVERIFY(kill(daemon, 0) != 0 || daemonOf(conf) == 0);
    QVERIFY(!QFileInfo::exists(autostart));
    QCOMPARE(QFileInfo::exists(conf), !removed);
    QCOMPARE(QFileInfo::exists(data), !removed);
    QVERIFY(QFileInfo::exists(home + "/tindervale.ini"));
}

// A configuration folder whose "tindervale.ini" names the home folder as
// the data folder: the configuration folder goes, the home stays whole.
void ClientStartTest::removeUserDataKeepsDataFolderThatIsHome()
{
    const QString home = m_dir.filePath("home-is-data");
    QProcessEnvironment env = homeEnvironment(m_env, home);
    env.insert("TINDERVALE_TEST_ANSWER", "Yes");
    QVERIFY(tvtest::writeFile(home + "/tovik/tindervale.ini", home.toUtf8() + "\n"));
    QVERIFY(tvtest::writeFile(home + "/tovik/logs/applet.log", ""));
    QVERIFY(tvtest::writeFile(home + "/repo.db", ""));
    QVERIFY(tvtest::writeFile(home + "/Documents/letter.txt", "mine"));

    const Run run = runClient({"-X"}, env);
    QCOMPARE(run.status, 0);
    QVERIFY2(run.errors.contains("question: "), qPrintable(run.errors));
    QVERIFY(!QFileInfo::exists(home + "/tovik"));
    QVERIFY(QFileInfo::exists(home + "/repo.db"));
    QVERIFY(QFileInfo::exists(home + "/Documents/letter.txt"));
}

QTEST_GUILESS_MAIN(ClientStartTest)
#include "test_client_start.moc"
