// The network policy (ciphers, proxy on every access manager, the one
// proxy retry) and the network status detector's tick.
#include "exchange-hooks.h"
#include "lumivar-api-client.h"
#include "network-manager.h"
#include "network-status-detector.h"
#include "probe-request.h"
#include "test-exchange-hooks.h"
#include "test-server.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QThread>

namespace {

// Counts the access managers the exchanges create.
struct ManagerCounter : NetworkPolicyHook
{
    // Counts managers registered through the hook; detectorCountsFailures expects 1 after a reset
    // and 0 otherwise.
    int created = 0;
    void addWatch(QNetworkAccessManager *) override { ++created; }
};

// The error a plain GET to `url` ends with through `proxy`.
QNetworkReply::NetworkError errorThrough(const QNetworkProxy &proxy, const QUrl &url)
{
    // A bare manager outside the client, so the error is what this Qt itself reports for the
    // proxy.
    QNetworkAccessManager manager;
    manager.setProxy(proxy);
    QNetworkReply *reply = manager.get(QNetworkRequest(url));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // Waits at most 10 seconds; the error is read whatever the wait returned.
    finished.wait(10000);
    const QNetworkReply::NetworkError error = reply->error();
    delete reply;
    return error;
}

} // namespace

class NetworkPolicyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void keepCipher_data();
    void keepCipher();
    void cipherPolicyBeforeFirstHttpsRequest();
    void proxyReachesEveryManager();
    void shouldRetry_data();
    void shouldRetry();
    void retryOnceUntilTheProxyIsAppliedAgain();
    void refusedProxiesAreRetriedOnce_data();
    void refusedProxiesAreRetriedOnce();
    void detectorCountsFailures_data();
    void detectorCountsFailures();

private:
    tvtest::TestServer m_server;
    // The policy under test, kept across the cases as the client keeps its
    // one.
    NetworkManager m_policy;
};

void NetworkPolicyTest::initTestCase()
{
    QVERIFY(m_server.start());
}

void NetworkPolicyTest::cleanup()
{
    // Proxy back to none and the hook cleared, so one test's proxy or policy does not reach the
    // next.
    m_policy.applyProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    testExchangeHooks().policy = nullptr;
}

void NetworkPolicyTest::keepCipher_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("encryption");
    QTest::addColumn<QString>("authentication");
    QTest::addColumn<bool>("kept");
    // clang-format off
    QTest::newRow("preferred despite DES")    << "DES-CBC3-SHA"                  << "3DES(168)" << "RSA" << true;
    QTest::newRow("preferred, no methods")    << "ECDHE-RSA-AES128-GCM-SHA256"   << ""          << ""    << true;
    // RC4 as the first or an inner dash-separated part drops the cipher.
    QTest::newRow("RC4 first")                << "RC4-SHA"                       << "RC4(128)"  << "RSA" << false;
    QTest::newRow("RC4 inside")               << "ECDHE-RSA-RC4-SHA"             << "RC4(128)"  << "RSA" << false;
    QTest::newRow("PSK")                      << "PSK-AES128-GCM-SHA256"         << "AESGCM"    << "PSK" << false;
    QTest::newRow("CBC")                      << "ECDHE-ECDSA-CBC-SHA"           << "AES"       << "ECDSA" << false;
    QTest::newRow("DSS")                      << "DHE-DSS-AES128-SHA"            << "AES(128)"  << "DSS" << false;
    QTest::newRow("EXP")                      << "EXP-EDH-RSA-DES-CBC-SHA"       << "DES(40)"   << "RSA" << false;
    QTest::newRow("NULL")                     << "ECDHE-ECDSA-NULL-SHA"          << "None"      << "ECDSA" << false;
    // A weak word as the last dash-separated part does not drop the cipher.
    QTest::newRow("weak word last only")      << "ECDHE-ECDSA-AES128-MD5"        << "AES(128)"  << "ECDSA" << true;
    // Matching is case-sensitive: lower-case rc4 is not seen as weak.
    QTest::newRow("weak word, other case")    << "ecdhe-rc4-sha"                 << "RC4(128)"  << "RSA" << true;
    // A name without dashes is judged by its methods: kept with an encryption method, dropped
    // without one.
    QTest::newRow("no dash")                  << "TLS_AES_256_GCM_SHA384"        << "AESGCM"    << "any" << true;
    QTest::newRow("no dash, no encryption")   << "TLS_AES_256_GCM_SHA384"        << ""          << "any" << false;
    // An empty authentication method drops a cipher that is not preferred.
    QTest::newRow("no authentication")        << "ECDHE-ECDSA-AES256-SHA384"     << "AES(256)"  << ""    << false;
    QTest::newRow("strong, not preferred")    << "ECDHE-ECDSA-AES256-GCM-SHA384" << "AESGCM"    << "ECDSA" << true;
    // clang-format on
}

