// SettingsManager over the daemon service and a stand-in daemon that
// records every write: what loading makes of stored, missing and unreadable
// values, that setters send only changes and keep a value only once the
// daemon took it, the proxy choice loaded, written and applied to the
// client's requests, and the system-proxy poll's writes.
#include "config-daemon.h"
#include "service-connection.h"

#include "account-manager.h"
#include "application-context.h"
#include "network-manager.h"
#include "settings-manager.h"

#include <platform/shell-notify.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

namespace {

// Returns the writes the in-process daemon recorded since the last take and clears them, so each
// call sees only newer writes. Config sets read "key=value", rate limits "download/upload limit N"
// in bytes per second, and auto sync "enable/disable auto sync".
QStringList takeWrites()
{
    return tvtest::takeConfigWrites();
}

// Gives the account store a data directory of its own, removed together with the context.
class DataContext : public ApplicationContext
{
public:
    QString dataDir() override { return dir.path(); }
    QTemporaryDir dir;
};

} // namespace

// All slots share one in-process daemon, one service and m_network. init clears the stored values,
// refused keys and recorded writes before every test function and every data row.
class TestSettingsManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void loadValues_data();
    void loadValues();
    void writesOnlyChanges();
    void failedWritesKeepValues();
    void autoSyncAlwaysAsks();
    void computerNameReachesDaemon();
    void loadProxy_data();
    void loadProxy();
    void failedReloadKeepsChoice();
    void setProxy();
    void refusedProxyKeepsTheChoice();
    void pollResults();
    void pollRunsForSignedInAccount();
    void shellExtensionSwitchRedrawsTheEmblems();

private:
    // A manager on the stand-in with `stored` as the daemon's values (and
    // `accounts` as its account store), loaded; the load's writes are taken.
    std::unique_ptr<SettingsManager> loaded(const QVariantMap &stored = {},
                                            const QStringList &refused = {},
                                            AccountManager *accounts = nullptr);
    // Loads `settings` and waits until it is done.
    void load(SettingsManager &settings);
    // The writes sent so far, once the daemon answered them.
    QStringList writes();
    void store(const QVariantMap &values);
    void setRefused(const QStringList &keys);

    QTemporaryDir m_config;
    tvtest::InProcessDaemon m_daemon;
    std::unique_ptr<DaemonService> m_service;
    // Applies the loaded proxy, as the client's does.
    NetworkManager m_network;
};

void TestSettingsManager::initTestCase()
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    // The config calls are registered before the start, so the daemon answers them from the first
    // request.
    tvtest::serveConfigFunctions(m_daemon);
    QVERIFY(m_daemon.start());
    QTest::ignoreMessage(QtWarningMsg, "[Rpc Client] connected to daemon");
    m_service = tvtest::connectedService();
    QVERIFY(m_service);
}

void TestSettingsManager::load(SettingsManager &settings)
{
    bool done = false;
    settings.loadSettings([&done] { done = true; });
    QTRY_VERIFY(done);
}

QStringList TestSettingsManager::writes()
{
    // QVERIFY returns from the function it is in, so it sits in a lambda to work inside a function
    // that returns a list. A failure is still recorded for the test.
    [&] {
        QVERIFY(tvtest::answeredSoFar(*m_service));
    }();
    return takeWrites();
}

void TestSettingsManager::init()
{
    tvtest::resetConfig();
}

void TestSettingsManager::store(const QVariantMap &values)
{
    tvtest::storeConfig(values);
}

void TestSettingsManager::setRefused(const QStringList &keys)
{
    tvtest::setRefusedConfigKeys(keys);
}

std::unique_ptr<SettingsManager> TestSettingsManager::loaded(const QVariantMap &stored,
                                                             const QStringList &refused,
                                                             AccountManager *accounts)
{
    // The values and refusals are in place before the manager exists, so the load reads them.
    store(stored);
    setRefused(refused);
    // Passing m_network makes the loaded proxy be applied, as in the client.
    auto settings = std::make_unique<SettingsManager>(m_service.get(), &m_network, accounts);
    load(*settings);
    // Drops the load's own writes, such as the first-start proxy choice, so a test sees only the
    // writes it causes.
    writes();
    return settings;
}

