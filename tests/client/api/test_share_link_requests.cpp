// Share, internal and upload links against the test server: the share
// link's password and expiry (from an injected clock, in several time
// zones), the server's reason for a refused link, and encoded paths.
#include "request-outcome.h"
#include "share-link-requests.h"
#include "test-server.h"

#include <QJsonArray>
#include <QUrlQuery>

#include <cstdlib>
#include <ctime>

namespace {

// Sets the process's time zone (a POSIX TZ text) until the object goes.
class TimeZoneScope
{
public:
    // The previous TZ is saved first, and tzset() makes the C library's local-time conversion use
    // the new zone at once.
    explicit TimeZoneScope(const QByteArray &tz) : m_old(qgetenv("TZ"))
    {
        qputenv("TZ", tz);
        tzset();
    }
    ~TimeZoneScope()
    {
        // If TZ was absent or empty before, it is unset rather than set to an empty text.
        if (m_old.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_old);
        tzset();
    }

private:
    QByteArray m_old;
};

// The library path "/d x/a b.txt" as the share flows hold it.
const QString kEncodedPath = "%2Fd%20x%2Fa%20b.txt";

} // namespace

// Faults and the request log are cleared after each test, so lastRequest only sees requests sent
// by the current test.
class ShareLinkRequestsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void expirationTime_data();
    void expirationTime();
    void createWithPasswordAndExpiry();
    void createWithoutOptions();
    void refusedLinkGivesServerReason_data();
    void refusedLinkGivesServerReason();
    void smartLink();
    void uploadLink();
    void uploadFileLinkReplies_data();
    void uploadFileLinkReplies();

private:
    // This returns the most recent logged request whose path matches the pattern, or an empty
    // object if there is none. The tests read its "form", "raw_query" and "headers".
    QJsonObject lastRequest(const QString &pathPattern);

    tvtest::TestServer m_server;
    Account m_account;
    // This is the library created in initTestCase, with the three files the tests link to.
    QString m_repoId;
};

void ShareLinkRequestsTest::initTestCase()
{
    QVERIFY(m_server.start());
    const QString token = m_server.addUser("ann@example.test")["api_token"].toString();
    m_account = Account(m_server.url("/"), "ann@example.test", token);
    // Each file path maps to its base64 content. The spaces in "d x/a b.txt" exercise how paths
    // are encoded.
    const QJsonObject files{{"d x/a b.txt", "YQ=="}, {"plain.txt", "Yg=="}, {"c.txt", "Yw=="}};
    m_repoId = m_server.addRepo({{"owner", "ann@example.test"},
                                 {"tree", QJsonObject{{"files", files}}}})["repo_id"]
                       .toString();
    QVERIFY(!m_repoId.isEmpty());
}

void ShareLinkRequestsTest::cleanup()
{
    m_server.clearFaults();
    m_server.clearLog();
}

QJsonObject ShareLinkRequestsTest::lastRequest(const QString &pathPattern)
{
    const QJsonArray seen = m_server.requests(pathPattern);
    return seen.isEmpty() ? QJsonObject() : seen.last().toObject();
}

void ShareLinkRequestsTest::expirationTime_data()
{
    QTest::addColumn<QByteArray>("tz");
    // "now" is a wall-clock date and time. The expiry is that time plus the given number of days,
    // written with the UTC offset in force at the expiry's own date, or as Z when the offset is
    // zero.
    QTest::addColumn<QDateTime>("now"); // local date and time, read in `tz`
    QTest::addColumn<QString>("days");
    QTest::addColumn<QString>("expiry");
    const QDateTime morning(QDate(2031, 3, 10), QTime(9, 30, 15));
    // clang-format off
    QTest::newRow("seven days, +05:30")   << QByteArray("IST-5:30") << morning << "7"   << "2031-03-17T09:30:15+05:30";
    // A POSIX TZ offset is the negative of the UTC offset, so "EST5" is written as -05:00.
    QTest::newRow("seven days, west")     << QByteArray("EST5")     << morning << "7"   << "2031-03-17T09:30:15-05:00";
    QTest::newRow("offset zero is Z")     << QByteArray("UTC0")     << morning << "7"   << "2031-03-17T09:30:15Z";
    // February 2031 has 28 days, so 25 February plus 7 days is 4 March.
    QTest::newRow("month end")            << QByteArray("UTC0")     << QDateTime(QDate(2031, 2, 25), QTime(23, 59, 59)) << "7" << "2031-03-04T23:59:59Z";
    // Summer time starts on 30 March 2031 and ends on 26 October 2031: the
    // expiry carries the offset of its own date, the same wall-clock time.
    QTest::newRow("into summer time")     << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << QDateTime(QDate(2031, 3, 28), QTime(12, 0)) << "7" << "2031-04-04T12:00:00+02:00";
    // Summer time ends on the last Sunday of October, so 24 October is at +02:00 and 31 October at
    // +01:00, while the wall-clock time stays 12:00.
    QTest::newRow("out of summer time")   << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << QDateTime(QDate(2031, 10, 24), QTime(12, 0)) << "7" << "2031-10-31T12:00:00+01:00";
    // Southern summer time ends on the first Sunday of April, 6 April 2031, so 4 April plus 3 days
    // lands at +10:00.
    QTest::newRow("south, out of summer") << QByteArray("AEST-10AEDT,M10.1.0,M4.1.0/3") << QDateTime(QDate(2031, 4, 4), QTime(8, 0)) << "3" << "2031-04-07T08:00:00+10:00";
    // When the days text does not parse as a number, the expiry equals now.
    QTest::newRow("not a number is now")  << QByteArray("IST-5:30") << morning << "week" << "2031-03-10T09:30:15+05:30";
    // clang-format on
}

