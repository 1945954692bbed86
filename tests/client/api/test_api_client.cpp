// The web-API exchange against the test server: headers, how replies are
// classified, redirects, the token's reach, network errors and what the
// services behind the hooks are told.
#include "client-version.h"
#include "exchange-hooks.h"
#include "lumivar-api-client.h"
#include "probe-request.h"
#include "test-exchange-hooks.h"
#include "test-server.h"

#include <QAbstractNetworkCache>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkProxy>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Records each URL the client reports through the hook, so tests can count answered and unanswered
// requests.
struct FakeServerStatus : ServerStatusHook
{
    QList<QUrl> answered;
    QList<QUrl> unanswered;
    void updateOnSuccessfulRequest(const QUrl &url) override { answered << url; }
    void updateOnFailedRequest(const QUrl &url) override { unanswered << url; }
};

struct FakeNetworkFailures : NetworkFailureHook
{
    // One entry for each network error the client reports, in order.
    QList<QNetworkReply::NetworkError> failures;
    void setNetworkFailure(QNetworkReply::NetworkError error) override { failures << error; }
};

// Accepts the test server's self-signed certificate.
struct TrustEverything : CertificateTrustHook
{
    // Counts the calls and passes the same error list back with Ignore, so every handshake goes
    // through.
    int asked = 0;
    SslVerdict checkSslErrors(const QUrl &, const QList<QSslError> &errors) override
    {
        ++asked;
        return {SslVerdict::Ignore, errors};
    }
};

// Watches the access managers; the first failure is retried after the
// proxy is taken away, as applying the settings again would. (Which codes
// count as proxy failures is the real policy's business: Qt 6.4 reports a
// refused SOCKS proxy as UnknownNetworkError.)
struct FakeProxyPolicy : NetworkPolicyHook
{
    // Managers in the order the client announced them; shouldRetry acts on the newest one.
    QList<QNetworkAccessManager *> managers;
    QList<QNetworkReply::NetworkError> retried;
    void addWatch(QNetworkAccessManager *manager) override { managers << manager; }
    // Returns true only on the first call and records that error. It also removes the proxy from
    // the newest manager, so the retried request goes direct and later failures are not retried.
    bool shouldRetry(QNetworkReply::NetworkError error) override
    {
        if (!retried.isEmpty())
            return false;
        retried << error;
        managers.last()->setProxy(QNetworkProxy::NoProxy);
        return true;
    }
};

struct FakeCache : ReplyCacheHook
{
    QTemporaryDir dir;
    QAbstractNetworkCache *created = nullptr;
    // Builds a disk cache in the temporary directory and keeps its pointer, so the test can check
    // that the manager uses this cache.
    QAbstractNetworkCache *createCache() override
    {
        auto *cache = new QNetworkDiskCache;
        cache->setCacheDirectory(dir.path());
        created = cache;
        return cache;
    }
};

// Every message logged while it lives.
class LogCapture
{
public:
    // Qt's handler is a plain function pointer with no context, so the target list is reached
    // through the static s_lines. Only one capture can be active, because the destructor sets
    // s_lines back to null.
    LogCapture() : m_previous(qInstallMessageHandler(&LogCapture::handle)) { s_lines = &lines; }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    QStringList lines;

private:
    // While installed, messages go only to lines and not to the handler that was installed before.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        if (s_lines)
            s_lines->append(message);
    }
    static inline QStringList *s_lines = nullptr;
    QtMessageHandler m_previous;
};

// An entry without "headers" gives an empty object, so contains() is false and value() is empty.
QJsonObject headersOf(const QJsonValue &entry)
{
    return entry.toObject().value("headers").toObject();
}

} // namespace

class ApiClientTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void headers();
    void statusClassification_data();
    void statusClassification();
    void failedReplyKeepsWholeBody();
    void networkErrorIsReported();
    void relativeRedirectIsFollowed();
    void redirectLimit_data();
    void redirectLimit();
    void redirectKeepsMethodAndBody_data();
    void redirectKeepsMethodAndBody();
    void credentialsStayWithTheirOrigin_data();
    void credentialsStayWithTheirOrigin();
    void httpsUpgradeIsLoggedOnce();
    void redirectTargetIsTrustedOnItsOwn();
    void renamedFileAnswerIsNotFollowed_data();
    void renamedFileAnswerIsNotFollowed();
    void redirectToLocalFileIsRefused();
    void resetAbortsExchangeInFlight();
    void transferTimeout();
    void proxyFailureIsRetriedOnce();
    void secretsStayOutOfTheLog();

private:
    tvtest::TestServer m_server;
    // Same host on another port: a different origin for the redirect tests.
    tvtest::TestServer m_otherPort;
    // Serves TLS with the self-signed certificate made in initTestCase. The origin tests reach its
    // port by both http and https.
    tvtest::TestServer m_tlsServer;
    QTemporaryDir m_certDir;
    QString m_token;
    FakeServerStatus m_status;
    FakeNetworkFailures m_failures;
    TrustEverything m_trust;
};

void ApiClientTest::initTestCase()
{
    QVERIFY(m_server.start());
    QVERIFY(m_otherPort.start());
    const QString cert = m_certDir.filePath("cert.pem");
    const QString key = m_certDir.filePath("key.pem");
    QCOMPARE(QProcess::execute("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                           "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
                                           "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert}),
             0);
    QVERIFY(m_tlsServer.start({cert, key, 0, true}));

    m_token = m_server.addUser("ann@example.test").value("api_token").toString();
    QVERIFY(!m_token.isEmpty());
    // The hooks are global and stay installed for every test. cleanupTestCase sets them back to
    // null.
    testExchangeHooks().status = &m_status;
    testExchangeHooks().failure = &m_failures;
    testExchangeHooks().trust = &m_trust;
}

void ApiClientTest::cleanupTestCase()
{
    testExchangeHooks().status = nullptr;
    testExchangeHooks().failure = nullptr;
    testExchangeHooks().trust = nullptr;
}

void ApiClientTest::init()
{
    // Clears the request logs and the hook records before each test, so each test counts only its
    // own requests. m_trust.asked is not reset.
    for (tvtest::TestServer *server : {&m_server, &m_otherPort, &m_tlsServer})
        server->clearLog();
    m_status = {};
    m_failures = {};
}

void ApiClientTest::cleanup()
{
    // Removes the scripted replies after each test, so one test's faults cannot answer another
    // test's requests.
    for (tvtest::TestServer *server : {&m_server, &m_otherPort, &m_tlsServer})
        server->clearFaults();
}

void ApiClientTest::headers()
{
    // With a token the request sends "Authorization: Token <token>"; the anonymous request below
    // sends no such header and gets a 401.
    ProbeRequest signedIn(m_server.url("/api2/account/info/"), LumivarApiRequest::Get, m_token);
    signedIn.setHeader("X-Probe", "1");
    const Outcome ok = runRequest(&signedIn);
    QVERIFY(ok.ok);
    QVERIFY(ok.body.contains("ann@example.test"));

    ProbeRequest anonymous(m_server.url("/api2/account/info/"), LumivarApiRequest::Get);
    const Outcome refused = runRequest(&anonymous);
    QCOMPARE(refused.error.type(), ApiError::Http);
    QCOMPARE(refused.error.httpErrorCode(), 401);

    const QJsonArray seen = m_server.requests("^/api2/account/info/$");
    QCOMPARE(seen.size(), 2);
    QCOMPARE(headersOf(seen.at(0)).value("Authorization").toString(), "Token " + m_token);
    QCOMPARE(headersOf(seen.at(0)).value("X-Probe").toString(), QString("1"));
    QVERIFY(!headersOf(seen.at(1)).contains("Authorization"));
    // Both requests carry the client-version header, whether signed in or not.
    for (const QJsonValue entry : seen)
        QCOMPARE(headersOf(entry).value("X-Lumivar-Client-Version").toString(),
                 QString(kClientVersion));
    QCOMPARE(QString(kClientVersion), QString("9.0.21"));
}

void ApiClientTest::statusClassification_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("ok");
    QTest::newRow("200") << 200 << true;
    QTest::newRow("204") << 204 << true;
    // A 3xx status with no Location to follow is handed back as a successful reply.
    QTest::newRow("3xx without a target") << 300 << true;
    QTest::newRow("401") << 401 << false;
    // A non-standard 4xx code is still classified as an HTTP error.
    QTest::newRow("443") << 443 << false;
    QTest::newRow("502") << 502 << false;
}