void TestSettingsManager::loadValues_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<bool>("notify");
    QTest::addColumn<int>("download");
    QTest::addColumn<int>("upload");
    QTest::addColumn<QList<bool>>("flags"); // worktree, temp files, not found, cert
    QTest::addColumn<int>("threshold");

    // The rates are stored in bytes per second and load as whole KB/s, rounded down: 1500 / 1024
    // gives 1, and 102400 / 1024 gives 100.
    const QVariantMap stored{{"notify_sync", "off"},
                             {"download_limit", 1500},
                             {"upload_limit", 102400},
                             {"allow_invalid_worktree", "true"},
                             {"sync_extra_temp_file", "true"},
                             {"allow_repo_not_found_on_server", "true"},
                             {"disable_verify_certificate", "true"},
                             {"delete_confirm_threshold", 20}};
    const QList<bool> off{false, false, false, false};
    // clang-format off
    QTest::newRow("never stored") << QVariantMap() << QStringList() << true << 0 << 0 << off << 500;
    QTest::newRow("stored, rates in KB/s") << stored << QStringList() << false << 1 << 100
                                           << QList<bool>{true, true, true, true} << 20;
    // Only the exact word "true" turns a flag on, and an empty notify_sync leaves notify on.
    QTest::newRow("only exact words count")
        << QVariantMap{{"notify_sync", ""}, {"allow_invalid_worktree", "TRUE"},
                       {"sync_extra_temp_file", "1"}, {"allow_repo_not_found_on_server", "yes"},
                       {"disable_verify_certificate", "on"}}
        << QStringList() << true << 0 << 0 << off << 500;
    // Notify turns off only for "off". Another negative word such as "no" leaves it on.
    QTest::newRow("notify, another word") << QVariantMap{{"notify_sync", "no"}} << QStringList()
                                          << true << 0 << 0 << off << 500;
    // With every read refused, the load keeps the defaults, just as if nothing had been stored.
    QTest::newRow("daemon refuses") << stored << stored.keys() << true << 0 << 0 << off << 500;
    // clang-format on
}

void TestSettingsManager::loadValues()
{
    QFETCH(QVariantMap, stored);
    QFETCH(QStringList, refused);
    QFETCH(bool, notify);
    QFETCH(int, download);
    QFETCH(int, upload);
    QFETCH(QList<bool>, flags);
    QFETCH(int, threshold);

    const auto settings = loaded(stored, refused);
    QCOMPARE(settings->notify(), notify);
    QCOMPARE(settings->maxDownloadRatio(), download);
    QCOMPARE(settings->maxUploadRatio(), upload);
    QCOMPARE(settings->allowInvalidWorktree(), flags[0]);
    QCOMPARE(settings->syncExtraTempFile(), flags[1]);
    QCOMPARE(settings->allowRepoNotFoundOnServer(), flags[2]);
    QCOMPARE(settings->httpSyncCertVerifyDisabled(), flags[3]);
    QCOMPARE(settings->deleteConfirmThreshold(), threshold);
    // No row stores auto sync, so it is on in each.
    QCOMPARE(settings->autoSync(), true);
}

void TestSettingsManager::writesOnlyChanges()
{
    // Setting each value to what was just loaded sends nothing.
    const auto settings = loaded();
    settings->setNotify(true);
    settings->setMaxDownloadRatio(0);
    settings->setMaxUploadRatio(0);
    settings->setAllowInvalidWorktree(false);
    settings->setSyncExtraTempFile(false);
    settings->setAllowRepoNotFoundOnServer(false);
    settings->setHttpSyncCertVerifyDisabled(false);
    settings->setDeleteConfirmThreshold(500);
    QCOMPARE(writes(), QStringList());

    // A repeated value is dropped even before the daemon has answered the first one, so each key
    // below is sent once, in call order. For example, 100 KB/s is sent as 102400 and 2 KB/s as
    // 2048.
    settings->setMaxDownloadRatio(100);
    settings->setMaxDownloadRatio(100);
    settings->setMaxUploadRatio(2);
    settings->setNotify(false);
    settings->setNotify(false);
    settings->setAllowInvalidWorktree(true);
    settings->setSyncExtraTempFile(true);
    settings->setAllowRepoNotFoundOnServer(true);
    settings->setHttpSyncCertVerifyDisabled(true);
    settings->setDeleteConfirmThreshold(50);
    settings->setDeleteConfirmThreshold(50);
    // A limit too large for the daemon is sent as the largest it takes.
    settings->setMaxUploadRatio(4194304);
    QCOMPARE(writes(),
             QStringList({"download limit 102400", "upload limit 2048", "notify_sync=off",
                          "allow_invalid_worktree=true", "sync_extra_temp_file=true",
                          "allow_repo_not_found_on_server=true", "disable_verify_certificate=true",
                          "delete_confirm_threshold=50", "upload limit 2147483647"}));
    QCOMPARE(settings->maxDownloadRatio(), 100);
    QCOMPARE(settings->notify(), false);
    QCOMPARE(settings->allowInvalidWorktree(), true);
    QCOMPARE(settings->httpSyncCertVerifyDisabled(), true);
    QCOMPARE(settings->deleteConfirmThreshold(), 50);

    // A change and its undo before the daemon answered: the value is the
    // old one until then, both are sent in this order, and the last one
    // stands.
    settings->setMaxDownloadRatio(7);
    QCOMPARE(settings->maxDownloadRatio(), 100);
    settings->setMaxDownloadRatio(100);
    // 7 is sent as 7 × 1024 = 7168. The undo is compared with the pending 7, not with the kept
    // 100, so it is sent too.
    QCOMPARE(writes(), QStringList({"download limit 7168", "download limit 102400"}));
    QCOMPARE(settings->maxDownloadRatio(), 100);
}

