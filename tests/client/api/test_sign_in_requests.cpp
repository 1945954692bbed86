// Sign-in and server-information requests against the test server: what
// the sign-in form and headers carry, two-factor sign-in, and how replies
// are read (also the ones a real server would never send, made by faults).
#include "application-context.h"
#include "request-outcome.h"
#include "server-info-requests.h"
#include "sign-in-requests.h"
#include "test-server.h"

#include <QHostInfo>
#include <QUrlQuery>

namespace {

// Forty 'd' characters, returned by the context below as the client id, so device_id and
// shib_device_id can be compared exactly.
const QString kDeviceId = QString(40, QLatin1Char('d'));

// Overrides only uniqueClientId, so the requests' device id is fixed while everything else comes
// from ApplicationContext.
class SignInContext : public ApplicationContext
{
public:
    QString uniqueClientId() override { return kDeviceId; }
};

} // namespace

class SignInRequestsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void passwordSignIn();
    void twoFactorSignIn();
    void loginReplies_data();
    void loginReplies();
    void serverInfo_data();
    void serverInfo();
    void accountInfo();
    void singleSignOn();

private:
    // Makes the next answer on `path` the JSON `body`.
    void answer(const QString &path, const QJsonValue &body, int status = 200);

    tvtest::TestServer m_server;
    // Installed as the application context for the whole test case; it lives exactly as long as
    // the test object.
    SignInContext m_context;
};

void SignInRequestsTest::initTestCase()
{
    // Set before any request is built, since the device id the requests send is the one this
    // context returns.
    setApplicationContext(&m_context);
    QVERIFY(m_server.start());
}

void SignInRequestsTest::cleanupTestCase()
{
    // Cleared at the end, so the global context no longer points at m_context once the test object
    // is destroyed.
    setApplicationContext(nullptr);
}

void SignInRequestsTest::cleanup()
{
    // After each test function, so a canned answer left unused cannot leak into the next test.
    m_server.clearFaults();
    m_server.clearLog();
}

void SignInRequestsTest::answer(const QString &path, const QJsonValue &body, int status)
{
    // The path is anchored at both ends, so an answer for "/api2/account/info/" serves that exact
    // path only.
    m_server.addFault({{"path", "^" + path + "$"}, {"status", status}, {"body", body}});
}

void SignInRequestsTest::passwordSignIn()
{
    // The password holds "&" and a space, which would split or alter a form field if sent
    // unencoded; the form read back must hold it unchanged.
    const QString token
            = m_server.addUser("ann@example.test", {{"password", "p&ss word"}})["api_token"]
                      .toString();
    // Created on the heap and deleted right after the wait; only the returned outcome is used
    // afterwards.
    auto *request = new LoginRequest(m_server.url(), "ann@example.test", "p&ss word", "desk-7");
    const RequestOutcome outcome = sendAndWait(request, &LoginRequest::success);
    delete request;
    QCOMPARE(outcome.signalCount, 1);
    QVERIFY(outcome.ok);
    // Argument 0 is the API token the server issued for Ann when she was added.
    QCOMPARE(outcome.arguments[0].toString(), token);
    QCOMPARE(outcome.arguments[1].toString(), QString()); // no device token asked for

    const QJsonArray seen = m_server.requests("^/api2/auth-token/$");
    QCOMPARE(seen.size(), 1);
    const QJsonObject entry = seen[0].toObject();
    QCOMPARE(entry["method"].toString(), QString("POST"));
    // Sign-in carries the credentials in the form, not in a token header.
    QVERIFY(!entry["headers"].toObject().contains("Authorization"));
    // The whole form is compared, so any extra or missing field fails. It holds the platform,
    // client and platform versions, the device id from the context, and the device name passed in.
    const QJsonObject expected{{"username", "ann@example.test"}, {"password", "p&ss word"},
                               {"platform", "windows"},          {"device_id", kDeviceId},
                               {"device_name", "desk-7"},        {"client_version", "9.0.21"},
                               {"platform_version", ""}};
    QCOMPARE(entry["form"].toObject(), expected);
}

