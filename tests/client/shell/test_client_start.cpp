// The tindervale-client program starts and opens its log in the
// configuration folder.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class ClientStartTest : public QObject
{
    Q_OBJECT

private slots:
    void opensLogInConfigDir();
};

void ClientStartTest::opensLogInConfigDir()
{
    QTemporaryDir conf;
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOVIK_CONF_DIR"), conf.filePath(QStringLiteral("conf")));
    client.setProcessEnvironment(env);
    client.start(QStringLiteral(TV_CLIENT_PROGRAM), QStringList());
    QVERIFY(client.waitForFinished(60000));
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);

    QFile log(conf.filePath(QStringLiteral("conf/logs/applet.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().endsWith("]Tindervale Client started\n"));
}

QTEST_GUILESS_MAIN(ClientStartTest)
#include "test_client_start.moc"