void TestSettingsManager::failedWritesKeepValues()
{
    const auto settings = loaded();
    // Refusing only after the load means only these three setters fail.
    setRefused({"delete_confirm_threshold", "download_limit", "notify_sync"});
    QTest::ignoreMessage(QtWarningMsg, "Unable to set config value notify_sync");
    settings->setDeleteConfirmThreshold(10);
    settings->setMaxDownloadRatio(10);
    settings->setNotify(false);
    QVERIFY(tvtest::answeredSoFar(*m_service));
    // A refused write leaves the earlier value in place.
    QCOMPARE(settings->deleteConfirmThreshold(), 500);
    QCOMPARE(settings->maxDownloadRatio(), 0);
    QCOMPARE(settings->notify(), true);

    // Nothing was taken, so the same values are sent again.
    setRefused({});
    settings->setDeleteConfirmThreshold(10);
    settings->setMaxDownloadRatio(10);
    settings->setNotify(false);
    // The values differ from the kept ones again, so they are resent. 10 KB/s goes out as 10240.
    QCOMPARE(writes(), QStringList({"delete_confirm_threshold=10", "download limit 10240",
                                    "notify_sync=off"}));
    QCOMPARE(settings->deleteConfirmThreshold(), 10);
}

void TestSettingsManager::autoSyncAlwaysAsks()
{
    const auto settings = loaded();
    QSignalSpy changed(settings.get(), &SettingsManager::autoSyncChanged);
    // Auto sync is sent on every call, repeats included, and each answered call emits
    // autoSyncChanged with the new value.
    settings->setAutoSync(true);
    settings->setAutoSync(false);
    settings->setAutoSync(false);
    QCOMPARE(writes(), QStringList({"enable auto sync", "disable auto sync", "disable auto sync"}));
    QCOMPARE(changed.size(), 3);
    QCOMPARE(changed.at(0).at(0).toBool(), true);
    QCOMPARE(changed.at(2).at(0).toBool(), false);
    QCOMPARE(settings->autoSync(), false);

    setRefused({"auto_sync"});
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^failed to set auto_sync"));
    // Once refused, the value stays false and no signal is emitted.
    settings->setAutoSync(true);
    QVERIFY(tvtest::answeredSoFar(*m_service));
    QCOMPARE(changed.size(), 3);
    QCOMPARE(settings->autoSync(), false);
}

void TestSettingsManager::computerNameReachesDaemon()
{
    const auto settings = loaded();
    settings->setComputerName(QStringLiteral("desk 7"));
    // The computer name goes to the daemon as client_name, with its space intact.
    QCOMPARE(writes(), QStringList{"client_name=desk 7"});
    QCOMPARE(settings->getComputerName(), QStringLiteral("desk 7"));
}