void ShareLinkRequestsTest::expirationTime()
{
    QFETCH(QByteArray, tz);
    QFETCH(QDateTime, now);
    QFETCH(QString, days);
    const TimeZoneScope zone(tz);
    // The date and time are taken again after the zone is set, so they are read as local time in
    // tz. QTEST then compares the result with the "expiry" column.
    const QDateTime local(now.date(), now.time(), Qt::LocalTime);
    QTEST(CreateSharedLinkRequest::expirationTime(local, days), "expiry");
}

// A week from an injected "now" (a date still ahead of the real clock, as
// the server refuses expiries in the past), sent with the password and the
// decoded path; reading the link back gives the same link.
void ShareLinkRequestsTest::createWithPasswordAndExpiry()
{
    // This zone fixes the +05:30 offset expected in the expiry sent and stored below.
    const TimeZoneScope zone("IST-5:30");
    // Before any link exists, the request succeeds with an empty link, and path() returns the path
    // still encoded, exactly as it was given.
    GetSharedLinkRequest none(m_account, m_repoId, kEncodedPath);
    const RequestOutcome empty = sendAndWait(&none, &GetSharedLinkRequest::success);
    QVERIFY(empty.ok);
    QCOMPARE(empty.arguments[0].toString(), QString());
    QCOMPARE(none.path(), kEncodedPath);
    QCOMPARE(none.repoId(), m_repoId);

    const QDateTime now(QDate(2031, 3, 10), QTime(9, 30), Qt::LocalTime);
    // The encoded path from the first request is passed on, yet the form carries it decoded. The
    // injected 09:30 plus 7 days gives 2031-03-17T09:30:00+05:30.
    CreateSharedLinkRequest create(m_account, m_repoId, none.path(), "long enough pw", "7", now);
    const RequestOutcome created = sendAndWait(&create, &CreateSharedLinkRequest::success);
    QVERIFY(created.ok);
    const QString link = created.arguments[0].toString();
    QVERIFY2(link.startsWith(m_server.url("/f/").toString()), qPrintable(link));
    QCOMPARE(lastRequest("share-links/$")["form"].toObject(),
             QJsonObject({{"repo_id", m_repoId},
                          {"path", "/d x/a b.txt"},
                          {"password", "long enough pw"},
                          {"expiration_time", "2031-03-17T09:30:00+05:30"}}));
    // The server kept the password and expiry exactly as they were sent.
    const QJsonObject stored = m_server.control("GET", "/_test/links")
                                       .toObject()["share_links"]
                                       .toArray()[0]
                                       .toObject();
    QCOMPARE(stored["password"].toString(), QString("long enough pw"));
    QCOMPARE(stored["expire_date"].toString(), QString("2031-03-17T09:30:00+05:30"));

    // Reading the link back with the encoded path decodes to the same path and returns the link
    // that was just created.
    GetSharedLinkRequest again(m_account, m_repoId, kEncodedPath);
    const RequestOutcome found = sendAndWait(&again, &GetSharedLinkRequest::success);
    QCOMPARE(found.arguments[0].toString(), link);
    const QUrlQuery query(lastRequest("share-links/$")["raw_query"].toString());
    QCOMPARE(query.queryItemValue("path", QUrl::FullyDecoded), QString("/d x/a b.txt"));
    QCOMPARE(query.queryItemValue("repo_id"), m_repoId);
}

