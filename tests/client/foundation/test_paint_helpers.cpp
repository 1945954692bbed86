// Measuring and shortening text for views that paint it themselves.
#include "paint-helpers.h"

#include <QTest>

namespace {

QFont testFont()
{
    // Sizing in pixels rather than points keeps the measured widths the same whatever the screen's
    // DPI.
    return fontWithPixelSize(QFont(QStringLiteral("DejaVu Sans")), 13);
}

} // namespace

class PaintHelpersTest : public QObject
{
    Q_OBJECT

private slots:
    void fittingTextIsUnchanged_data();
    void fittingTextIsUnchanged();
    void narrowTextKeepsItsLongestStart_data();
    void narrowTextKeepsItsLongestStart();
    void surrogatePairsStayWhole();
    void pixelSizeReplacesPointSize();
    void heightIsOneLine();
};

void PaintHelpersTest::fittingTextIsUnchanged_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("extra");
    QTest::newRow("fits exactly") << "Quarterly report.docx" << 0;
    QTest::newRow("room to spare") << "a.txt" << 100;
    QTest::newRow("empty") << "" << 0;
}

void PaintHelpersTest::fittingTextIsUnchanged()
{
    QFETCH(QString, text);
    QFETCH(int, extra);
    // With extra set to 0, the width equals the text's own width, so text that fits exactly must
    // still come back unchanged.
    const int width = textWidth(text, testFont()) + extra;
    QCOMPARE(fitTextToWidth(text, testFont(), width), text);
}

void PaintHelpersTest::narrowTextKeepsItsLongestStart_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("onlyEllipsis");
    const QFont font = testFont();
    const QString name = QStringLiteral("Quarterly report.docx");
    // The ellipsis is measured in the same font, so each row's width can be set relative to it.
    const int ellipsis = textWidth(QStringLiteral("..."), font);
    // Being one pixel short is already enough to force shortening.
    QTest::newRow("one pixel short") << name << textWidth(name, font) - 1 << false;
    QTest::newRow("narrow column") << "Quarterly report 2024, final version.docx" << 90 << false;
    // At exactly the ellipsis width there is no room left for any character, so only "..."
    // remains.
    QTest::newRow("exactly the ellipsis") << name << ellipsis << true;
    // Even below the ellipsis width, or at 0, the result is "..." rather than an empty string.
    QTest::newRow("narrower than the ellipsis") << name << ellipsis / 2 << true;
    QTest::newRow("no width") << name << 0 << true;
}

void PaintHelpersTest::narrowTextKeepsItsLongestStart()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(bool, onlyEllipsis);
    const QFont font = testFont();
    // room is the width left after the ellipsis; in the narrowest rows it is negative.
    const int room = width - textWidth(QStringLiteral("..."), font);

    const QString fitted = fitTextToWidth(text, font, width);
    QVERIFY(fitted.endsWith(QLatin1String("...")));
    const QString kept = fitted.chopped(3);
    QCOMPARE(kept.isEmpty(), onlyEllipsis);
    QVERIFY(text.startsWith(kept));
    // Shortened text must lose at least one character.
    QVERIFY(kept.size() < text.size());
    QVERIFY(kept.isEmpty() || textWidth(kept, font) <= room);
    // The longest such start: one more character would not leave room for
    // the ellipsis.
    QVERIFY(textWidth(text.left(kept.size() + 1), font) > room);
}

void PaintHelpersTest::surrogatePairsStayWhole()
{
    // Each character here is a surrogate pair in UTF-16, so a split pair would leave an odd number
    // of code units.
    const QString text = QString::fromUtf8("\xf0\x9d\x90\x80\xf0\x9d\x90\x81\xf0\x9d\x90\x82"
                                           "\xf0\x9d\x90\x83\xf0\x9d\x90\x84\xf0\x9d\x90\x85");
    const QFont font = testFont();
    // Every width narrower than the whole text forces shortening, so every cut point gets tested.
    for (int width = 0; width < textWidth(text, font); ++width) {
        const QString kept = fitTextToWidth(text, font, width).chopped(3);
        QVERIFY2(kept.size() % 2 == 0, qPrintable(QString::number(width)));
        QVERIFY(text.startsWith(kept));
    }
}

void PaintHelpersTest::pixelSizeReplacesPointSize()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(11.5);
    const QFont sized = fontWithPixelSize(font, 20);
    QCOMPARE(sized.pixelSize(), 20);
    // Once a pixel size is set, Qt reports the point size as -1.
    QCOMPARE(sized.pointSizeF(), -1.0);
    QCOMPARE(sized.family(), font.family());
    // At 20 px the text must be taller than at the test font's 13 px.
    QVERIFY(textHeight(QStringLiteral("Ag"), sized) > textHeight(QStringLiteral("Ag"), testFont()));
}

void PaintHelpersTest::heightIsOneLine()
{
    const QFont font = testFont();
    // textHeight measures a single line, so a string with a newline is as tall as "x".
    QCOMPARE(textHeight(QStringLiteral("two\nlines"), font), textHeight(QStringLiteral("x"), font));
    QVERIFY(textWidth(QStringLiteral("wide text"), font) > textWidth(QStringLiteral("w"), font));
}

QTEST_MAIN(PaintHelpersTest)
#include "test_paint_helpers.moc"