void TestSettingsManager::loadProxy_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<SettingsProxy>("proxy");
    QTest::addColumn<QStringList>("written");
    // The proxy handed to the client's requests; DefaultProxy for none
    // (the system proxy is asked per request).
    QTest::addColumn<QNetworkProxy>("applied");

    using S = SettingsProxy;
    // All the details of an explicit SOCKS proxy. The credentials carry spaces to show that
    // nothing is trimmed.
    const QVariantMap explicitProxy{{"use_proxy", "true"},     {"use_system_proxy", "false"},
                                    {"proxy_type", "socks"},   {"proxy_addr", "10.0.0.1"},
                                    {"proxy_port", 1080},      {"proxy_username", " ann "},
                                    {"proxy_password", " pw "}};
    // Overlays a few changed keys on explicitProxy for rows that differ from it in one detail or
    // two.
    auto with = [&explicitProxy](const QVariantMap &changes) {
        QVariantMap map = explicitProxy;
        for (auto it = changes.begin(); it != changes.end(); ++it)
            map[it.key()] = it.value();
        return map;
    };
    const QNetworkProxy none(QNetworkProxy::NoProxy);
    const QNetworkProxy system(QNetworkProxy::DefaultProxy);
    // clang-format off
    QTest::newRow("first start") << QVariantMap() << QStringList() << S(S::SystemProxy, "", 0, "", "")
        << QStringList{"use_proxy=true", "use_system_proxy=true"} << system;
    // A refused use_proxy read gives no proxy and does not write the first-start choice.
    QTest::newRow("use_proxy refused") << QVariantMap() << QStringList{"use_proxy"} << S()
        << QStringList() << none;
    QTest::newRow("no proxy") << QVariantMap{{"use_proxy", "false"}} << QStringList() << S()
        << QStringList() << none;
    // An empty use_proxy counts as no proxy.
    QTest::newRow("use_proxy stored empty") << QVariantMap{{"use_proxy", ""}} << QStringList() << S()
        << QStringList() << none;
    QTest::newRow("system") << QVariantMap{{"use_proxy", "true"}, {"use_system_proxy", "true"}}
        << QStringList() << S(S::SystemProxy, "", 0, "", "") << QStringList() << system;
    // The socks type maps to Socks5Proxy, and the credentials reach the applied proxy untrimmed.
    QTest::newRow("socks, untrimmed credentials") << explicitProxy << QStringList()
        << S(S::SocksProxy, "10.0.0.1", 1080, " ann ", " pw ") << QStringList()
        << QNetworkProxy(QNetworkProxy::Socks5Proxy, "10.0.0.1", 1080, " ann ", " pw ");
    // An empty stored password gives a proxy without a password.
    QTest::newRow("http without password")
        << with({{"proxy_type", "http"}, {"proxy_port", 3128}, {"proxy_password", ""}})
        << QStringList() << S(S::HttpProxy, "10.0.0.1", 3128, " ann ", "") << QStringList()
        << QNetworkProxy(QNetworkProxy::HttpProxy, "10.0.0.1", 3128);
    // An empty type, a missing port, a refused detail or an unknown type each make the whole
    // choice fall back to no proxy.
    QTest::newRow("empty type") << with({{"proxy_type", ""}}) << QStringList() << S()
        << QStringList() << none;
    QTest::newRow("port never stored") << QVariantMap{{"use_proxy", "true"}, {"proxy_type", "http"}}
        << QStringList() << S() << QStringList() << none;
    QTest::newRow("password refused") << explicitProxy << QStringList{"proxy_password"} << S()
        << QStringList() << none;
    QTest::newRow("unsupported type") << with({{"proxy_type", "ftp"}}) << QStringList() << S()
        << QStringList() << none;
    // clang-format on
}

void TestSettingsManager::loadProxy()
{
    QFETCH(QVariantMap, stored);
    QFETCH(QStringList, refused);
    QFETCH(SettingsProxy, proxy);
    QFETCH(QStringList, written);
    QFETCH(QNetworkProxy, applied);

    store(stored);
    setRefused(refused);
    // Only the unsupported-type row expects a warning.
    if (stored.value("proxy_type") == "ftp")
        QTest::ignoreMessage(QtWarningMsg, "Unsupported proxy_type ftp");
    // The spy exists before the manager, so it catches the proxy applied during the load.
    QSignalSpy appliedSpy(&m_network, &NetworkManager::proxyChanged);
    SettingsManager settings(m_service.get(), &m_network);
    load(settings);

    QCOMPARE(writes(), written);
    const SettingsProxy loaded = settings.proxySettings();
    QCOMPARE(loaded.type, proxy.type);
    QCOMPARE(loaded.host, proxy.host);
    QCOMPARE(loaded.port, proxy.port);
    QCOMPARE(loaded.username, proxy.username);
    QCOMPARE(loaded.password, proxy.password);

    // The manager's QTimer child is the system-proxy poll. It runs exactly when the system proxy
    // is loaded.
    const bool polling = proxy.type == SettingsProxy::SystemProxy;
    QCOMPARE(settings.findChild<QTimer *>()->isActive(), polling);
    // With the system proxy, loading applies nothing, because the lookup happens per request.
    if (polling) {
        QCOMPARE(appliedSpy.size(), 0);
        return;
    }
    // Any other choice is applied once and also becomes Qt's application-wide proxy.
    QCOMPARE(appliedSpy.size(), 1);
    const auto given = appliedSpy.at(0).at(0).value<QNetworkProxy>();
    QCOMPARE(given.type(), applied.type());
    QCOMPARE(given.hostName(), applied.hostName());
    QCOMPARE(given.port(), applied.port());
    QCOMPARE(given.user(), applied.user());
    QCOMPARE(given.password(), applied.password());
    QCOMPARE(QNetworkProxy::applicationProxy().type(), applied.type());
}