void ShareLinkRequestsTest::createWithoutOptions()
{
    // A path that was never encoded keeps its "&" (no extra parameter).
    CreateSharedLinkRequest create(m_account, m_repoId, "/plain.txt", QString(), QString());
    QVERIFY(sendAndWait(&create, &CreateSharedLinkRequest::success).ok);
    QCOMPARE(lastRequest("share-links/$")["form"].toObject(),
             QJsonObject({{"repo_id", m_repoId}, {"path", "/plain.txt"}}));

    // Here the "&repo_id=x" is part of the path itself.
    GetSharedLinkRequest raw(m_account, m_repoId, "/plain.txt&repo_id=x");
    QVERIFY(sendAndWait(&raw, &GetSharedLinkRequest::success).ok);
    const QUrlQuery query(lastRequest("share-links/$")["raw_query"].toString());
    // Only one repo_id value arrives, so the "&" stayed inside the path value instead of starting
    // a new parameter.
    QCOMPARE(query.allQueryItemValues("repo_id"), QStringList{m_repoId});
    QCOMPARE(query.queryItemValue("path", QUrl::FullyDecoded), QString("/plain.txt&repo_id=x"));
}

void ShareLinkRequestsTest::refusedLinkGivesServerReason_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("password");
    // The message column is the server's error_msg text. It is empty whenever the body is not
    // JSON, lacks error_msg, or holds a non-text error_msg.
    QTest::addColumn<QJsonObject>("fault"); // empty: the server's own answer
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("password too short")
            << "/c.txt"
            << "short" << QJsonObject() << 400 << "Password is too short.";
    // For a missing file, the server's own 404 message names the path.
    QTest::newRow("missing entry") << "/gone.txt"
                                   << "" << QJsonObject() << 404 << "/gone.txt not found.";
    // With these faults the status stays 400, but no reason can be read from the body.
    QTest::newRow("body not JSON")
            << "/c.txt"
            << "" << QJsonObject{{"status", 400}, {"body", "no"}} << 400 << "";
    QTest::newRow("JSON without error_msg")
            << "/c.txt"
            << "" << QJsonObject{{"status", 400}, {"body", QJsonObject{{"x", 1}}}} << 400 << "";
    QTest::newRow("error_msg not a text")
            << "/c.txt"
            << "" << QJsonObject{{"status", 400}, {"body", QJsonObject{{"error_msg", 5}}}} << 400
            << "";
}

void ShareLinkRequestsTest::refusedLinkGivesServerReason()
{
    QFETCH(QString, path);
    QFETCH(QString, password);
    QFETCH(QJsonObject, fault);
    QFETCH(int, code);
    // The fault data gives no path, so it is limited here to the share-link endpoint.
    if (!fault.isEmpty()) {
        fault.insert("path", "share-links/$");
        m_server.addFault(fault);
    }
    CreateSharedLinkRequest create(m_account, m_repoId, path, password, QString());
    // No message is present before the request is sent.
    QVERIFY(create.errorMsg().isEmpty());
    const RequestOutcome outcome = sendAndWait(&create, &CreateSharedLinkRequest::success);
    QCOMPARE(outcome.signalCount, 1);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.error.httpErrorCode(), code);
    QTEST(create.errorMsg(), "message");
}

void ShareLinkRequestsTest::smartLink()
{
    // The client builds this link from the repo id and the encoded path, independent of what the
    // server answers.
    const QString protocolLink
            = "tindervale://openfile?repo_id=" + m_repoId + "&path=%2Fd%20x%2Fa%20b.txt";
    // The false flag is sent as is_dir=false. The first argument is the server's link, ending in
    // the encoded file name, and the second is the client's own protocol link.
    GetSmartLinkRequest file(m_account, m_repoId, "/d x/a b.txt", false);
    const RequestOutcome outcome = sendAndWait(&file, &GetSmartLinkRequest::success);
    QVERIFY(outcome.ok);
    QVERIFY(outcome.arguments[0].toString().startsWith(m_server.url("/smart-link/").toString()));
    QVERIFY(outcome.arguments[0].toString().endsWith("/a%20b.txt"));
    QCOMPARE(outcome.arguments[1].toString(), protocolLink);
    QUrlQuery query(lastRequest("smart-link/$")["raw_query"].toString());
    QCOMPARE(query.queryItemValue("is_dir"), QString("false"));
    QCOMPARE(query.queryItemValue("path", QUrl::FullyDecoded), QString("/d x/a b.txt"));

    // The client's own link whatever the server says.
    m_server.addFault({{"path", "smart-link/$"}, {"status", 200}, {"body", QJsonObject()}});
    // The true flag is sent as is_dir=true. With an empty JSON body, the server's link is empty,
    // yet the request still succeeds.
    GetSmartLinkRequest folder(m_account, m_repoId, "/d x/a b.txt", true);
    const RequestOutcome empty = sendAndWait(&folder, &GetSmartLinkRequest::success);
    QVERIFY(empty.ok);
    QCOMPARE(empty.arguments[0].toString(), QString());
    QCOMPARE(empty.arguments[1].toString(), protocolLink);
    query = QUrlQuery(lastRequest("smart-link/$")["raw_query"].toString());
    QCOMPARE(query.queryItemValue("is_dir"), QString("true"));
}