void SignInRequestsTest::twoFactorSignIn()
{
    // This user has an OTP set, so a plain sign-in is refused until a code or a device token is
    // sent.
    m_server.addUser("otp@example.test", {{"password", "pw"}, {"otp", "123456"}});
    // Builds, sends and deletes one sign-in with extra headers. The reply's OTP header is read
    // before the delete, because the reply is reached only through the request, and only when a
    // reply exists.
    auto login = [this](const QHash<QString, QString> &headers, QByteArray *otpHeader = nullptr) {
        auto *request = new LoginRequest(m_server.url(), "otp@example.test", "pw", "desk");
        for (auto it = headers.constBegin(); it != headers.constEnd(); ++it)
            request->setHeader(it.key(), it.value());
        RequestOutcome outcome = sendAndWait(request, &LoginRequest::success);
        if (otpHeader && request->reply())
            *otpHeader = request->reply()->rawHeader("X-LUMIVAR-OTP");
        delete request;
        return outcome;
    };

    // Without a code the server asks for one, in a header of the failed reply.
    QByteArray otpHeader;
    // With no extra headers the server answers 400 and puts "required" in the OTP header.
    RequestOutcome outcome = login({}, &otpHeader);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.error.type(), ApiError::Http);
    QCOMPARE(outcome.error.httpErrorCode(), 400);
    QCOMPARE(otpHeader, QByteArray("required"));

    // The code and the wish to trust this device: a device token comes back.
    outcome = login({{"X-LUMIVAR-OTP", "123456"}, {"X-LUMIVAR-2FA-TRUST-DEVICE", "1"}});
    QVERIFY(outcome.ok);
    // Argument 1 carries the device token. It is filled only when trust was asked for, as the
    // empty one in passwordSignIn shows.
    const QString deviceToken = outcome.arguments[1].toString();
    QVERIFY(!deviceToken.isEmpty());

    // The remembered device token stands in for the code.
    outcome = login({{"X-LUMIVAR-T2FA", deviceToken}});
    QVERIFY(outcome.ok);

    // All three sign-ins hit the same path, so index 1 is the one with the code and index 2 the
    // one with the device token.
    const QJsonArray seen = m_server.requests("^/api2/auth-token/$");
    QCOMPARE(seen.size(), 3);
    const QJsonObject trusted = seen[1].toObject()["headers"].toObject();
    QCOMPARE(trusted["X-LUMIVAR-OTP"].toString(), QString("123456"));
    QCOMPARE(trusted["X-LUMIVAR-2FA-TRUST-DEVICE"].toString(), QString("1"));
    QCOMPARE(seen[2].toObject()["headers"].toObject()["X-LUMIVAR-T2FA"].toString(), deviceToken);
}

// Each row is one reply body that the server sends with status 200.
void SignInRequestsTest::loginReplies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status"); // 0: success

    // clang-format off
    QTest::newRow("token")          << QByteArray(R"({"token": "abc"})") << 0;
    // A token that is a number rather than a string counts as none: the request turns it into an
    // HTTP error of 500.
    QTest::newRow("numeric token")  << QByteArray(R"({"token": 123})")   << 500;
    QTest::newRow("no token")       << QByteArray(R"({"detail": "x"})")  << 500;
    // Text that is not JSON gives the same 500.
    QTest::newRow("not JSON")       << QByteArray("<html>")              << 500;
    // clang-format on
}

void SignInRequestsTest::loginReplies()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    // The status is always 200, so every failing row fails from reading the body, not from the
    // HTTP status.
    m_server.addFault({{"path", "^/api2/auth-token/$"}, {"status", 200}, {"body", QString(body)}});
    auto *request = new LoginRequest(m_server.url(), "x", "y", "z");
    const RequestOutcome outcome = sendAndWait(request, &LoginRequest::success);
    delete request;
    QCOMPARE(outcome.signalCount, 1);
    // Exactly one signal either way, and success only for status 0.
    QCOMPARE(outcome.ok, status == 0);
    if (status == 0) {
        QCOMPARE(outcome.arguments[0].toString(), QString("abc"));
    } else {
        QCOMPARE(outcome.error.type(), ApiError::Http);
        QCOMPARE(outcome.error.httpErrorCode(), status);
    }
}

void SignInRequestsTest::serverInfo_data()
{
    QTest::addColumn<QJsonValue>("reply"); // undefined: the server's own
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("encryptedVersion");
    QTest::addColumn<QStringList>("features");

    // clang-format off
    QTest::newRow("server's own")     << QJsonValue(QJsonValue::Undefined) << "11.0.5" << 2
                                      << QStringList{"lumivar-pro", "office-preview", "file-search"};
    // Only a three-part version is read, so "7.0" leaves the default "0.0.0". The encrypted
    // library version defaults to 2 when absent.
    QTest::newRow("two-part version") << QJsonValue(QJsonObject{{"version", "7.0"}}) << "0.0.0" << 2 << QStringList();
    // Of the listed features only "disable-sync-with-any-folder" is kept; "other" is dropped.
    QTest::newRow("numbers as text")  << QJsonValue(QJsonObject{{"version", "8.0.1"}, {"encrypted_library_version", 4},
                                                                 {"features", QJsonArray{"disable-sync-with-any-folder", "other"}}})
                                      << "8.0.1" << 4 << QStringList{"disable-sync-with-any-folder"};
    // An empty object gives the same defaults as the two-part version.
    QTest::newRow("empty object")     << QJsonValue(QJsonObject()) << "0.0.0" << 2 << QStringList();
    // clang-format on
}

void SignInRequestsTest::serverInfo()
{
    QFETCH(QJsonValue, reply);
    QFETCH(QString, version);
    QFETCH(int, encryptedVersion);
    QFETCH(QStringList, features);
    // Undefined leaves the server's own answer: version 11.0.5 and three features.
    if (!reply.isUndefined())
        answer("/api2/server-info/", reply);
    auto *request = new ServerInfoRequest(m_server.url());
    const RequestOutcome outcome = sendAndWait(request, &ServerInfoRequest::success);
    // The server-information request goes out without an account, so account() is the default one;
    // it is checked before the request is deleted.
    QCOMPARE(request->account(), Account());
    delete request;
    QVERIFY(outcome.ok);
    const auto info = outcome.arguments[0].value<ServerInfo>();
    QCOMPARE(info.getVersionString(), version);
    QCOMPARE(info.encryptedLibraryVersion, encryptedVersion);
    QCOMPARE(info.getFeatureStrings(), features);
}