void TestSettingsManager::failedReloadKeepsChoice()
{
    const auto settings = loaded({{"use_proxy", "true"},
                                  {"use_system_proxy", "false"},
                                  {"proxy_type", "http"},
                                  {"proxy_addr", "proxy.lan"},
                                  {"proxy_port", 3128},
                                  {"proxy_username", ""},
                                  {"proxy_password", ""}});
    const SettingsProxy chosen(SettingsProxy::HttpProxy, "proxy.lan", 3128, "", "");
    QVERIFY(settings->proxySettings() == chosen);
    // After a good load, reloading with each key refused in turn keeps the earlier choice and
    // writes nothing back.
    for (const char *key : {"use_proxy", "use_system_proxy", "proxy_type", "proxy_username"}) {
        setRefused({QString::fromLatin1(key)});
        load(*settings);
        QVERIFY2(settings->proxySettings() == chosen, key);
        QCOMPARE(writes(), QStringList());
    }
}

void TestSettingsManager::setProxy()
{
    using S = SettingsProxy;
    const auto settings = loaded({{"use_proxy", "false"}});
    auto *poll = settings->findChild<QTimer *>();
    QSignalSpy applied(&m_network, &NetworkManager::proxyChanged);

    // Choosing the system proxy writes only the two choice keys, starts a poll every 5000 ms and
    // applies nothing.
    settings->setProxy(S(S::SystemProxy, "x", 1, "", ""));
    QCOMPARE(writes(), QStringList({"use_proxy=true", "use_system_proxy=true"}));
    QVERIFY(poll->isActive());
    QCOMPARE(poll->interval(), 5000);
    QCOMPARE(applied.size(), 0);
    // Host and port do not make another system proxy.
    settings->setProxy(S(S::SystemProxy, "y", 2, "", ""));
    QCOMPARE(writes(), QStringList());

    // Every detail in this order, the password last; nothing trimmed.
    settings->setProxy(S(S::HttpProxy, "proxy.lan", 3128, " ann ", " pw "));
    QCOMPARE(writes(), QStringList({"use_proxy=true", "use_system_proxy=false", "proxy_type=http",
                                    "proxy_addr=proxy.lan", "proxy_port=3128",
                                    "proxy_username= ann ", "proxy_password= pw "}));
    QVERIFY(!poll->isActive());
    QCOMPARE(applied.size(), 1);
    QCOMPARE(applied.at(0).at(0).value<QNetworkProxy>().user(), QStringLiteral(" ann "));
    // The identical choice again writes nothing.
    settings->setProxy(S(S::HttpProxy, "proxy.lan", 3128, " ann ", " pw "));
    QCOMPARE(writes(), QStringList());

    settings->setProxy(S(S::SocksProxy, "proxy.lan", 1080, "", ""));
    // A switch rewrites every detail, including empty credentials.
    QCOMPARE(writes(), QStringList({"use_proxy=true", "use_system_proxy=false", "proxy_type=socks",
                                    "proxy_addr=proxy.lan", "proxy_port=1080",
                                    "proxy_username=", "proxy_password="}));
    settings->setProxy(S());
    // No proxy writes only use_proxy=false and sets the application proxy to NoProxy.
    QCOMPARE(writes(), QStringList{"use_proxy=false"});
    QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
}

