// Automatic web login against the test server: the browser is a URL
// handler that records what it was asked to open, and the recorded login
// page is then followed to see that the server accepts it and forwards to
// the wanted page. The login token must never reach a log line.
#include "account-fakes.h"
#include "account-manager.h"
#include "auto-login-service.h"
#include "test-server.h"

#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <memory>

namespace {

QStringList g_autoLoginLogLines;
QtMessageHandler g_previousHandler = nullptr;

void collectMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_autoLoginLogLines.append(message);
    g_previousHandler(type, context, message);
}

} // namespace

class AutoLoginTest : public QObject
{
    Q_OBJECT

public slots:
    // The desktop's browser.
    void openInBrowser(const QUrl &url) { m_opened.append(url); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void signedInPage_data();
    void signedInPage();
    void openedDirectly_data();
    void openedDirectly();
    void failedTokenRequest_data();
    void failedTokenRequest();

private:
    // Makes the server report `version`, signs ann in (with her token or
    // none) on the server's address with `path`, and waits until the store
    // holds that version.
    void useAccount(const QString &version, bool signedIn = true, const QString &path = QString());
    // Waits for the one page the service opens.
    QUrl waitForPage();

    tvtest::TestServer m_server;
    QString m_token;
    QList<QUrl> m_opened;

    StoreEnvironment m_env;
    AccountManager *m_accounts = nullptr;
};

void AutoLoginTest::initTestCase()
{
    QVERIFY(m_server.start());
    m_token = m_server.addUser("ann@ex.test")["api_token"].toString();
    m_env.install();
    QDesktopServices::setUrlHandler("http", this, "openInBrowser");
    QDesktopServices::setUrlHandler("https", this, "openInBrowser");
    g_previousHandler = qInstallMessageHandler(collectMessage);
}

void AutoLoginTest::cleanupTestCase()
{
    qInstallMessageHandler(g_previousHandler);
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
    m_env.uninstall();
}

void AutoLoginTest::init()
{
    m_accounts = m_env.openStore();
    QVERIFY(m_accounts);
    m_opened.clear();
}

void AutoLoginTest::cleanup()
{
    m_env.closeStore();
    m_server.clearFaults();
    m_server.clearLog();
    // Neither the API token nor a login token the server handed out
    // appears in any log line.
    QStringList secrets{m_token};
    const QJsonArray tokens = m_server.control("GET", "/_test/users/ann@ex.test")
                                      .toObject()["login_tokens"]
                                      .toArray();
    for (const QJsonValue &token : tokens)
        secrets.append(token.toObject()["token"].toString());
    const QStringList lines = g_autoLoginLogLines;
    g_autoLoginLogLines.clear();
    for (const QString &secret : std::as_const(secrets)) {
        for (const QString &line : lines)
            QVERIFY2(secret.isEmpty() || !line.contains(secret), qPrintable(line));
    }
}

void AutoLoginTest::useAccount(const QString &version, bool signedIn, const QString &path)
{
    m_server.control("PUT", "/_test/server-info", QJsonObject{{"version", version}});
    m_accounts->saveAccount(
            Account(m_server.url(path), "ann@ex.test", signedIn ? m_token : QString()));
    if (signedIn)
        QTRY_COMPARE_WITH_TIMEOUT(m_accounts->currentAccount().serverInfo.getVersionString(),
                                  version, 15000);
    QTest::qWait(100);
    m_server.clearLog();
}

QUrl AutoLoginTest::waitForPage()
{
    if (!QTest::qWaitFor([this] { return !m_opened.isEmpty(); }, 15000))
        return QUrl();
    QTest::qWait(50);
    return m_opened.size() == 1 ? m_opened.first() : QUrl("more-than-one:");
}

void AutoLoginTest::signedInPage_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("serverPath");
    QTest::addColumn<QString>("nextUrl");
    QTest::addColumn<QString>("next"); // what the login page forwards to

    // clang-format off
    QTest::newRow("start page")       << "4.2.0"  << "" << "/"   << "/";
    QTest::newRow("query kept")       << "11.0.5" << "" << "/library/7/na me/?p=%2Fa%26b&x=1#top"
                                      << "/library/7/na me/?p=%2Fa%26b&x=1#top";
    QTest::newRow("no leading slash") << "4.2.0"  << "" << "library/7/" << "/library/7/";
    QTest::newRow("server below /sub")<< "4.2.0"  << "/sub" << "/library/7/" << "/sub/library/7/";
    // Another host's address: the login is still the account's server's.
    QTest::newRow("other host")       << "4.2.0"  << "" << "https://other.test:8443/repo/9?tab=2" << "/repo/9?tab=2";
    // clang-format on
}