void ApiClientTest::statusClassification()
{
    QFETCH(int, status);
    QFETCH(bool, ok);
    m_server.addFault({{"path", "^/status/$"}, {"status", status}, {"body", "text"}});
    ProbeRequest request(m_server.url("/status/"), LumivarApiRequest::Get, m_token);
    const Outcome outcome = runRequest(&request);
    QCOMPARE(outcome.signalCount, 1);
    QCOMPARE(outcome.ok, ok);
    if (ok) {
        QCOMPARE(outcome.status, status);
    } else {
        QCOMPARE(outcome.error.type(), ApiError::Http);
        QCOMPARE(outcome.error.httpErrorCode(), status);
        // errorBody keeps the text of the failed reply.
        QCOMPARE(request.errorBody(), QByteArray("text"));
    }
    // An HTTP answer of any status shows the server is reachable.
    QCOMPARE(m_status.answered.size(), 1);
    QVERIFY(m_status.unanswered.isEmpty());
}

void ApiClientTest::failedReplyKeepsWholeBody()
{
    // Builds a body of 100 x 10 = 1000 bytes, longer than the 300 characters the warning keeps.
    QByteArray body;
    for (int i = 0; i < 100; ++i)
        body += "0123456789";
    m_server.addFault({{"path", "^/missing/$"}, {"status", 404}, {"body", QString(body)}});
    const QUrl url = m_server.url("/missing/");
    // The warning shows only the first 300 characters of the body, while the debug line shows all
    // of it. QtTest fails the test if either expected message is not logged.
    QTest::ignoreMessage(QtWarningMsg, qPrintable("request failed for " + url.toString() + ": "
                                                  + body.left(300)));
    QTest::ignoreMessage(QtDebugMsg,
                         qPrintable("request failed for " + url.toString() + ": " + body));

    ProbeRequest request(url, LumivarApiRequest::Get, m_token);
    const Outcome outcome = runRequest(&request);
    QCOMPARE(outcome.signalCount, 1);
    QCOMPARE(outcome.error.type(), ApiError::Http);
    QCOMPARE(outcome.error.httpErrorCode(), 404);
    // For this 404 the error text is the plain "Server Error", with no status code or body in it.
    QCOMPARE(outcome.error.toString(), QString("Server Error"));
    QCOMPARE(request.errorBody(), body);
    // The reply is still reachable after the request finished, with its status intact.
    QVERIFY(request.reply());
    QCOMPARE(request.reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
}

void ApiClientTest::networkErrorIsReported()
{
    // Nothing listens on closedPort, so the connection is refused before any HTTP exchange
    // happens.
    const QUrl url(QString("http://127.0.0.1:%1/api2/ping/").arg(tvtest::closedPort()));
    ProbeRequest request(url, LumivarApiRequest::Get, m_token);
    const Outcome outcome = runRequest(&request);
    QCOMPARE(outcome.signalCount, 1);
    QCOMPARE(outcome.error.type(), ApiError::Network);
    QCOMPARE(outcome.error.networkError(), QNetworkReply::ConnectionRefusedError);
    QVERIFY(!outcome.error.networkErrorString().isEmpty());
    QCOMPARE(outcome.error.toString(), "Network Error: " + outcome.error.networkErrorString());

    // A refused connection is reported as unanswered and passed to the failure hook exactly once.
    QCOMPARE(m_status.unanswered, QList<QUrl>{url});
    QVERIFY(m_status.answered.isEmpty());
    QCOMPARE(m_failures.failures,
             QList<QNetworkReply::NetworkError>{QNetworkReply::ConnectionRefusedError});
}

void ApiClientTest::relativeRedirectIsFollowed()
{
    // "../to/?x=1" resolved against /sub/from/ gives /sub/to/?x=1, which the log checks below
    // confirm by path and query.
    m_server.addFault({{"path", "^/sub/from/$"}, {"redirect", "../to/?x=1"}});
    m_server.addFault({{"path", "^/sub/to/$"}, {"status", 200}, {"body", "arrived"}});

    ProbeRequest request(m_server.url("/sub/from/"), LumivarApiRequest::Get, m_token);
    const Outcome outcome = runRequest(&request);
    QVERIFY(outcome.ok);
    QCOMPARE(outcome.body, QByteArray("arrived"));

    const QJsonArray seen = m_server.log();
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.at(0).toObject().value("status").toInt(), 302);
    QCOMPARE(seen.at(1).toObject().value("path").toString(), QString("/sub/to/"));
    QCOMPARE(seen.at(1).toObject().value("raw_query").toString(), QString("x=1"));
    // The token still goes along on a redirect within the same origin.
    QCOMPARE(headersOf(seen.at(1)).value("Authorization").toString(), "Token " + m_token);
    // The redirect is an answer too.
    QCOMPARE(m_status.answered.size(), 2);
}