void NetworkPolicyTest::keepCipher()
{
    QFETCH(QString, name);
    QFETCH(QString, encryption);
    QFETCH(QString, authentication);
    QFETCH(bool, kept);
    QCOMPARE(NetworkManager::keepCipher(name, encryption, authentication), kept);
}

void NetworkPolicyTest::cipherPolicyBeforeFirstHttpsRequest()
{
    // Expected: the supported ciphers filtered by keepCipher, in their original order.
    QList<QSslCipher> expected;
    for (const QSslCipher &cipher : QSslConfiguration::supportedCiphers()) {
        if (NetworkManager::keepCipher(cipher.name(), cipher.encryptionMethod(),
                                       cipher.authenticationMethod()))
            expected << cipher;
    }
    QVERIFY(!expected.isEmpty());
    NetworkManager *policy = &m_policy;
    // Installing the hook and resetting the client's access manager routes the next exchanges
    // through this policy; the guard resets again on exit.
    testExchangeHooks().policy = policy;
    LumivarApiClient::resetNetworkAccessManager();
    const auto restore = qScopeGuard([] { LumivarApiClient::resetNetworkAccessManager(); });

    // Plain http leaves TLS as it is.
    ProbeRequest plain(m_server.url("/api2/ping/"), LumivarApiRequest::Get);
    QVERIFY(runRequest(&plain).ok);
    // An http exchange must leave the default cipher list unchanged.
    QVERIFY(QSslConfiguration::defaultConfiguration().ciphers() != expected);

    // The first https exchange narrows the ciphers before it connects (the
    // closed port does not matter).
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[api\\] network error for "));
    ProbeRequest secure(
            QUrl(QStringLiteral("https://127.0.0.1:%1/api2/ping/").arg(tvtest::closedPort())),
            LumivarApiRequest::Get);
    QCOMPARE(runRequest(&secure).error.type(), ApiError::Network);
    QCOMPARE(QSslConfiguration::defaultConfiguration().ciphers(), expected);
}

void NetworkPolicyTest::proxyReachesEveryManager()
{
    NetworkManager *policy = &m_policy;
    QNetworkAccessManager here;
    policy->addWatch(&here);
    // Registered twice; one applyProxy still emits proxyChanged once.
    policy->addWatch(&here);

    // One living on another thread gets it through that thread's loop.
    QThread worker;
    worker.start();
    auto *there = new QNetworkAccessManager;
    there->moveToThread(&worker);
    // This manager lives on the worker thread, so its proxy arrives through that loop and is
    // polled with QTRY_COMPARE.
    policy->addWatch(there);

    auto *gone = new QNetworkAccessManager;
    policy->addWatch(gone);
    // Deleted after registering; applyProxy must then pass over it.
    delete gone;

    QSignalSpy changed(policy, &NetworkManager::proxyChanged);
    const QNetworkProxy proxy(QNetworkProxy::HttpProxy, "proxy.test", 3128);
    policy->applyProxy(proxy);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().first().value<QNetworkProxy>(), proxy);
    // The proxy becomes the application default as well as each manager's own.
    QCOMPARE(QNetworkProxy::applicationProxy(), proxy);
    QCOMPARE(here.proxy(), proxy);
    QTRY_COMPARE(there->proxy(), proxy);

    // Deleted on its own thread, blocking until done, before the thread is stopped.
    QMetaObject::invokeMethod(
            there, [there] { delete there; }, Qt::BlockingQueuedConnection);
    worker.quit();
    worker.wait();
    // Both destroyed managers have left the list.
    policy->applyProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