// A choice the daemon does not take is neither kept nor applied, and the
// previous one is written back: the client never uses a proxy the daemon
// does not.
void TestSettingsManager::refusedProxyKeepsTheChoice()
{
    using S = SettingsProxy;
    // Refusing proxy_port makes the http choice fail partway through its writes.
    const auto settings = loaded({{"use_proxy", "false"}}, {"proxy_port"});
    QSignalSpy applied(&m_network, &NetworkManager::proxyChanged);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not take the new proxy settings"));
    QList<bool> taken;
    auto record = [&taken](bool proxyTaken) {
        taken << proxyTaken;
    };
    settings->setProxy(S(S::HttpProxy, "proxy.lan", 3128, "", ""), record);
    // The callback reports false. The choice stays no proxy, nothing is applied, and the last
    // write restores use_proxy=false.
    QTRY_COMPARE(taken, QList<bool>{false});
    QCOMPARE(settings->proxySettings().type, S::NoProxy);
    QCOMPARE(applied.size(), 0);
    QCOMPARE(writes().last(), QString("use_proxy=false"));

    setRefused({});
    settings->setProxy(S(S::HttpProxy, "proxy.lan", 3128, "", ""), record);
    // Even with nothing refused, the new choice is not kept until the callback has reported true.
    QCOMPARE(settings->proxySettings().type, S::NoProxy);
    QTRY_COMPARE(taken, (QList<bool>{false, true}));
    QCOMPARE(settings->proxySettings().type, S::HttpProxy);
    QCOMPARE(applied.size(), 1);
    // Leaves no proxy chosen when the test ends.
    settings->setProxy(S());
}

void TestSettingsManager::pollResults()
{
    using S = SettingsProxy;
    const auto settings = loaded({{"use_proxy", "false"}});
    // Choosing the system proxy here makes the polls below write. Its two choice writes are
    // dropped.
    settings->setProxy(S(S::SystemProxy, "", 0, "", ""));
    writes();
    const QStringList httpDetails{"proxy_type=http", "proxy_addr=proxy.lan", "proxy_port=3128",
                                  "proxy_username=", "proxy_password="};
    const QNetworkProxy http(QNetworkProxy::HttpProxy, "proxy.lan", 3128);

    settings->onSystemProxyPolled(http);
    QTRY_VERIFY(!settings->pollWritesPending());
    // A poll writes the five details only, never the choice keys.
    QCOMPARE(writes(), httpDetails);
    // The same polled proxy again writes nothing.
    settings->onSystemProxyPolled(http);
    QTRY_VERIFY(!settings->pollWritesPending());
    QCOMPARE(writes(), QStringList());
    // A caching proxy has no type the daemon takes, so only proxy_type=none is sent.
    settings->onSystemProxyPolled(QNetworkProxy(QNetworkProxy::HttpCachingProxy, "c.lan", 8080));
    QTRY_VERIFY(!settings->pollWritesPending());
    QCOMPARE(writes(), QStringList{"proxy_type=none"});
    // The polled credentials are sent verbatim, quote included.
    settings->onSystemProxyPolled(
            QNetworkProxy(QNetworkProxy::Socks5Proxy, "s.lan", 1080, "u", "p\""));
    QTRY_VERIFY(!settings->pollWritesPending());
    QCOMPARE(writes(), QStringList({"proxy_type=socks", "proxy_addr=s.lan", "proxy_port=1080",
                                    "proxy_username=u", "proxy_password=p\""}));
    // Ends the sequence with the http proxy as the last one polled, which the later checks rely
    // on.
    settings->onSystemProxyPolled(http);
    QTRY_VERIFY(!settings->pollWritesPending());
    writes();

    // Another choice meanwhile: polls write nothing; and once the system
    // proxy is chosen again, the daemon, which holds the other details,
    // gets the system's proxy again even though it did not change.
    settings->setProxy(S(S::HttpProxy, "other.lan", 8080, "", ""));
    writes();
    // While an explicit proxy is chosen, a poll writes nothing.
    settings->onSystemProxyPolled(QNetworkProxy(QNetworkProxy::HttpProxy, "x.lan", 1));
    QTRY_VERIFY(!settings->pollWritesPending());
    QCOMPARE(writes(), QStringList());
    settings->setProxy(S(S::SystemProxy, "", 0, "", ""));
    writes();
    settings->onSystemProxyPolled(http);
    QTRY_VERIFY(!settings->pollWritesPending());
    QCOMPARE(writes(), httpDetails);

    // A poll while a choice of the user's is on its way writes nothing:
    // the daemon gets the user's choice alone.
    settings->setProxy(S(S::HttpProxy, "other.lan", 8080, "", ""));
    settings->onSystemProxyPolled(QNetworkProxy(QNetworkProxy::HttpProxy, "y.lan", 2));
    // The poll leaves nothing pending at once, without any waiting.
    QVERIFY(!settings->pollWritesPending());
    QCOMPARE(writes(), QStringList({"use_proxy=true", "use_system_proxy=false", "proxy_type=http",
                                    "proxy_addr=other.lan", "proxy_port=8080",
                                    "proxy_username=", "proxy_password="}));
}