void ApiClientTest::redirectLimit_data()
{
    QTest::addColumn<int>("redirects");
    QTest::addColumn<bool>("ok");
    // Four hops are followed; a fifth redirect fails with a "too many redirects" warning and is
    // reported as HTTP 500.
    QTest::newRow("four are followed") << 4 << true;
    QTest::newRow("the fifth fails") << 5 << false;
}

void ApiClientTest::redirectLimit()
{
    QFETCH(int, redirects);
    QFETCH(bool, ok);
    m_server.addFault({{"path", "^/api2/ping/$"}, {"redirect_chain", redirects}});
    if (!ok)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^too many redirects for http://"));

    ProbeRequest request(m_server.url("/api2/ping/"), LumivarApiRequest::Get, m_token);
    const Outcome outcome = runRequest(&request);
    QCOMPARE(outcome.signalCount, 1);
    QCOMPARE(outcome.ok, ok);
    if (!ok) {
        QCOMPARE(outcome.error.type(), ApiError::Http);
        QCOMPARE(outcome.error.httpErrorCode(), 500);
    }
    // The request and the four redirects followed; a fifth is not.
    QCOMPARE(m_server.log().size(), 5);
}

void ApiClientTest::redirectKeepsMethodAndBody_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("sentMethod");
    // For 302, 303 and 307 alike, the client is expected to repeat the original method and body,
    // not switch to GET.
    QTest::newRow("DELETE after 302") << int(LumivarApiRequest::Delete) << 302 << "DELETE";
    QTest::newRow("POST after 303") << int(LumivarApiRequest::Post) << 303 << "POST";
    QTest::newRow("PUT after 307") << int(LumivarApiRequest::Put) << 307 << "PUT";
}

void ApiClientTest::redirectKeepsMethodAndBody()
{
    QFETCH(int, method);
    QFETCH(int, status);
    QFETCH(QString, sentMethod);
    m_server.addFault({{"path", "^/old/$"}, {"redirect", "/new/"}, {"status", status}});
    m_server.addFault({{"path", "^/new/$"}, {"status", 200}});

    const QByteArray body = R"({"ids": ["x"]})";
    ProbeRequest request(m_server.url("/old/"), LumivarApiRequest::Method(method), m_token);
    request.setRequestBody(body);
    request.setHeader("Content-Type", "application/json");
    QVERIFY(runRequest(&request).ok);

    const QJsonArray seen = m_server.log();
    QCOMPARE(seen.size(), 2);
    for (const QJsonValue entry : seen) {
        QCOMPARE(entry.toObject().value("method").toString(), sentMethod);
        // Both the first request and the redirected one carry the same body and content type.
        QCOMPARE(entry.toObject().value("body").toString().toUtf8(), body);
        QCOMPARE(headersOf(entry).value("Content-Type").toString(), QString("application/json"));
    }
}

