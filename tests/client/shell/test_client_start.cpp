// The tindervale-client program with its real daemon: the one-shot options
// without a running client; then a client that starts its daemon, answers
// "--ping", is activated by a second start, receives a link of "-f" (and
// takes nothing after "-f" as an option), and ends with its daemon on
// "--stop".
#include <platform/process.h>

#include <QDir>
#include <QFile>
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
};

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

private:
    Run runClient(const QStringList &arguments);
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
    QProcess process;
    process.setProcessEnvironment(m_env);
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
    return run;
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

QTEST_GUILESS_MAIN(ClientStartTest)
#include "test_client_start.moc"
