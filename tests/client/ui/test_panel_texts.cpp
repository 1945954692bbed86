// The footer's numbers: rate texts at the unit borders, and the quota bar
// in permille, which neither overflows nor wraps for huge quotas.
#include "panel-texts.h"

#include <QTest>

// Runs without a QApplication and checks two pure functions against tables of inputs.
class PanelTextsTest : public QObject
{
    Q_OBJECT

private slots:
    void rateTexts_data();
    void rateTexts();
    void quotaBar_data();
    void quotaBar();
};

void PanelTextsTest::rateTexts_data()
{
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<QString>("text");
    // clang-format off
    QTest::newRow("nothing")         << qint64(0)        << "0 kB/s";
    // 524288 is 512 × 1024, so one kB here is 1024 bytes.
    QTest::newRow("512 kB/s")        << qint64(524288)   << "512 kB/s";
    // 1048575 / 1024 is 1023.999, and the text shows 1023: the value is cut, not rounded.
    QTest::newRow("just below 1 MB") << qint64(1048575)  << "1023 kB/s";
    // From 1048576 bytes, which is 1024 × 1024, the text switches to MB with one decimal.
    QTest::newRow("1.0 MB/s")        << qint64(1048576)  << "1.0 MB/s";
    QTest::newRow("2.5 MB/s")        << qint64(2621440)  << "2.5 MB/s";
    QTest::newRow("10 MB/s")         << qint64(10485760) << "10 MB/s";
    // 13316915 / 1048576 is about 12.7. From 10 MB upward the decimal is dropped and the value is
    // cut to 12.
    QTest::newRow("12.7 MB/s whole") << qint64(13316915) << "12 MB/s";
    // clang-format on
}

void PanelTextsTest::rateTexts()
{
    QFETCH(qint64, rate);
    QFETCH(QString, text);
    QCOMPARE(transferRateText(rate), text);
}

void PanelTextsTest::quotaBar_data()
{
    // Quotas are counted in decimal units: 1 GB is 10^9 bytes and 1 TB is 1000 GB.
    const qint64 gb = 1000LL * 1000 * 1000;
    const qint64 tb = 1000 * gb;
    QTest::addColumn<qint64>("used");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("color");
    // clang-format off
    QTest::newRow("unlimited")        << qint64(0)    << qint64(0)   << false << 0   << ""                << "";
    // With nothing used the bar still shows 30 of 1000, not 0.
    QTest::newRow("nothing used")     << qint64(0)    << 100 * gb    << true  << 30  << "0B/100.0GB"      << "#92C87A";
    // The colour changes with the share used: green at 0 % and 10 %, orange at 50 % and 79 %, red
    // from 80 %.
    QTest::newRow("half")             << 50 * gb      << 100 * gb    << true  << 500 << "50.0GB/100.0GB"  << "#FF9A2A";
    QTest::newRow("79 %")             << 79 * gb      << 100 * gb    << true  << 790 << "79.0GB/100.0GB"  << "#FF9A2A";
    QTest::newRow("80 %")             << 80 * gb      << 100 * gb    << true  << 800 << "80.0GB/100.0GB"  << "#FF2A2A";
    QTest::newRow("1.5 TB of 3 TB")   << 1500 * gb    << 3 * tb      << true  << 500 << "1500.0GB/3000.0GB" << "#FF9A2A";
    // 9 × 10^17 bytes used, multiplied by 1000, would be 9 × 10^20, beyond the qint64 maximum of
    // about 9.22 × 10^18. The expected value of 100 permille shows that the result does not
    // overflow.
    QTest::newRow("9 PB quota")       << 900 * tb     << 9000 * tb   << true  << 100 << "900000.0GB/9000000.0GB" << "#92C87A";
    // 120 % is capped at the maximum of 1000, yet the text still shows the real figures.
    QTest::newRow("over the quota")   << 120 * gb     << 100 * gb    << true  << 1000 << "120.0GB/100.0GB" << "#FF2A2A";
    // clang-format on
}

void PanelTextsTest::quotaBar()
{
    QFETCH(qint64, used);
    QFETCH(qint64, total);
    QFETCH(bool, visible);
    QFETCH(int, value);
    QFETCH(QString, text);
    QFETCH(QString, color);
    const QuotaDisplay quota = quotaDisplay(used, total);
    QCOMPARE(quota.visible, visible);
    if (!visible)
        return;
    // The bar always measures in permille, from 0 to 1000.
    QCOMPARE(quota.maximum, 1000);
    QCOMPARE(quota.value, value);
    QCOMPARE(quota.text, text);
    QCOMPARE(quota.color, color);
}

QTEST_APPLESS_MAIN(PanelTextsTest)
#include "test_panel_texts.moc"
