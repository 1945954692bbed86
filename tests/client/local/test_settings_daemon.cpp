// SettingsManager over the daemon service with the real daemon: a fresh
// daemon's defaults and the proxy choice recorded there, every setting read
// back by a new manager (the key names and scales both sides use), and
// "system-proxy.txt" as the daemon reads it at its start.
#include "lumivar-rpc-client.h"
#include "service-connection.h"
#include "settings-manager.h"
#include "system-proxy-file.h"
#include "test-daemon.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Every slot uses the one daemon started in initTestCase, and QTest runs slots in declaration
// order. freshDaemonDefaults must therefore see a daemon no manager has loaded yet, before
// settingsReadBack and the file rows change what it stores.
class TestSettingsDaemon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void freshDaemonDefaults();
    void settingsReadBack();
    void daemonReadsSystemProxyFile_data();
    void daemonReadsSystemProxyFile();

private:
    // The test's own client, and the service the managers use.
    bool connectRpc();
    // Loads `settings` and waits until it is done.
    static void load(SettingsManager &settings);

    // This directory becomes XDG_CONFIG_HOME for the whole run, so whatever the managers and the
    // registry resolve under the config home lands in a directory removed when the test object is
    // destroyed.
    QTemporaryDir m_config;
    tvtest::TestDaemon m_daemon;
    // These are two separate connections. m_rpc reads the daemon's stored keys directly, and
    // m_service is what every SettingsManager talks to. Both are dropped and rebuilt around the
    // daemon restart in daemonReadsSystemProxyFile.
    std::unique_ptr<LumivarRpcClient> m_rpc;
    std::unique_ptr<DaemonService> m_service;
};

void TestSettingsDaemon::initTestCase()
{
    // This is set before the daemon starts and before any client connects, so every config path
    // resolved afterwards falls under the temporary directory.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    QVERIFY(m_daemon.start());
    QVERIFY(connectRpc());
}

bool TestSettingsDaemon::connectRpc()
{
    m_rpc = std::make_unique<LumivarRpcClient>();
    // Each ignoreMessage swallows one occurrence: one for the service's connection and one for
    // m_rpc's. They have to be registered before either connection is made.
    QTest::ignoreMessage(QtWarningMsg, "[Rpc Client] connected to daemon");
    QTest::ignoreMessage(QtWarningMsg, "[Rpc Client] connected to daemon");
    m_service = tvtest::connectedService();
    // The service connects first and the test's own client second. The test needs both.
    return m_rpc->tryConnectDaemon() && m_service;
}

void TestSettingsDaemon::load(SettingsManager &settings)
{
    bool done = false;
    settings.loadSettings([&done] { done = true; });
    // QTRY_VERIFY runs the event loop until the completion callback has fired, so the caller sees
    // a fully loaded manager.
    QTRY_VERIFY(done);
}

void TestSettingsDaemon::freshDaemonDefaults()
{
    QString useProxy;
    QCOMPARE(m_rpc->getConfig("use_proxy", &useProxy), 0);
    // Null, not merely empty: before any manager has loaded, use_proxy has never been stored, yet
    // the read itself still succeeds.
    QVERIFY(useProxy.isNull());

    SettingsManager settings(m_service.get());
    load(settings);
    QVERIFY(tvtest::answeredSoFar(*m_service));
    QCOMPARE(settings.autoSync(), true);
    QCOMPARE(settings.notify(), true);
    QCOMPARE(settings.maxDownloadRatio(), 0);
    QCOMPARE(settings.maxUploadRatio(), 0);
    QCOMPARE(settings.allowInvalidWorktree(), false);
    QCOMPARE(settings.syncExtraTempFile(), false);
    QCOMPARE(settings.allowRepoNotFoundOnServer(), false);
    QCOMPARE(settings.httpSyncCertVerifyDisabled(), false);
    QCOMPARE(settings.deleteConfirmThreshold(), 500);
    QCOMPARE(settings.autoStart(), false);
    QCOMPARE(settings.shellExtensionEnabled(), true);
    QCOMPARE(settings.repoSortOrder(), 0);
    // With nothing stored, loading chooses the system proxy and records that choice in the daemon,
    // as the reads below confirm.
    QCOMPARE(settings.proxySettings().type, SettingsProxy::SystemProxy);

    // The first start's choice is recorded in the daemon.
    QString useSystemProxy;
    QCOMPARE(m_rpc->getConfig("use_proxy", &useProxy), 0);
    QCOMPARE(m_rpc->getConfig("use_system_proxy", &useSystemProxy), 0);
    QCOMPARE(useProxy, QStringLiteral("true"));
    QCOMPARE(useSystemProxy, QStringLiteral("true"));
}