void ApiClientTest::credentialsStayWithTheirOrigin_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("landing"); // 0 the first server, 1 another port, 2 https and http
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("methodName");
    QTest::addColumn<bool>("sameOrigin");
    // The {port}, {other} and {tls} placeholders are filled in by place() in the test, because the
    // ports are known only after the servers start.
    struct Redirect
    {
        const char *name;
        const char *start;
        const char *target;
        int landing;
        bool sameOrigin;
    };
    // clang-format off
    const Redirect redirects[] = {
        {"same origin",   "http://127.0.0.1:{port}/start/", "http://127.0.0.1:{port}/land/", 0, true},
        {"http to https", "http://127.0.0.1:{tls}/start/",  "https://127.0.0.1:{tls}/land/", 2, true},
        {"other host",    "http://127.0.0.1:{port}/start/", "http://localhost:{port}/land/", 0, false},
        {"other port",    "http://127.0.0.1:{port}/start/", "http://127.0.0.1:{other}/land/", 1, false},
        {"other scheme",  "https://127.0.0.1:{tls}/start/", "http://127.0.0.1:{tls}/land/", 2, false},
    };
    // clang-format on
    const QPair<const char *, LumivarApiRequest::Method> methods[]
            = {{"GET", LumivarApiRequest::Get},
               {"POST", LumivarApiRequest::Post},
               {"PUT", LumivarApiRequest::Put},
               {"DELETE", LumivarApiRequest::Delete}};
    // 5 redirects x 4 methods gives 20 rows.
    for (const Redirect &redirect : redirects)
        for (const auto &method : methods)
            QTest::addRow("%s, %s", redirect.name, method.first)
                    << redirect.start << redirect.target << redirect.landing << int(method.second)
                    << QString(method.first) << redirect.sameOrigin;
}

// Where a redirect takes the token and the body, by the landing server's
// request log: only to the same origin or its upgrade to https; a GET or
// DELETE goes elsewhere bare, a POST or PUT not at all.
void ApiClientTest::credentialsStayWithTheirOrigin()
{
    QFETCH(QString, start);
    QFETCH(QString, target);
    QFETCH(int, landing);
    QFETCH(int, method);
    QFETCH(QString, methodName);
    QFETCH(bool, sameOrigin);
    tvtest::TestServer *servers[] = {&m_server, &m_otherPort, &m_tlsServer};
    // Takes the URL by value, so replace() edits a copy; the placeholders in the row data are left
    // as they are.
    auto place = [this](QString url) {
        return url.replace("{port}", QString::number(m_server.port()))
                .replace("{other}", QString::number(m_otherPort.port()))
                .replace("{tls}", QString::number(m_tlsServer.port()));
    };
    // The start URL names the TLS server's port for the https rows and the http-to-https row;
    // every other row starts at m_server.
    tvtest::TestServer *first = start.contains("{tls}") ? &m_tlsServer : &m_server;
    first->addFault({{"path", "^/start/$"}, {"redirect", place(target)}, {"status", 307}});
    // Every server answers /land/, and the row's landing index picks which log to read.
    for (tvtest::TestServer *server : servers)
        server->addFault({{"path", "^/land/$"}, {"status", 200}, {"body", "landed"}});

    const auto verb = LumivarApiRequest::Method(method);
    ProbeRequest request(QUrl(place(start)), verb, m_token);
    // POST and PUT send a password form field; DELETE sends a raw body with a secret in it; GET
    // sends no body.
    const bool carriesSecret = verb == LumivarApiRequest::Post || verb == LumivarApiRequest::Put;
    if (carriesSecret)
        request.setFormParam("password", "SECRET-PW");
    else if (verb == LumivarApiRequest::Delete)
        request.setRequestBody("token=SECRET-WIPE");
    const Outcome outcome = runRequest(&request);

    const QJsonArray seen = servers[landing]->requests("^/land/$");
    // A POST or PUT to another origin fails with a network error that names "another server", and
    // the target never sees a request.
    if (!sameOrigin && carriesSecret) {
        QCOMPARE(outcome.error.type(), ApiError::Network);
        QVERIFY(outcome.error.toString().contains("another server"));
        QCOMPARE(seen.size(), 0);
        return;
    }
    QVERIFY(outcome.ok);
    QCOMPARE(outcome.body, QByteArray("landed"));
    QCOMPARE(seen.size(), 1);
    const QJsonObject entry = seen.at(0).toObject();
    // Authorization reaches the landing server only on the same origin or its https upgrade; the
    // version header always does.
    QCOMPARE(headersOf(entry).contains("Authorization"), sameOrigin);
    QCOMPARE(headersOf(entry).value("X-Lumivar-Client-Version").toString(),
             QString(kClientVersion));
    QCOMPARE(entry.value("method").toString(), methodName);
    const QString body = entry.value("body").toString();
    if (verb == LumivarApiRequest::Get)
        QVERIFY(body.isEmpty());
    else if (sameOrigin)
        QVERIFY(body.contains("SECRET"));
    else
        QVERIFY2(body.isEmpty(), qPrintable(body));
}

