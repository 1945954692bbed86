// Texts for times and sizes, natural ordering of names, MD5 and the brand.
#include "brand.h"
#include "text-helpers.h"

#include <QDateTime>
#include <QTest>

#include <cstdlib>
#include <ctime>

namespace {

// Reduces compare results to -1, 0 or 1, since naturalCompare's magnitude is not fixed.
int sign(int v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

} // namespace

class TextHelpersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readableTime_data();
    void readableTime();
    void readableTimeFollowsTheClock();
    void readableFileSize_data();
    void readableFileSize();
    void naturalCompare_data();
    void naturalCompare();
    void md5Hex_data();
    void md5Hex();
    void brand();
};

void TextHelpersTest::initTestCase()
{
    // Dates are local: pin the zone so that the expected texts hold anywhere.
    qputenv("TZ", "UTC");
    // tzset makes the C library reread TZ, so local-time conversions in the helpers use UTC from
    // here on.
    tzset();
}

void TextHelpersTest::readableTime_data()
{
    QTest::addColumn<qint64>("ago");
    QTest::addColumn<bool>("absolute");
    QTest::addColumn<QString>("text");
    const qint64 day = 86400;
    // clang-format off
    QTest::newRow("30 s")              << qint64(30)        << false << "Just now";
    // Timestamps in the future read "Just now", even in absolute mode.
    QTest::newRow("future")            << qint64(-10)       << false << "Just now";
    QTest::newRow("future, absolute")  << qint64(-10)       << true  << "Just now";
    QTest::newRow("now")               << qint64(0)         << false << "Just now";
    QTest::newRow("59 s")              << qint64(59)        << false << "Just now";
    // Minutes and hours are floored: 90 s gives 1 minute, 3599 s gives 59 minutes and 86399 s
    // gives 23 hours.
    QTest::newRow("60 s")              << qint64(60)        << false << "1 minute ago";
    QTest::newRow("90 s")              << qint64(90)        << false << "1 minute ago";
    QTest::newRow("3599 s")            << qint64(3599)      << false << "59 minutes ago";
    QTest::newRow("3600 s")            << qint64(3600)      << false << "1 hour ago";
    QTest::newRow("7200 s")            << qint64(7200)      << false << "2 hours ago";
    QTest::newRow("86399 s")           << qint64(day - 1)   << false << "23 hours ago";
    QTest::newRow("86400 s")           << qint64(day)       << false << "1 day ago";
    QTest::newRow("2 days")            << qint64(2 * day)   << false << "2 days ago";
    QTest::newRow("13 days")           << qint64(13 * day)  << false << "13 days ago";
    // From 14 days on, only the date is shown: 15 March 2024 minus 14 days is 1 March.
    QTest::newRow("14 days")           << qint64(14 * day)  << false << "2024-03-01";
    // Absolute mode drops seconds: 90 s before 12:00 is 11:58:30, shown as 11:58. Thirty days
    // back, across February's 29 days, is 14 February.
    QTest::newRow("absolute 90 s")     << qint64(90)        << true  << "2024-03-15 11:58";
    QTest::newRow("absolute 30 days")  << qint64(30 * day)  << true  << "2024-02-14 12:00";
    // clang-format on
}

void TextHelpersTest::readableTime()
{
    QFETCH(qint64, ago);
    QFETCH(bool, absolute);
    QFETCH(QString, text);
    // now is fixed in seconds, while readableTimeAt takes its reference time in milliseconds,
    // hence the × 1000.
    const qint64 now = QDateTime(QDate(2024, 3, 15), QTime(12, 0), Qt::UTC).toSecsSinceEpoch();
    QCOMPARE(readableTimeAt(now - ago, absolute, now * 1000), text);
}

void TextHelpersTest::readableTimeFollowsTheClock()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Uses the real clock: 150 s ago floors to 2 minutes, with enough slack for the clock to tick
    // between calls.
    QCOMPARE(::readableTime(now - 150, false), QStringLiteral("2 minutes ago"));
    QCOMPARE(::readableTime(now + 3600, true), QStringLiteral("Just now"));
    // Far ends of the range do not overflow.
    QCOMPARE(::readableTime(std::numeric_limits<qint64>::max(), false), QStringLiteral("Just now"));
    // The smallest qint64 must not overflow into a relative "ago" text.
    QVERIFY(!::readableTime(std::numeric_limits<qint64>::min(), false).contains("ago"));
}

void TextHelpersTest::readableFileSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    // clang-format off
    QTest::newRow("0")          << qint64(0)          << "0B";
    QTest::newRow("999")        << qint64(999)        << "999B";
    QTest::newRow("1000")       << qint64(1000)       << "1KB";
    QTest::newRow("1600")       << qint64(1600)       << "2KB";
    QTest::newRow("999999")     << qint64(999999)     << "1000KB";
    QTest::newRow("1000000")    << qint64(1000000)    << "1.0MB";
    QTest::newRow("1049000")    << qint64(1049000)    << "1.0MB";
    QTest::newRow("1500000")    << qint64(1500000)    << "1.5MB";
    QTest::newRow("1000000000") << qint64(1000000000) << "1.0GB";
    QTest::newRow("3e12")       << qint64(3000000000000) << "3000.0GB";
    // Negative sizes stay in bytes with their sign. The unsigned variant is checked only for
    // non-negative inputs.
    QTest::newRow("negative")   << qint64(-5)         << "-5B";
    // clang-format on
}

