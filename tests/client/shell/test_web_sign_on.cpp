// The rules of web single sign-on: the sign-on page's address, which
// cookies count, and the account a cookie value names.
#include "application-context.h"
#include "web-sign-on.h"

#include <QHostInfo>
#include <QTest>
#include <QUrlQuery>

namespace {

class TestContext : public ApplicationContext
{
public:
    QString uniqueClientId() override { return QString(40, QLatin1Char('d')); }
};

QNetworkCookie cookie(const QByteArray &name, const QString &domain)
{
    QNetworkCookie result(name, "a@b");
    result.setDomain(domain);
    return result;
}

} // namespace

class WebSignOnTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { setApplicationContext(&m_context); }
    void cleanupTestCase() { setApplicationContext(nullptr); }
    void signOnUrl_data();
    void signOnUrl();
    void signOnUrlCarriesDeviceFields();
    void cookieValue_data();
    void cookieValue();
    void cookieHost_data();
    void cookieHost();

private:
    TestContext m_context;
};

void WebSignOnTest::signOnUrl_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("page");
    // clang-format off
    QTest::newRow("no path")         << "https://sso.example.org"          << "https://sso.example.org/shib-login";
    QTest::newRow("root")            << "https://sso.example.org/"         << "https://sso.example.org/shib-login";
    QTest::newRow("folder")          << "https://sso.example.org/sub"      << "https://sso.example.org/sub/shib-login";
    QTest::newRow("folder and /")    << "https://sso.example.org/sub/"     << "https://sso.example.org/sub/shib-login";
    QTest::newRow("port, query")     << "http://10.0.0.5:8000/?next=x#top" << "http://10.0.0.5:8000/shib-login";
    QTest::newRow("encoded folder")  << "https://sso.example.org/a%20b"    << "https://sso.example.org/a%20b/shib-login";
    // clang-format on
}

void WebSignOnTest::signOnUrl()
{
    QFETCH(QString, server);
    QFETCH(QString, page);
    QUrl url = webSignOnUrl(QUrl(server), QStringLiteral("desk"));
    url.setQuery(QString());
    url.setFragment(QString());
    QCOMPARE(url.toString(QUrl::FullyEncoded), page);
}

void WebSignOnTest::signOnUrlCarriesDeviceFields()
{
    // The server's own query is dropped: exactly the five device fields.
    const QUrlQuery named(webSignOnUrl(QUrl("https://s.example.org/?keep=no"), "Ann & Bo's"));
    QList<QPair<QString, QString>> items = named.queryItems(QUrl::FullyDecoded);
    std::sort(items.begin(), items.end());
    const QList<QPair<QString, QString>> expected{
            {"shib_client_version", "9.0.21"},    {"shib_device_id", QString(40, 'd')},
            {"shib_device_name", "Ann & Bo's"},   {"shib_platform", "windows"},
            {"shib_platform_version", QString()},
    };
    QCOMPARE(items, expected);

    // No computer name: the machine's host name.
    const QUrlQuery unnamed(webSignOnUrl(QUrl("https://s.example.org"), QString()));
    QCOMPARE(unnamed.queryItemValue("shib_device_name", QUrl::FullyDecoded),
             QHostInfo::localHostName());
}

void WebSignOnTest::cookieValue_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("token");

    // clang-format off
    QTest::newRow("plain")            << "ann@example.org@0123abcd"     << "ann@example.org" << "0123abcd";
    QTest::newRow("quoted")           << "\"ann@example.org@0123abcd\"" << "ann@example.org" << "0123abcd";
    QTest::newRow("@ in the e-mail")  << "\"a@b@example.org@tok\""      << "a@b@example.org" << "tok";
    QTest::newRow("no token")         << "ann@example.org@"             << "" << "";
    QTest::newRow("no user")          << "@0123abcd"                    << "" << "";
    QTest::newRow("quoted, no token") << "\"ann@example.org@\""         << "" << "";
    QTest::newRow("no @")             << "0123abcd"                     << "" << "";
    QTest::newRow("lone quote")       << "\""                           << "" << "";
    QTest::newRow("empty")            << ""                             << "" << "";
    // clang-format on
}

void WebSignOnTest::cookieValue()
{
    QFETCH(QString, value);
    QFETCH(QString, username);
    QFETCH(QString, token);

    const QUrl server("https://sso.example.org/sub/");
    const Account account = accountFromSignOnCookie(server, value);
    QCOMPARE(account.isValid(), !token.isEmpty());
    QCOMPARE(account.username, username);
    QCOMPARE(account.token, token);
    if (account.isValid()) {
        QCOMPARE(account.serverUrl, server);
        QVERIFY(account.isShibboleth);
        QVERIFY(account.isAutomaticLogin);
        QVERIFY(account.t2faToken.isEmpty());
        QCOMPARE(account.lastVisited, qint64(0));
    }
}

void WebSignOnTest::cookieHost_data()
{
    QTest::addColumn<QNetworkCookie>("cookie");
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("counts");

    // clang-format off
    QTest::newRow("server's host")      << cookie("vornix_auth", "sso.example.org")  << "https://sso.example.org/sub" << true;
    QTest::newRow("other letter case")  << cookie("vornix_auth", "SSO.Example.org")  << "https://sso.example.org"     << true;
    QTest::newRow("identity provider")  << cookie("vornix_auth", "idp.example.org")  << "https://sso.example.org"     << false;
    QTest::newRow("whole domain")       << cookie("vornix_auth", ".example.org")     << "https://sso.example.org"     << false;
    QTest::newRow("domain of the host") << cookie("vornix_auth", ".sso.example.org") << "https://sso.example.org"     << false;
    QTest::newRow("no domain")          << cookie("vornix_auth", "")                 << "https://sso.example.org"     << false;
    QTest::newRow("address")            << cookie("vornix_auth", "127.0.0.1")        << "http://127.0.0.1:8000"       << true;
    QTest::newRow("IPv6")               << cookie("vornix_auth", "[::1]")            << "http://[::1]:8000"           << true;
    QTest::newRow("other name")         << cookie("vornix_auth2", "sso.example.org") << "https://sso.example.org"     << false;
    QTest::newRow("name in capitals")   << cookie("VORNIX_AUTH", "sso.example.org")  << "https://sso.example.org"     << false;
    // clang-format on
}

void WebSignOnTest::cookieHost()
{
    QFETCH(QNetworkCookie, cookie);
    QFETCH(QString, server);
    QFETCH(bool, counts);
    QCOMPARE(isSignOnCookie(cookie, QUrl(server)), counts);
}

QTEST_MAIN(WebSignOnTest)
#include "test_web_sign_on.moc"
