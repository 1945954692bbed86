// URLs in log lines: tokens and passwords elided, the rest kept.
#include "log-safe-url.h"

#include <QTest>

class LogSafeUrlTest : public QObject
{
    Q_OBJECT

private slots:
    void elides_data();
    void elides();
};

// Each row pairs a URL with its logged form; the query is shown decoded, so %20 appears as a
// space.
void LogSafeUrlTest::elides_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("logged");
    // clang-format off
    QTest::newRow("nothing secret")    << "https://h:8000/api2/repos/4f1c/dir/?p=/a%20b"
                                       << "https://h:8000/api2/repos/4f1c/dir/?p=/a b";
    QTest::newRow("query token")       << "https://h/client-login/?token=s3cr3t&next=/"
                                       << "https://h/client-login/?token=***&next=/";
    QTest::newRow("query password")    << "https://h/api2/repos/r/dir/sub_repo/?p=/x&name=n&password=pw"
                                       << "https://h/api2/repos/r/dir/sub_repo/?p=/x&name=n&password=***";
    // Key names match in any letter case: Random_Key, PASSWD and pwd are all elided.
    QTest::newRow("name in any case")  << "https://h/x/?Random_Key=k&PASSWD=p&pwd=q"
                                       << "https://h/x/?Random_Key=***&PASSWD=***&pwd=***";
    // An empty value is left empty rather than turned into ***.
    QTest::newRow("empty value kept")  << "https://h/x/?token=&a=1" << "https://h/x/?token=&a=1";
    // The segment after a known path prefix is elided, keeping the trailing slash or file name
    // after it.
    QTest::newRow("sign-on link")      << "https://h/api2/client-sso-link/abc123/"
                                       << "https://h/api2/client-sso-link/***/";
    QTest::newRow("file-server link")  << "https://h/lumvhttp/files/tok-1/report.pdf"
                                       << "https://h/lumvhttp/files/***/report.pdf";
    QTest::newRow("upload link")       << "https://h/upload-api/tok-2" << "https://h/upload-api/***";
    QTest::newRow("share link")        << "https://h/d/tok-3/" << "https://h/d/***/";
    // The user name is kept and only the password is elided.
    QTest::newRow("user password")     << "https://ann:pw@h/api2/ping/" << "https://ann:***@h/api2/ping/";
    // clang-format on
}

void LogSafeUrlTest::elides()
{
    QFETCH(QString, url);
    QFETCH(QString, logged);
    QCOMPARE(logSafeUrl(QUrl(url)), logged);
}

QTEST_GUILESS_MAIN(LogSafeUrlTest)
#include "test_log_safe_url.moc"