void TextHelpersTest::readableFileSize()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(::readableFileSize(bytes), text);
    if (bytes >= 0)
        QCOMPARE(readableFileSizeUnsigned(quint64(bytes)), text);
}

void TextHelpersTest::naturalCompare_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order");
    // clang-format off
    QTest::newRow("a2 before a10")       << "a2"     << "a10"   << -1;
    QTest::newRow("file9 before file10") << "file9"  << "file10" << -1;
    QTest::newRow("A1 equals a1")        << "A1"     << "a1"    << 0;
    QTest::newRow("abc before abcd")     << "abc"    << "abcd"  << -1;
    QTest::newRow("abc before abc5")     << "abc"    << "abc5"  << -1;
    // Equal numbers written differently are still different names.
    QTest::newRow("abc before abc0")     << "abc"    << "abc0"  << -1;
    // Equal values break the tie as plain text: '0' sorts before '1', and "a0" sorts before "a00",
    // which it prefixes.
    QTest::newRow("a01 before a1")       << "a01"    << "a1"    << -1;
    QTest::newRow("a0 before a00")       << "a0"     << "a00"   << -1;
    // The first digit run decides, 10 > 9, before the letters y and z are reached.
    QTest::newRow("x10y after x9z")      << "x10y"   << "x9z"   << 1;
    QTest::newRow("b after A")           << "b"      << "A"     << 1;
    QTest::newRow("empty first")         << ""       << "a"     << -1;
    QTest::newRow("rest after digits")   << "a2b"    << "a2c"   << -1;
    // Two runs: 1 equals 1, then 10 beats 9.
    QTest::newRow("two runs")            << "v1.10"  << "v1.9"  << 1;
    // A run too long for 32 bits counts as 0, so it sorts before a1.
    QTest::newRow("beyond 32 bits is 0") << "a99999999999" << "a1" << -1;
    QTest::newRow("case ignored before digits") << "B2" << "b10" << -1;
    QTest::newRow("File2 before file10")  << "File2"  << "file10" << -1;
    // Decimal digits of other scripts count by value, and never make two
    // names equal.
    QTest::newRow("arabic-indic by value") << QString::fromUtf16(u"a\u0669")       << QString::fromUtf16(u"a\u0661\u0660") << -1;
    QTest::newRow("arabic-indic 3 vs 4")   << QString::fromUtf16(u"a\u0663")       << QString::fromUtf16(u"a\u0664")       << -1;
    // Equal values in different scripts still differ: ASCII sorts first.
    QTest::newRow("arabic-indic vs ascii") << QString::fromUtf16(u"a\u0663")       << "a3"                     << 1;
    QTest::newRow("full-width by value")   << QString::fromUtf16(u"f\uff19.txt")   << QString::fromUtf16(u"f\uff11\uff10.txt") << -1;
    QTest::newRow("full-width vs ascii")   << QString::fromUtf16(u"f\uff17")       << "f7"                     << 1;
    // The full-width 2 equals ASCII 2 in value, and y before z decides before the script
    // difference does.
    QTest::newRow("full-width vs mixed")   << QString::fromUtf16(u"x\uff12y")      << "x2z"                    << -1;
    QTest::newRow("case only is equal")    << QString::fromUtf16(u"\u00c9t\u00e91") << QString::fromUtf16(u"\u00e9T\u00c91") << 0;
    // clang-format on
}

void TextHelpersTest::naturalCompare()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    QCOMPARE(sign(::naturalCompare(a, b)), order);
    // Each pair is checked both ways, so swapping the arguments must flip the sign.
    QCOMPARE(sign(::naturalCompare(b, a)), -order);
}

void TextHelpersTest::md5Hex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("digest");
    // Lower-case hex digests of the text's UTF-8 bytes; the empty string has a digest too.
    QTest::newRow("empty") << ""
                           << "d41d8cd98f00b204e9800998ecf8427e";
    QTest::newRow("abc") << "abc"
                         << "900150983cd24fb0d6963f7d28e17f72";
    QTest::newRow("utf-8") << QString::fromUtf8("\xc3\xa9") << "66ddcd97cfdeabb2f6fb8a999b4bc76f";
}

void TextHelpersTest::md5Hex()
{
    QFETCH(QString, text);
    QFETCH(QString, digest);
    QCOMPARE(::md5Hex(text), digest);
}

void TextHelpersTest::brand()
{
    // The registry test reads back the lower-case form of this name in its key paths.
    QCOMPARE(getBrand(), QStringLiteral("Tindervale"));
}

QTEST_GUILESS_MAIN(TextHelpersTest)
#include "test_text_helpers.moc"
