// Account records: the same-login test, signatures, server versions and
// features; and the device parameters every sign-in sends.
#include "account.h"
#include "application-context.h"
#include "login-params.h"

#include <QCryptographicHash>
#include <QHostInfo>
#include <QTest>

namespace {

// Gives a device id of forty 'a' characters, so that the device_id of the login parameters matches
// `id` in loginParams_data whatever machine runs the test.
class FixedDeviceId : public ApplicationContext
{
public:
    QString uniqueClientId() override { return QString(40, QLatin1Char('a')); }
};

Account withVersion(int major, int minor, int patch)
{
    Account account(QUrl("https://h.test"), "u", "t");
    account.serverInfo.majorVersion = major;
    account.serverInfo.minorVersion = minor;
    account.serverInfo.patchVersion = patch;
    return account;
}

} // namespace

using Params = QHash<QString, QString>;

class AccountTest : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void sameLogin_data();
    void sameLogin();
    void signature_data();
    void signature();
    void parseVersion_data();
    void parseVersion();
    void versionTests_data();
    void versionTests();
    void features();
    void loginParams_data();
    void loginParams();
};

void AccountTest::defaults()
{
    const Account account;
    QVERIFY(!account.isValid());
    QCOMPARE(account.getSignature(), QString());
    QCOMPARE(account.serverInfo.getVersionString(), QString("0.0.0"));
    QCOMPARE(account.serverInfo.encryptedLibraryVersion, 2);
    QVERIFY(account.isAutomaticLogin);
    QCOMPARE(account.accountInfo.totalStorage, 0);
    QCOMPARE(account.accountInfo.usedStorage, 0);
    QCOMPARE(Account(QUrl("https://h.test/sub"), "u", "t").getAbsoluteUrl("/api2/repos/"),
             QUrl("https://h.test/sub/api2/repos/"));
}

// Equality looks only at the server URL and the user name. The URL is compared exactly, so a
// trailing slash or another scheme makes a different login, and the user name is case-sensitive.
void AccountTest::sameLogin_data()
{
    QTest::addColumn<Account>("a");
    QTest::addColumn<Account>("b");
    QTest::addColumn<bool>("same");

    Account full(QUrl("https://h.test"), "ann", "token-1", 5, true, false, "device");
    full.serverInfo.proEdition = true;
    full.accountInfo.name = "Ann";
    const Account bare(QUrl("https://h.test"), "ann", QString());
    // clang-format off
    QTest::newRow("token, flags and info ignored") << full << bare << true;
    QTest::newRow("trailing slash differs")        << bare << Account(QUrl("https://h.test/"), "ann", QString()) << false;
    QTest::newRow("user name case differs")        << bare << Account(QUrl("https://h.test"), "Ann", QString()) << false;
    QTest::newRow("other scheme")                  << bare << Account(QUrl("http://h.test"), "ann", QString()) << false;
    // clang-format on
}

void AccountTest::sameLogin()
{
    QFETCH(Account, a);
    QFETCH(Account, b);
    QFETCH(bool, same);
    // Both operators are checked so that != stays the negation of ==.
    QCOMPARE(a == b, same);
    QCOMPARE(a != b, !same);
}

void AccountTest::signature_data()
{
    QTest::addColumn<Account>("account");
    QTest::addColumn<QString>("signature");

    // The expected signature is the first 7 hex digits of the MD5 of the host followed by the user
    // name ("h.test" + "ann"). The "port and path" row shows that scheme, port and path do not
    // enter it.
    const QString annOnHost
            = QCryptographicHash::hash("h.testann", QCryptographicHash::Md5).toHex().left(7);
    // clang-format off
    QTest::newRow("plain")          << Account(QUrl("https://h.test"), "ann", "t") << annOnHost;
    QTest::newRow("port and path")  << Account(QUrl("http://h.test:8000/sub/"), "ann", "t") << annOnHost;
    // Without a token the signature is empty, even with a server and a user name.
    QTest::newRow("token cleared")  << Account(QUrl("https://h.test"), "ann", QString()) << QString();
    // clang-format on
}

void AccountTest::signature()
{
    QFETCH(Account, account);
    QFETCH(QString, signature);
    QCOMPARE(account.getSignature(), signature);
}

// Fewer than three parts fails and leaves the record as it was. Extra parts are dropped, and an
// empty or non-numeric part reads as 0 but still counts as parsed.
void AccountTest::parseVersion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<QString>("version");

    // The record starts at 1.2.3.
    // clang-format off
    QTest::newRow("two parts")      << "7.0"     << false << "1.2.3";
    QTest::newRow("empty")          << ""        << false << "1.2.3";
    QTest::newRow("four parts")     << "7.0.5.1" << true  << "7.0.5";
    QTest::newRow("empty part")     << "7..1"    << true  << "7.0.1";
    QTest::newRow("not numbers")    << "a.b.c"   << true  << "0.0.0";
    // clang-format on
}