void NetworkPolicyTest::shouldRetry_data()
{
    QTest::addColumn<int>("proxyType");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("retried");
    const int none = QNetworkProxy::NoProxy;
    const int http = QNetworkProxy::HttpProxy;
    const int socks = QNetworkProxy::Socks5Proxy;
    // clang-format off
    QTest::newRow("proxy refused")          << none  << int(QNetworkReply::ProxyConnectionRefusedError) << true;
    QTest::newRow("proxy closed")           << http  << int(QNetworkReply::ProxyConnectionClosedError)  << true;
    QTest::newRow("proxy not found")        << socks << int(QNetworkReply::ProxyNotFoundError)          << true;
    QTest::newRow("proxy time-out")         << http  << int(QNetworkReply::ProxyTimeoutError)           << true;
    QTest::newRow("unknown proxy error")    << http  << int(QNetworkReply::UnknownProxyError)           << true;
    // Proxy authentication required is never retried.
    QTest::newRow("proxy authentication")   << http  << int(QNetworkReply::ProxyAuthenticationRequiredError) << false;
    // Connection refused counts as a proxy failure only with an HTTP proxy; unknown network error
    // only with SOCKS5.
    QTest::newRow("refused, http proxy")    << http  << int(QNetworkReply::ConnectionRefusedError)      << true;
    QTest::newRow("refused, socks proxy")   << socks << int(QNetworkReply::ConnectionRefusedError)      << false;
    QTest::newRow("refused, no proxy")      << none  << int(QNetworkReply::ConnectionRefusedError)      << false;
    QTest::newRow("unknown, socks proxy")   << socks << int(QNetworkReply::UnknownNetworkError)         << true;
    QTest::newRow("unknown, http proxy")    << http  << int(QNetworkReply::UnknownNetworkError)         << false;
    QTest::newRow("host not found")         << http  << int(QNetworkReply::HostNotFoundError)           << false;
    QTest::newRow("time-out")               << socks << int(QNetworkReply::TimeoutError)                << false;
    // clang-format on
}

void NetworkPolicyTest::shouldRetry()
{
    QFETCH(int, proxyType);
    QFETCH(int, error);
    QFETCH(bool, retried);
    NetworkManager *policy = &m_policy;
    const QNetworkProxy proxy(QNetworkProxy::ProxyType(proxyType), "proxy.test", 1080);
    // Applying the proxy restores the single retry; the spy starts afterwards so it counts only a
    // reapply inside shouldRetry.
    policy->applyProxy(proxy);
    QSignalSpy reapplied(policy, &NetworkManager::proxyChanged);
    QCOMPARE(policy->shouldRetry(QNetworkReply::NetworkError(error)), retried);
    // A retry puts the stored proxy on again first.
    QCOMPARE(reapplied.size(), retried ? 1 : 0);
    // Whatever the answer, the application proxy is still the stored one.
    QCOMPARE(QNetworkProxy::applicationProxy(), proxy);
}

void NetworkPolicyTest::retryOnceUntilTheProxyIsAppliedAgain()
{
    NetworkManager *policy = &m_policy;
    policy->applyProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "proxy.test", 3128));
    // Never retried, and it does not use up the retry.
    QVERIFY(!policy->shouldRetry(QNetworkReply::ProxyAuthenticationRequiredError));
    QVERIFY(policy->shouldRetry(QNetworkReply::ProxyTimeoutError));
    // A second proxy failure is refused: one retry per applied proxy.
    QVERIFY(!policy->shouldRetry(QNetworkReply::ProxyTimeoutError));
    // The settings apply a proxy again: one more retry.
    policy->applyProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "proxy.test", 3128));
    QVERIFY(policy->shouldRetry(QNetworkReply::ProxyNotFoundError));
    QVERIFY(!policy->shouldRetry(QNetworkReply::ProxyNotFoundError));
}