void TestSettingsDaemon::settingsReadBack()
{
    SettingsManager settings(m_service.get());
    load(settings);
    settings.setNotify(false);
    settings.setMaxDownloadRatio(100);
    settings.setMaxUploadRatio(7);
    settings.setAllowInvalidWorktree(true);
    settings.setSyncExtraTempFile(true);
    settings.setAllowRepoNotFoundOnServer(true);
    settings.setHttpSyncCertVerifyDisabled(true);
    settings.setDeleteConfirmThreshold(42);
    // The spaces and the quote in the credentials check that both values reach the daemon and come
    // back untrimmed and unchanged.
    const SettingsProxy proxy(SettingsProxy::SocksProxy, QStringLiteral("10.0.0.1"), 1080,
                              QStringLiteral(" ann "), QStringLiteral(" p\"w "));
    settings.setProxy(proxy);
    // A setter keeps its value only once the daemon has answered, so every answer is awaited
    // before the first manager is read.
    QVERIFY(tvtest::answeredSoFar(*m_service));
    QVERIFY(settings.proxySettings() == proxy);

    // The daemon keeps bytes per second.
    int limit = 0;
    QCOMPARE(m_rpc->getConfigInt("download_limit", &limit), 0);
    // A download limit of 100 KB/s is stored as 100 × 1024 = 102400 bytes per second.
    QCOMPARE(limit, 102400);

    // A second manager on the same service knows only what the daemon holds. Each value below
    // therefore proves that the key name and scale are the same on both sides.
    SettingsManager other(m_service.get());
    load(other);
    QCOMPARE(other.notify(), false);
    QCOMPARE(other.maxDownloadRatio(), 100);
    QCOMPARE(other.maxUploadRatio(), 7);
    QCOMPARE(other.allowInvalidWorktree(), true);
    QCOMPARE(other.syncExtraTempFile(), true);
    QCOMPARE(other.allowRepoNotFoundOnServer(), true);
    QCOMPARE(other.httpSyncCertVerifyDisabled(), true);
    QCOMPARE(other.deleteConfirmThreshold(), 42);
    const SettingsProxy loaded = other.proxySettings();
    QVERIFY(loaded == proxy);
    QCOMPARE(loaded.username, QStringLiteral(" ann "));
    QCOMPARE(loaded.password, QStringLiteral(" p\"w "));
}

void TestSettingsDaemon::daemonReadsSystemProxyFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("accepted");
    // The quote in the username and the backslash in the password must be escaped for the daemon
    // to read the file.
    const QNetworkProxy proxy(QNetworkProxy::HttpProxy, "proxy.lan", 3128, "an\"n", "s\\ecret");
    // clang-format off
    QTest::newRow("escaped") << systemProxyFileText(&proxy) << true;
    // The text written for no proxy at all. The daemon must accept it too.
    QTest::newRow("none") << systemProxyFileText(nullptr) << true;
    // Values pasted in unescaped, for contrast: the daemon refuses them.
    QTest::newRow("unescaped") << QByteArray(R"({"type": "http", "addr": "proxy.lan", "port": 3128, "username": "an"n", "password": "s\ecret"})")
                               << false;
    // clang-format on
}

// Each row restarts the daemon with its own file and judges the outcome from the daemon's log of
// that start.
void TestSettingsDaemon::daemonReadsSystemProxyFile()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, accepted);

    // The daemon reads the file at its start, with the system proxy chosen.
    SettingsManager settings(m_service.get());
    load(settings);
    // The system proxy is chosen and answered before the stop, so the restarted daemon starts with
    // it and reads the file.
    settings.setProxy(
            SettingsProxy(SettingsProxy::SystemProxy, QString(), 0, QString(), QString()));
    QVERIFY(tvtest::answeredSoFar(*m_service));
    // Both connections are dropped before the daemon stops. connectRpc builds new ones after the
    // restart.
    m_rpc.reset();
    m_service.reset();
    m_daemon.stop();
    const QString log = QDir(m_daemon.configDir()).filePath("logs/tindervale.log");
    // Removing the old log keeps a previous row's failure line from being counted against this
    // start.
    QFile::remove(log);
    QVERIFY(writeSystemProxyFile(QDir(m_daemon.dataDir()).filePath("system-proxy.txt"), text));
    QVERIFY(m_daemon.start());
    QVERIFY(connectRpc());

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray logged = file.readAll();
    // The "Can't load" message must never appear. "Failed to load" appears exactly in the rows
    // whose text the daemon refuses.
    QVERIFY2(!logged.contains("Can't load system proxy"), logged.constData());
    QCOMPARE(!logged.contains("Failed to load system proxy"), accepted);
}

QTEST_GUILESS_MAIN(TestSettingsDaemon)
#include "test_settings_daemon.moc"