void ApiClientTest::httpsUpgradeIsLoggedOnce()
{
    // A server of its own: an origin no other test upgraded.
    tvtest::TestServer server;
    QVERIFY(server.start({m_certDir.filePath("cert.pem"), m_certDir.filePath("key.pem"), 0, true}));
    const QString base = QString("127.0.0.1:%1").arg(server.port());
    // "count" 2 lets each scripted reply answer both loop passes.
    server.addFault(
            {{"path", "^/start/$"}, {"redirect", "https://" + base + "/land/"}, {"count", 2}});
    server.addFault({{"path", "^/land/$"}, {"status", 200}, {"body", "landed"}, {"count", 2}});
    LogCapture capture;
    for (int i = 0; i < 2; ++i) {
        ProbeRequest request(QUrl("http://" + base + "/start/"), LumivarApiRequest::Get, m_token);
        QVERIFY(runRequest(&request).ok);
    }
    // Two upgraded requests from the same origin log the "moved to https" line only once, and both
    // still carry the token to the https target.
    QCOMPARE(capture.lines.filter("moved to https").size(), 1);
    const QJsonArray landed = server.requests("^/land/$");
    QCOMPARE(landed.size(), 2);
    for (const QJsonValue entry : landed)
        QVERIFY(headersOf(entry).contains("Authorization"));
}

// Errors accepted for one origin are not taken for another that shows the
// same certificate: the redirect's target asks its own question.
void ApiClientTest::redirectTargetIsTrustedOnItsOwn()
{
    // Ignores errors only for an authority it has already accepted. Any other authority gets Ask,
    // which leads to askAboutSslErrors; that records the URL and accepts its authority.
    struct TrustPerOrigin : CertificateTrustHook
    {
        QStringList accepted;
        QList<QUrl> asked;
        SslVerdict checkSslErrors(const QUrl &url, const QList<QSslError> &errors) override
        {
            if (accepted.contains(url.authority()))
                return {SslVerdict::Ignore, errors};
            return {SslVerdict::Ask, {}};
        }
        SslVerdict askAboutSslErrors(const QUrl &url, const QList<QSslError> &errors,
                                     const QSslCipher &) override
        {
            asked << url;
            accepted << url.authority();
            return {SslVerdict::Ignore, errors};
        }
    } trust;
    testExchangeHooks().trust = &trust;
    // Puts the shared trust hook back on every exit from the test, including a failed QVERIFY.
    const auto restore = qScopeGuard([this] { testExchangeHooks().trust = &m_trust; });
    // No connection kept from earlier tests, whose handshakes were let
    // through.
    LumivarApiClient::resetNetworkAccessManager();

    tvtest::TestServer otherTls;
    // The second server shows the same certificate on another port, so it is a different
    // authority.
    QVERIFY(otherTls.start({m_certDir.filePath("cert.pem"), m_certDir.filePath("key.pem"), 0}));
    m_tlsServer.addFault({{"path", "^/start/$"}, {"redirect", otherTls.url("/land/").toString()}});
    otherTls.addFault({{"path", "^/land/$"}, {"status", 200}, {"body", "landed"}});

    ProbeRequest request(m_tlsServer.url("/start/"), LumivarApiRequest::Get, m_token);
    const Outcome outcome = runRequest(&request);
    QVERIFY(outcome.ok);
    // One question for each origin, in the order the redirect visits them.
    QCOMPARE(trust.asked.size(), 2);
    QCOMPARE(trust.asked.at(0).port(), m_tlsServer.port());
    QCOMPARE(trust.asked.at(1).port(), otherTls.port());
    QCOMPARE(otherTls.requests("^/land/$").size(), 1);
}