void AccountTest::parseVersion()
{
    QFETCH(QString, text);
    QFETCH(bool, parsed);
    QFETCH(QString, version);
    ServerInfo info;
    // Starting from 1.2.3 makes a failed parse visible, because the version then stays 1.2.3
    // rather than going back to 0.0.0.
    QVERIFY(info.parseVersionString("1.2.3"));
    QCOMPARE(info.parseVersionString(text), parsed);
    QCOMPARE(info.getVersionString(), version);
}

// The comparison works part by part on numbers: 4.10.0 is at least 4.9.9, which a comparison of
// text would get wrong.
void AccountTest::versionTests_data()
{
    QTest::addColumn<Account>("account");
    QTest::addColumn<QList<int>>("asked");
    QTest::addColumn<bool>("atLeast");

    Account pro = withVersion(7, 1, 0);
    pro.serverInfo.proEdition = true;
    // clang-format off
    QTest::newRow("4.1.9 < 4.2.0")  << withVersion(4, 1, 9) << QList<int>{4, 2, 0} << false;
    QTest::newRow("4.2.0 = 4.2.0")  << withVersion(4, 2, 0) << QList<int>{4, 2, 0} << true;
    QTest::newRow("4.10.0 > 4.9.9") << withVersion(4, 10, 0) << QList<int>{4, 9, 9} << true;
    QTest::newRow("0.0.0 always")   << withVersion(0, 0, 0) << QList<int>{0, 0, 0} << true;
    QTest::newRow("pro 7.1 >= 7.0") << pro << QList<int>{7, 0, 0} << true;
    // clang-format on
}

void AccountTest::versionTests()
{
    QFETCH(Account, account);
    QFETCH(QList<int>, asked);
    QFETCH(bool, atLeast);
    QCOMPARE(account.isAtLeastVersion(asked[0], asked[1], asked[2]), atLeast);
    // isProAtLeast should hold exactly when the version test holds and the server is the pro
    // edition.
    QCOMPARE(account.isProAtLeast(asked[0], asked[1], asked[2]),
             atLeast && account.serverInfo.proEdition);
}

// parseFeatureStrings sets the features it names and leaves the others as they were. An unknown
// name such as "time-travel" is ignored, and setFeature reports it with false.
void AccountTest::features()
{
    ServerInfo info;
    info.officePreview = true;
    info.parseFeatureStrings({"lumivar-pro", "time-travel"});
    QVERIFY(info.proEdition);
    QVERIFY(info.officePreview); // not named: kept
    QVERIFY(!info.fileSearch);
    QVERIFY(!info.setFeature("time-travel", true));
    QCOMPARE(info.getFeatureStrings(), QStringList({"lumivar-pro", "office-preview"}));

    // The sign-on feature is neither listed nor part of equality.
    ServerInfo sso;
    // setFeature returns true for a known name, even one that getFeatureStrings does not list.
    QVERIFY(sso.setFeature("client-sso-via-local-browser", true));
    QVERIFY(sso.clientSSOViaLocalBrowser);
    QCOMPARE(sso.getFeatureStrings(), QStringList());
    QVERIFY(sso == ServerInfo());
    // The hash parameters do take part in equality, unlike the sign-on feature.
    sso.encryptedLibraryPwdHashParams = "m=64";
    QVERIFY(sso != ServerInfo());

    // A text that is not a number sets the version to 0 rather than keeping the earlier 4.
    info.parseEncryptedLibraryVersion("4");
    QCOMPARE(info.encryptedLibraryVersion, 4);
    info.parseEncryptedLibraryVersion("four");
    QCOMPARE(info.encryptedLibraryVersion, 0);
}

// Each key carries the prefix. An empty computer name falls back to the local host name, as the
// second row shows.
void AccountTest::loginParams_data()
{
    QTest::addColumn<QString>("computer");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<Params>("expected");

    const QString id(40, QLatin1Char('a'));
    const QString host = QHostInfo::localHostName();
    // clang-format off
    QTest::newRow("password sign-in") << "desk-7" << ""
        << Params{{"platform", "windows"}, {"device_id", id}, {"device_name", "desk-7"},
                  {"client_version", "9.0.21"}, {"platform_version", ""}};
    QTest::newRow("single sign-on, host name") << "" << "shib_"
        << Params{{"shib_platform", "windows"}, {"shib_device_id", id}, {"shib_device_name", host},
                  {"shib_client_version", "9.0.21"}, {"shib_platform_version", ""}};
    // clang-format on
}

void AccountTest::loginParams()
{
    QFETCH(QString, computer);
    QFETCH(QString, prefix);
    QFETCH(Params, expected);
    FixedDeviceId context;
    // The context is unregistered before QCOMPARE, because a failing comparison returns at once
    // and would otherwise leave this stack object registered.
    setApplicationContext(&context);
    const Params params = getLoginParams(computer, prefix);
    setApplicationContext(nullptr);
    QCOMPARE(params, expected);
}

QTEST_GUILESS_MAIN(AccountTest)
#include "test_account.moc"