void AutoLoginTest::signedInPage()
{
    QFETCH(QString, version);
    QFETCH(QString, serverPath);
    QFETCH(QString, nextUrl);
    QFETCH(QString, next);
    useAccount(version, true, serverPath);

    AutoLoginService service(m_accounts);
    service.startAutoLogin(nextUrl);
    const QUrl page = waitForPage();

    // One token request, a POST with the account's token.
    const QJsonArray posts = m_server.requests("^" + serverPath + "/api2/client-login/$");
    QCOMPARE(posts.size(), 1);
    QCOMPARE(posts[0].toObject()["method"].toString(), QString("POST"));
    QCOMPARE(posts[0].toObject()["headers"].toObject()["Authorization"].toString(),
             "Token " + m_token);

    // The login page of the account's server, with the token and the page.
    QCOMPARE(page.adjusted(QUrl::RemoveQuery), m_server.url(serverPath + "/client-login/"));
    const QUrlQuery query(page);
    QCOMPARE(query.queryItems(QUrl::FullyDecoded).size(), 2);
    QVERIFY(!query.queryItemValue("token").isEmpty());
    QCOMPARE(query.queryItemValue("next", QUrl::FullyDecoded), next);

    // The server takes the token and forwards the browser to the page.
    QNetworkAccessManager browser;
    QNetworkRequest request(page);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(browser.get(request));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QVERIFY(finished.wait(15000));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
    QCOMPARE(QUrl(QString::fromUtf8(reply->rawHeader("Location"))), QUrl(next));
}

void AutoLoginTest::openedDirectly_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("nextUrl");
    QTest::addColumn<QString>("opened"); // relative to the server; or absolute

    // clang-format off
    QTest::newRow("server 4.1.9")      << "4.1.9" << true  << "/library/7/?a=1" << "/library/7/?a=1";
    QTest::newRow("signed out")        << "4.2.0" << false << "/"               << "/";
    QTest::newRow("absolute, old")     << "3.0.0" << true  << "https://other.test/x" << "https://other.test/x";
    // clang-format on
}

void AutoLoginTest::openedDirectly()
{
    QFETCH(QString, version);
    QFETCH(bool, signedIn);
    QFETCH(QString, nextUrl);
    QFETCH(QString, opened);
    useAccount(version, signedIn);

    AutoLoginService service(m_accounts);
    service.startAutoLogin(nextUrl);
    const QUrl expected = opened.startsWith('/') ? m_server.url(opened) : QUrl(opened);
    QCOMPARE(waitForPage(), expected);
    QCOMPARE(m_server.requests("^/api2/client-login/$").size(), 0);
}

void AutoLoginTest::failedTokenRequest_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("serverPath");
    // clang-format off
    QTest::newRow("server error")      << 500 << ""   << "";
    QTest::newRow("empty object")      << 200 << "{}" << "";
    // Broken JSON around the token: the parser's message must not quote it.
    QTest::newRow("broken JSON")       << 200 << R"({"token" "s3cr3t-t0ken"})" << "";
    // The page already holds the server's path: it is not doubled.
    QTest::newRow("server below /sub") << 500 << ""   << "/sub";
    // clang-format on
}

void AutoLoginTest::failedTokenRequest()
{
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QString, serverPath);
    useAccount("4.2.0", true, serverPath);
    m_server.addFault({{"path", "/api2/client-login/$"}, {"status", status}, {"body", body}});

    AutoLoginService service(m_accounts);
    service.startAutoLogin("/library/7/?a=1");
    QCOMPARE(waitForPage(), m_server.url(serverPath + "/library/7/?a=1"));
    QCOMPARE(m_server.requests("/api2/client-login/$").size(), 1);
    QVERIFY(g_autoLoginLogLines.filter("get login token failed: ").size() == 1);
    QCOMPARE(g_autoLoginLogLines.filter("s3cr3t").size(), 0);
}

QTEST_MAIN(AutoLoginTest)
#include "test_auto_login.moc"