void ApiClientTest::renamedFileAnswerIsNotFollowed_data()
{
    QTest::addColumn<QString>("targetPath");
    QTest::addColumn<bool>("followed");
    // A POST rename answered with a 301 pointing at the new name is taken as the rename's result
    // and not followed. A 301 to the same name is followed like any other redirect.
    QTest::newRow("new name: the rename's answer") << "/b.txt" << false;
    QTest::newRow("same name: a redirect") << "/a.txt" << true;
}

void ApiClientTest::renamedFileAnswerIsNotFollowed()
{
    QFETCH(QString, targetPath);
    QFETCH(bool, followed);
    const QString path = "^/api2/repos/r1/file/$";
    m_server.addFault({{"path", path},
                       {"redirect", "/api2/repos/r1/file/?p=" + targetPath},
                       {"status", 301}});
    // A follow-up request to the same path gets this second scripted reply.
    m_server.addFault({{"path", path}, {"status", 200}, {"body", "followed"}});

    ProbeRequest request(m_server.url("/api2/repos/r1/file/"), LumivarApiRequest::Post, m_token);
    request.setUrlParam("p", "/a.txt");
    request.setFormParam("operation", "rename");
    const Outcome outcome = runRequest(&request);
    QVERIFY(outcome.ok);
    QCOMPARE(outcome.status, followed ? 200 : 301);
    QCOMPARE(m_server.log().size(), followed ? 2 : 1);
}

void ApiClientTest::redirectToLocalFileIsRefused()
{
    // A redirect to a file: URL is refused with a warning and reported as HTTP 500, and the local
    // file is never read.
    m_server.addFault({{"path", "^/start/$"}, {"redirect", "file:///etc/hostname"}});
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^refusing redirect of .* to file:"));
    ProbeRequest request(m_server.url("/start/"), LumivarApiRequest::Get, m_token);
    const Outcome outcome = runRequest(&request);
    QCOMPARE(outcome.signalCount, 1);
    QCOMPARE(outcome.error.type(), ApiError::Http);
    QCOMPARE(outcome.error.httpErrorCode(), 500);
}

void ApiClientTest::resetAbortsExchangeInFlight()
{
    // The reply is held back for 3 seconds and the manager is reset after 300 ms. The 2500 ms
    // bound shows the request was aborted and did not wait for the reply.
    m_server.addFault({{"path", "^/slow/$"}, {"delay", 3}, {"status", 200}});
    ProbeRequest request(m_server.url("/slow/"), LumivarApiRequest::Get, m_token);
    QTimer::singleShot(300, [] { LumivarApiClient::resetNetworkAccessManager(); });
    QElapsedTimer timer;
    timer.start();
    const Outcome outcome = runRequest(&request);
    QVERIFY(timer.elapsed() < 2500);
    QCOMPARE(outcome.signalCount, 1);
    QCOMPARE(outcome.error.type(), ApiError::Network);
    // The aborted request is reported as cancelled, both in the outcome and to the failure hook.
    QCOMPARE(outcome.error.networkError(), QNetworkReply::OperationCanceledError);
    QCOMPARE(m_failures.failures,
             QList<QNetworkReply::NetworkError>{QNetworkReply::OperationCanceledError});

    // Requests after the reset go through the new manager.
    ProbeRequest after(m_server.url("/api2/ping/"), LumivarApiRequest::Get, m_token);
    QVERIFY(runRequest(&after).ok);
}