void SignInRequestsTest::accountInfo()
{
    const QString token
            = m_server.addUser("bob@example.test", {{"name", "Bob B"}})["api_token"].toString();
    // Built on the base URL with Bob's token and passed to both requests below.
    const Account account(m_server.url("/"), "bob@example.test", token);

    auto *request = new FetchAccountInfoRequest(account);
    RequestOutcome outcome = sendAndWait(request, &FetchAccountInfoRequest::success);
    // The request keeps the account it was given.
    QCOMPARE(request->account(), account);
    delete request;
    QVERIFY(outcome.ok);
    auto info = outcome.arguments[0].value<AccountInfo>();
    QCOMPARE(info.email, QString("bob@example.test"));
    QCOMPARE(info.name, QString("Bob B"));
    // The token travels as "Token <token>" in the Authorization header.
    QCOMPARE(m_server.requests("^/api2/account/info/$")[0]
                     .toObject()["headers"]
                     .toObject()["Authorization"]
                     .toString(),
             "Token " + token);

    // An empty name gives way to the nickname; large quotas stay whole.
    answer("/api2/account/info/",
           QJsonObject{{"name", ""}, {"nickname", "Bobby"}, {"total", 5000000000.0}, {"usage", 7}});
    // A fresh request, so it reads the canned reply set just above.
    request = new FetchAccountInfoRequest(account);
    outcome = sendAndWait(request, &FetchAccountInfoRequest::success);
    delete request;
    info = outcome.arguments[0].value<AccountInfo>();
    QCOMPARE(info.name, QString("Bobby"));
    // 5000000000 is beyond a 32-bit int, yet it must arrive whole in the 64-bit total.
    QCOMPARE(info.totalStorage, Q_INT64_C(5000000000));
    QCOMPARE(info.usedStorage, 7);
}

void SignInRequestsTest::singleSignOn()
{
    // An empty device name is passed; the expected query below shows the local host name sent in
    // its place.
    auto *link = new ClientSSOLinkRequest(m_server.url(), QString());
    RequestOutcome outcome = sendAndWait(link, &ClientSSOLinkRequest::success);
    delete link;
    QVERIFY(outcome.ok);
    const QString linkText = outcome.arguments[0].toString();
    // The token is the path segment after /client-sso/, and it names the sign-on whose status is
    // asked for next.
    const QRegularExpressionMatch match = QRegularExpression("/client-sso/([^/]+)").match(linkText);
    QVERIFY(match.hasMatch());

    // The device parameters travel in the query, the form stays empty.
    const QJsonObject sent = m_server.requests("^/api2/client-sso-link/$")[0].toObject();
    // body_size 0: nothing was sent in the body.
    QCOMPARE(sent["body_size"].toInt(), 0);
    QHash<QString, QString> query;
    for (const auto &[name, value] : QUrlQuery(sent["query"].toString()).queryItems())
        query.insert(name, value);
    // The whole query is compared, and every parameter name is prefixed with shib_.
    const QHash<QString, QString> expected{{"shib_platform", "windows"},
                                           {"shib_device_id", kDeviceId},
                                           {"shib_device_name", QHostInfo::localHostName()},
                                           {"shib_client_version", "9.0.21"},
                                           {"shib_platform_version", ""}};
    QCOMPARE(query, expected);

    // The sign-on has not happened yet.
    auto *status = new ClientSSOStatusRequest(m_server.url(), match.captured(1));
    outcome = sendAndWait(status, &ClientSSOStatusRequest::success);
    delete status;
    QVERIFY(outcome.ok);
    // A fresh link's status reads "waiting", with username and token still empty.
    const auto state = outcome.arguments[0].value<ClientSSOStatus>();
    QCOMPARE(state.status, QString("waiting"));
    QCOMPARE(state.username, QString());
    QCOMPARE(state.apiToken, QString());

    // A link reply without a link, a status reply without a status: 500.
    answer("/api2/client-sso-link/", QJsonObject{{"link", ""}});
    // An empty link string is treated as no link, giving 500.
    link = new ClientSSOLinkRequest(m_server.url(), "desk");
    outcome = sendAndWait(link, &ClientSSOLinkRequest::success);
    delete link;
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.error.httpErrorCode(), 500);
    // The status path is the link path plus the token, here "t0"; a reply with a username but no
    // status gives 500.
    answer("/api2/client-sso-link/t0/", QJsonObject{{"username", "u"}});
    status = new ClientSSOStatusRequest(m_server.url(), "t0");
    outcome = sendAndWait(status, &ClientSSOStatusRequest::success);
    delete status;
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.error.httpErrorCode(), 500);
}

QTEST_GUILESS_MAIN(SignInRequestsTest)
#include "test_sign_in_requests.moc"