void NetworkPolicyTest::refusedProxiesAreRetriedOnce_data()
{
    QTest::addColumn<int>("proxyType");
    QTest::newRow("http") << int(QNetworkProxy::HttpProxy);
    QTest::newRow("socks5") << int(QNetworkProxy::Socks5Proxy);
}

void NetworkPolicyTest::refusedProxiesAreRetriedOnce()
{
    // What this Qt reports for a proxy that refuses the connection must
    // count as a proxy failure; the exchange then resends once, silently.
    QFETCH(int, proxyType);
    // A proxy on a closed local port refuses the connection; the error this Qt reports for it is
    // what the exchange must end with after its one retry.
    const QNetworkProxy proxy(QNetworkProxy::ProxyType(proxyType), "127.0.0.1",
                              quint16(tvtest::closedPort()));
    const QNetworkReply::NetworkError error = errorThrough(proxy, m_server.url("/api2/ping/"));

    NetworkManager *policy = &m_policy;
    testExchangeHooks().policy = policy;
    LumivarApiClient::resetNetworkAccessManager();
    const auto restore = qScopeGuard([] { LumivarApiClient::resetNetworkAccessManager(); });
    policy->applyProxy(proxy);

    // One retry warning, then the final network error warning.
    QTest::ignoreMessage(QtWarningMsg, "[api] network proxy error, retrying");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[api\\] network error for "));
    ProbeRequest request(m_server.url("/api2/ping/"), LumivarApiRequest::Get);
    const Outcome outcome = runRequest(&request);
    QCOMPARE(outcome.error.type(), ApiError::Network);
    // The same error the bare manager gave, so the retry leaves the reported error unchanged.
    QCOMPARE(outcome.error.networkError(), error);
}

void NetworkPolicyTest::detectorCountsFailures_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("counted");
    // clang-format off
    QTest::newRow("connection refused")    << int(QNetworkReply::ConnectionRefusedError)   << false;
    QTest::newRow("remote host closed")    << int(QNetworkReply::RemoteHostClosedError)    << false;
    QTest::newRow("tls handshake failed")  << int(QNetworkReply::SslHandshakeFailedError)  << false;
    QTest::newRow("host not found")        << int(QNetworkReply::HostNotFoundError)        << true;
    QTest::newRow("time-out")              << int(QNetworkReply::TimeoutError)             << true;
    QTest::newRow("canceled")              << int(QNetworkReply::OperationCanceledError)   << true;
    // clang-format on
}

void NetworkPolicyTest::detectorCountsFailures()
{
    QFETCH(int, error);
    QFETCH(bool, counted);
    // The counter hook sees each access manager created when the detector resets them.
    ManagerCounter managers;
    testExchangeHooks().policy = &managers;
    NetworkStatusDetector detector;
    QSignalSpy reset(&detector, &NetworkStatusDetector::accessManagersReset);

    // Counted errors warn with the error's numeric value.
    if (counted)
        QTest::ignoreMessage(
                QtWarningMsg,
                qPrintable(QString("[network detector] got a network failure: %1").arg(error)));
    // Twice before the tick: one warning at most.
    detector.setNetworkFailure(QNetworkReply::NetworkError(error));
    // The second call must not warn again.
    detector.setNetworkFailure(QNetworkReply::NetworkError(error));
    if (counted)
        QTest::ignoreMessage(QtWarningMsg,
                             "[network detector] resetting the qt network access manager");
    // The tick acts on a counted failure: one reset signal and one new manager.
    detector.detect();
    QCOMPARE(reset.size(), counted ? 1 : 0);
    QCOMPARE(managers.created, counted ? 1 : 0);

    // The next tick without a failure does nothing.
    detector.detect();
    QCOMPARE(reset.size(), counted ? 1 : 0);
    QCOMPARE(managers.created, counted ? 1 : 0);
}

QTEST_GUILESS_MAIN(NetworkPolicyTest)
#include "test_network_policy.moc"