void ApiClientTest::transferTimeout()
{
    m_server.addFault({{"path", "^/slow/$"}, {"delay", 3}, {"status", 200}});
    // The timeout is set back to 30000 before the checks, so a failed QVERIFY cannot leave the
    // short timeout for later tests.
    LumivarApiClient::setTransferTimeout(300);
    ProbeRequest request(m_server.url("/slow/"), LumivarApiRequest::Get, m_token);
    QElapsedTimer timer;
    timer.start();
    const Outcome outcome = runRequest(&request);
    LumivarApiClient::setTransferTimeout(30000);
    QVERIFY(timer.elapsed() < 2500);
    QCOMPARE(outcome.error.type(), ApiError::Network);
    // The timeout is reported to the failure hook once.
    QCOMPARE(m_failures.failures.size(), 1);
}

void ApiClientTest::proxyFailureIsRetriedOnce()
{
    FakeProxyPolicy policy;
    FakeCache cache;
    testExchangeHooks().policy = &policy;
    testExchangeHooks().cache = &cache;
    // Clears both hooks and builds a fresh manager on every exit, so later tests do not run
    // through the dead proxy or this cache.
    const auto restore = qScopeGuard([] {
        testExchangeHooks().policy = nullptr;
        testExchangeHooks().cache = nullptr;
        LumivarApiClient::resetNetworkAccessManager();
    });
    // The reset builds one manager, which is announced to addWatch and given the hook's cache.
    LumivarApiClient::resetNetworkAccessManager();
    QCOMPARE(policy.managers.size(), 1);
    QVERIFY(cache.created);
    QCOMPARE(policy.managers.last()->cache(), cache.created);
    // A SOCKS5 proxy on a closed port makes the first attempt fail before it reaches the server.
    policy.managers.last()->setProxy(
            QNetworkProxy(QNetworkProxy::Socks5Proxy, "127.0.0.1", quint16(tvtest::closedPort())));

    // QtTest fails the test unless the retry warning is logged.
    QTest::ignoreMessage(QtWarningMsg, "[api] network proxy error, retrying");
    ProbeRequest request(m_server.url("/api2/ping/"), LumivarApiRequest::Get, m_token);
    const Outcome outcome = runRequest(&request);
    QVERIFY(outcome.ok);
    QCOMPARE(policy.retried.size(), 1);
    // The retry was silent: no failure reported anywhere.
    QVERIFY(m_failures.failures.isEmpty());
    QVERIFY(m_status.unanswered.isEmpty());
    // Only the direct retry reached the server.
    QCOMPARE(m_server.requests("^/api2/ping/$").size(), 1);
}

void ApiClientTest::secretsStayOutOfTheLog()
{
    // No "$" here, so any path under /fail/ gets the 404.
    m_server.addFault({{"path", "^/fail/"}, {"status", 404}, {"body", "no"}});
    // A five-hop chain is past the redirect limit, so this request fails and logs the "too many
    // redirects" warning.
    m_server.addFault({{"path", "^/loop/$"}, {"redirect_chain", 5}});
    LogCapture capture;
    {
        ProbeRequest failing(m_server.url("/fail/"), LumivarApiRequest::Get, m_token);
        failing.setUrlParam("token", "SECRET-1");
        runRequest(&failing);
        ProbeRequest looping(m_server.url("/loop/"), LumivarApiRequest::Get, m_token);
        looping.setUrlParam("password", "SECRET-2");
        runRequest(&looping);
        const QUrl unreachable(QString("http://127.0.0.1:%1/api2/client-sso-link/SECRET-3/")
                                       .arg(tvtest::closedPort()));
        ProbeRequest refused(unreachable, LumivarApiRequest::Get);
        runRequest(&refused);
    }
    const QString logged = capture.lines.join('\n');
    // Secret query values are logged as "***", and the path segment after client-sso-link is
    // masked the same way.
    QVERIFY2(logged.contains("token=***"), qPrintable(logged));
    QVERIFY2(logged.contains("password=***"), qPrintable(logged));
    QVERIFY2(logged.contains("client-sso-link/***/"), qPrintable(logged));
    // No secret value and no part of the API token may appear in any captured line.
    QVERIFY2(!logged.contains("SECRET") && !logged.contains(m_token), qPrintable(logged));
}

QTEST_GUILESS_MAIN(ApiClientTest)
#include "test_api_client.moc"