void ShareLinkRequestsTest::uploadLink()
{
    GetUploadLinkRequest request(m_account, m_repoId, "/d x");
    // The folder path is kept unencoded as it was given.
    QCOMPARE(request.path(), QString("/d x"));
    const RequestOutcome outcome = sendAndWait(&request, &GetUploadLinkRequest::success);
    QVERIFY(outcome.ok);
    QVERIFY(outcome.arguments[0].toString().startsWith(m_server.url("/u/d/").toString()));
    QCOMPARE(lastRequest("upload-links/$")["form"].toObject(),
             QJsonObject({{"repo_id", m_repoId}, {"path", "/d x"}}));

    // Behind the link: the file service's upload URL, asked without a token.
    const QString token = outcome.arguments[0].toString().section('/', -2, -2);
    // This request is built from a URL alone, without an account, and the server sees no
    // Authorization header.
    GetUploadFileLinkRequest target(
            m_server.url("/api/v2.1/upload-links/" + token + "/upload/").toString());
    const RequestOutcome resolved = sendAndWait(&target, &GetUploadFileLinkRequest::success);
    QVERIFY(resolved.ok);
    QVERIFY(resolved.arguments[0].toString().startsWith(m_server.url("/upload-api/").toString()));
    QVERIFY(!lastRequest("/upload/$")["headers"].toObject().contains("Authorization"));

    // A file is no folder to upload into.
    GetUploadLinkRequest file(m_account, m_repoId, "/c.txt");
    // Asking for an upload link on a file fails with 400.
    QCOMPARE(sendAndWait(&file, &GetUploadLinkRequest::success).error.httpErrorCode(), 400);
}

void ShareLinkRequestsTest::uploadFileLinkReplies_data()
{
    QTest::addColumn<QString>("body");
    // Per the rows, "abc" is accepted while "ab" fails. A malformed URL, a missing key and a
    // non-JSON body also fail, but the number 12345 is returned as the text "12345".
    QTest::addColumn<QString>("url"); // empty: fails with 500
    // clang-format off
    QTest::newRow("three characters") << R"({"upload_link":"abc"})"             << "abc";
    QTest::newRow("two characters")   << R"({"upload_link":"ab"})"              << "";
    QTest::newRow("invalid URL")      << R"({"upload_link":"http://h:port/"})"  << "";
    QTest::newRow("not a text")       << R"({"upload_link":12345})"             << "12345";
    QTest::newRow("missing")          << R"({"link":"http://h/x"})"             << "";
    QTest::newRow("not JSON")         << "http://h/x"                           << "";
    // clang-format on
}

void ShareLinkRequestsTest::uploadFileLinkReplies()
{
    QFETCH(QString, body);
    QFETCH(QString, url);
    // The server answers 200 each time. A reply the request rejects is reported as HTTP 500, not
    // 200.
    m_server.addFault({{"path", "/upload/$"}, {"status", 200}, {"body", body}});
    GetUploadFileLinkRequest request(m_server.url("/api/v2.1/upload-links/t/upload/").toString());
    const RequestOutcome outcome = sendAndWait(&request, &GetUploadFileLinkRequest::success);
    QCOMPARE(outcome.signalCount, 1);
    QCOMPARE(outcome.ok, !url.isEmpty());
    if (outcome.ok)
        QCOMPARE(outcome.arguments[0].toString(), url);
    else
        QCOMPARE(outcome.error.httpErrorCode(), 500);
}

// No GUI application is needed for these network-only tests.
QTEST_GUILESS_MAIN(ShareLinkRequestsTest)
#include "test_share_link_requests.moc"
