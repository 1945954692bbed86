// The proxy record and "system-proxy.txt": conversions to and from Qt's
// proxies, record equality, the file's exact text and its escaping, and
// the file written from the system's proxy (the environment's http_proxy)
// owner-only.
#include "settings-manager.h"
#include "settings-proxy.h"
#include "system-proxy-file.h"

#include <jansson.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Only one of the variables the system look-up may read is to count.
void clearProxyEnvironment()
{
    for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                             "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
        qunsetenv(name);
}

QNetworkProxy qtProxy(QNetworkProxy::ProxyType type, const QString &host = QString(),
                      quint16 port = 0, const QString &user = QString(),
                      const QString &password = QString())
{
    return QNetworkProxy(type, host, port, user, password);
}

} // namespace

class TestSettingsProxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void toQt_data();
    void toQt();
    void fromQt_data();
    void fromQt();
    void equality_data();
    void equality();
    void fileText_data();
    void fileText();
    void escapedValuesReadBack();
    void fileFromSystemProxy_data();
    void fileFromSystemProxy();
    void unwritableFileKeepsNothing();
};

void TestSettingsProxy::initTestCase()
{
    // The look-up consults the desktop's settings where it knows the
    // desktop; without one it reads the environment.
    for (const char *name :
         {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION"})
        qunsetenv(name);
    clearProxyEnvironment();
}

void TestSettingsProxy::toQt_data()
{
    QTest::addColumn<SettingsProxy>("record");
    QTest::addColumn<QNetworkProxy>("expected");
    using S = SettingsProxy;
    // clang-format off
    QTest::newRow("none")         << S(S::NoProxy, "h", 1, "u", "p")    << qtProxy(QNetworkProxy::NoProxy);
    QTest::newRow("http")         << S(S::HttpProxy, "h", 3128, "u", "p") << qtProxy(QNetworkProxy::HttpProxy, "h", 3128, "u", "p");
    QTest::newRow("socks")        << S(S::SocksProxy, "h", 1080, "u", "p") << qtProxy(QNetworkProxy::Socks5Proxy, "h", 1080, "u", "p");
    QTest::newRow("no password")  << S(S::HttpProxy, "h", 3128, "u", "")  << qtProxy(QNetworkProxy::HttpProxy, "h", 3128);
    QTest::newRow("no user")      << S(S::SocksProxy, "h", 1080, "", "p") << qtProxy(QNetworkProxy::Socks5Proxy, "h", 1080);
    QTest::newRow("untrimmed")    << S(S::HttpProxy, "h", 1, " u ", " p ") << qtProxy(QNetworkProxy::HttpProxy, "h", 1, " u ", " p ");
    // clang-format on
}

void TestSettingsProxy::toQt()
{
    QFETCH(SettingsProxy, record);
    QFETCH(QNetworkProxy, expected);
    QNetworkProxy proxy;
    record.toQtNetworkProxy(&proxy);
    QCOMPARE(proxy.type(), expected.type());
    QCOMPARE(proxy.hostName(), expected.hostName());
    QCOMPARE(proxy.port(), expected.port());
    QCOMPARE(proxy.user(), expected.user());
    QCOMPARE(proxy.password(), expected.password());
}

void TestSettingsProxy::fromQt_data()
{
    QTest::addColumn<QNetworkProxy>("proxy");
    QTest::addColumn<SettingsProxy>("expected");
    using S = SettingsProxy;
    // clang-format off
    QTest::newRow("none")      << qtProxy(QNetworkProxy::NoProxy, "h", 1)              << S();
    QTest::newRow("default")   << qtProxy(QNetworkProxy::DefaultProxy, "h", 1)         << S();
    QTest::newRow("http")      << qtProxy(QNetworkProxy::HttpProxy, "h", 3128, "u", "p") << S(S::HttpProxy, "h", 3128, "u", "p");
    QTest::newRow("socks")     << qtProxy(QNetworkProxy::Socks5Proxy, "h", 1080, "u", "p") << S(S::SocksProxy, "h", 1080, "u", "p");
    QTest::newRow("caching")   << qtProxy(QNetworkProxy::HttpCachingProxy, "h", 8080, "u", "p") << S(S::NoProxy, "h", 8080, "", "");
    // clang-format on
}

void TestSettingsProxy::fromQt()
{
    QFETCH(QNetworkProxy, proxy);
    QFETCH(SettingsProxy, expected);
    const SettingsProxy record = SettingsProxy::fromQtNetworkProxy(proxy);
    QCOMPARE(record.type, expected.type);
    QCOMPARE(record.host, expected.host);
    QCOMPARE(record.port, expected.port);
    QCOMPARE(record.username, expected.username);
    QCOMPARE(record.password, expected.password);
}

void TestSettingsProxy::equality_data()
{
    QTest::addColumn<SettingsProxy>("a");
    QTest::addColumn<SettingsProxy>("b");
    QTest::addColumn<bool>("equal");
    using S = SettingsProxy;
    // clang-format off
    QTest::newRow("none, other host")    << S(S::NoProxy, "a", 1, "", "")     << S(S::NoProxy, "b", 2, "u", "") << true;
    QTest::newRow("system, other port")  << S(S::SystemProxy, "a", 1, "", "") << S(S::SystemProxy, "a", 2, "", "") << true;
    QTest::newRow("http, same")          << S(S::HttpProxy, "a", 1, "u", "p") << S(S::HttpProxy, "a", 1, "u", "p") << true;
    QTest::newRow("http, other port")    << S(S::HttpProxy, "a", 1, "u", "p") << S(S::HttpProxy, "a", 2, "u", "p") << false;
    QTest::newRow("socks, other pass")   << S(S::SocksProxy, "a", 1, "u", "p") << S(S::SocksProxy, "a", 1, "u", "p ") << false;
    QTest::newRow("http and socks")      << S(S::HttpProxy, "a", 1, "", "")   << S(S::SocksProxy, "a", 1, "", "") << false;
    QTest::newRow("none and system")     << S()                               << S(S::SystemProxy, "", 0, "", "") << false;
    // clang-format on
}

void TestSettingsProxy::equality()
{
    QFETCH(SettingsProxy, a);
    QFETCH(SettingsProxy, b);
    QFETCH(bool, equal);
    QCOMPARE(a == b, equal);
    QCOMPARE(a != b, !equal);
}

void TestSettingsProxy::fileText_data()
{
    QTest::addColumn<QNetworkProxy>("proxy");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("text");
    // clang-format off
    QTest::newRow("http, no credentials") << qtProxy(QNetworkProxy::HttpProxy, "proxy.lan", 3128) << true
        << QByteArray(R"({"type": "http", "addr": "proxy.lan", "port": 3128, "username": "", "password": ""})");
    QTest::newRow("caching proxy as http") << qtProxy(QNetworkProxy::HttpCachingProxy, "c.lan", 8080, "u", "p") << true
        << QByteArray(R"({"type": "http", "addr": "c.lan", "port": 8080, "username": "u", "password": "p"})");
    QTest::newRow("socks") << qtProxy(QNetworkProxy::Socks5Proxy, "10.0.0.1", 1080, "ann", "pw") << true
        << QByteArray(R"({"type": "socks", "addr": "10.0.0.1", "port": 1080, "username": "ann", "password": "pw"})");
    QTest::newRow("escaped") << qtProxy(QNetworkProxy::HttpProxy, "h", 1, "a\"b", "c\\d\ne") << true
        << QByteArray(R"({"type": "http", "addr": "h", "port": 1, "username": "a\"b", "password": "c\\d\ne"})");
    QTest::newRow("none") << QNetworkProxy() << false << QByteArray(R"({"type": "none"})");
    // clang-format on
}

void TestSettingsProxy::fileText()
{
    QFETCH(QNetworkProxy, proxy);
    QFETCH(bool, found);
    QFETCH(QByteArray, text);
    QCOMPARE(systemProxyFileText(found ? &proxy : nullptr), text);
}

void TestSettingsProxy::escapedValuesReadBack()
{
    // What the daemon's reader gets back from values that need escaping.
    const QString user = QStringLiteral("dom\\\"ann\"");
    const QString password = QStringLiteral("p\"w\\ \u00e9\u6f22\t}");
    const QNetworkProxy proxy(QNetworkProxy::Socks5Proxy, QStringLiteral("h\"ost"), 1080, user,
                              password);
    const QByteArray text = systemProxyFileText(&proxy);
    json_error_t error;
    json_t *object = json_loads(text.constData(), 0, &error);
    QVERIFY2(object, error.text);
    auto member = [object](const char *key) {
        return QString::fromUtf8(json_string_value(json_object_get(object, key)));
    };
    QCOMPARE(member("type"), QStringLiteral("socks"));
    QCOMPARE(member("addr"), QStringLiteral("h\"ost"));
    QCOMPARE(json_integer_value(json_object_get(object, "port")), 1080);
    QCOMPARE(member("username"), user);
    QCOMPARE(member("password"), password);
    json_decref(object);
}

void TestSettingsProxy::fileFromSystemProxy_data()
{
    QTest::addColumn<QByteArray>("httpProxy");
    QTest::addColumn<QUrl>("server");
    QTest::addColumn<QByteArray>("text");
    const QUrl server(QStringLiteral("https://files.example.org"));
    // clang-format off
    QTest::newRow("http_proxy") << QByteArray("http://proxy.example.org:3128") << server
        << QByteArray(R"({"type": "http", "addr": "proxy.example.org", "port": 3128, "username": "", "password": ""})");
    QTest::newRow("credentials with a quote") << QByteArray("http://an%22n:s%5Cecret@proxy.example.org:8080") << server
        << QByteArray(R"({"type": "http", "addr": "proxy.example.org", "port": 8080, "username": "an\"n", "password": "s\\ecret"})");
    QTest::newRow("no http_proxy") << QByteArray() << server << QByteArray(R"({"type": "none"})");
    // No account: the system has no proxy for an empty address.
    QTest::newRow("no server") << QByteArray("http://proxy.example.org:3128") << QUrl()
        << QByteArray(R"({"type": "none"})");
    // clang-format on
}

void TestSettingsProxy::fileFromSystemProxy()
{
    QFETCH(QByteArray, httpProxy);
    QFETCH(QUrl, server);
    QFETCH(QByteArray, text);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("system-proxy.txt"));
    // An earlier file, readable by others: replaced whole, owner-only.
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write(QByteArray(200, 'x'));
    earlier.close();
    QVERIFY(earlier.setPermissions(earlier.permissions() | QFileDevice::ReadOther));

    if (!httpProxy.isEmpty())
        qputenv("http_proxy", httpProxy);
    SettingsManager().writeSystemProxyInfo(server, path);
    clearProxyEnvironment();

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), text);
    struct stat st;
    QCOMPARE(stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"system-proxy.txt"});
}

void TestSettingsProxy::unwritableFileKeepsNothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing/system-proxy.txt"));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Failed to write the system proxy")));
    SettingsManager().writeSystemProxyInfo(QUrl(), path);
    QVERIFY(!QFile::exists(path));
}

QTEST_GUILESS_MAIN(TestSettingsProxy)
#include "test_settings_proxy.moc"