void TestSettingsManager::pollRunsForSignedInAccount()
{
    // The account store keeps its data in the context's temporary directory.
    DataContext context;
    setApplicationContext(&context);
    AccountManager accounts(nullptr);
    QCOMPARE(accounts.start(), 0);
    // With the desktop variables removed and http_proxy set, the system lookup yields the proxy
    // from the environment, as the five writes below show.
    for (const char *name :
         {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION"})
        qunsetenv(name);
    qputenv("http_proxy", "http://proxy.example.org:3128");
    // Runs on every exit, failures included: it waits for lookups still on the pool, then restores
    // the environment and the context.
    auto finish = qScopeGuard([] {
        QThreadPool::globalInstance()->waitForDone();
        qunsetenv("http_proxy");
        setApplicationContext(nullptr);
    });

    // Loading no proxy gives the client's requests a direct connection, so
    // the account store's own requests fail at once on the unused port.
    const auto settings = loaded({{"use_proxy", "false"}}, {}, &accounts);
    settings->setProxy(SettingsProxy(SettingsProxy::SystemProxy, "", 0, "", ""));
    writes();
    const QUrl server(QStringLiteral("http://127.0.0.1:1"));

    // No account, then one signed out: no look-up.
    settings->checkSystemProxy();
    accounts.saveAccount(Account(server, QStringLiteral("ann@example.org"), QString()));
    settings->checkSystemProxy();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCOMPARE(takeWrites(), QStringList());

    accounts.saveAccount(Account(server, QStringLiteral("ann@example.org"), QStringLiteral("t")));
    // With a token the lookup runs on the pool, and its writes arrive later. They are collected
    // across retries until there are five.
    settings->checkSystemProxy();
    QStringList writes;
    QTRY_VERIFY((writes += takeWrites()).size() == 5);
    QCOMPARE(writes, QStringList({"proxy_type=http", "proxy_addr=proxy.example.org",
                                  "proxy_port=3128", "proxy_username=", "proxy_password="}));
}

// The extension reads the switch at its next question: a change is
// announced as a change of everything, so the file manager asks again about
// every file it shows and the emblems go (or come back) at once. Setting
// the same value again announces nothing.
void TestSettingsManager::shellExtensionSwitchRedrawsTheEmblems()
{
    const auto settings = loaded();
    // Counts the AssocChanged notifications recorded since the last clear.
    const auto assocChanges = [] {
        int n = 0;
        for (const platform::ShellNotifyCall &call : platform::shell_notify_calls())
            n += call.event == platform::ShellEvent::AssocChanged;
        return n;
    };
    const QString registry = m_config.path() + QStringLiteral("/tindervale/registry.ini");
    // Clears earlier notifications so the counts start at zero.
    platform::shell_notify_clear();
    QVERIFY(settings->shellExtensionEnabled());

    // Disabling writes the ShellExtDisabled marker into registry.ini and sends one notification.
    // Repeating the same value sends none.
    settings->setShellExtensionEnabled(false);
    QVERIFY(!settings->shellExtensionEnabled());
    QCOMPARE(assocChanges(), 1);
    QFile written(registry);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.readAll().contains("ShellExtDisabled"));
    written.close();
    settings->setShellExtensionEnabled(false);
    QCOMPARE(assocChanges(), 1);

    // Enabling removes the marker and sends one more notification.
    settings->setShellExtensionEnabled(true);
    QCOMPARE(assocChanges(), 2);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(!written.readAll().contains("ShellExtDisabled"));
    settings->setShellExtensionEnabled(true);
    QCOMPARE(assocChanges(), 2);
}

QTEST_GUILESS_MAIN(TestSettingsManager)
#include "test_settings_manager.moc"
