// Icons drawn from the bundled icon font: the glyph asked for, in the
// colour of the icon's mode, at the device size.
#include "icon-font.h"

#include <QImage>
#include <QTest>

namespace {

// Pixels of `image` close to `colour` (anti-aliased edges excluded).
int pixelsOf(const QImage &image, const QColor &colour)
{
    // Counts a pixel only when its alpha is above 200 and each of red, green and blue is within 7
    // of the wanted colour. For example, an opaque (0xD5, 0x10, 0x10) still counts as red (0xD0,
    // 0x10, 0x10), because the red channel differs by 5. Half-transparent edge pixels fall under
    // the alpha bar, so anti-aliasing is not counted.
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > 200 && qAbs(pixel.red() - colour.red()) < 8
                && qAbs(pixel.green() - colour.green()) < 8
                && qAbs(pixel.blue() - colour.blue()) < 8)
                ++count;
        }
    }
    return count;
}

} // namespace

class IconFontTest : public QObject
{
    Q_OBJECT

private slots:
    void drawsTheGlyphInTheModesColour();
    void glyphsDiffer();
    void pixmapAtDeviceSize();
    void missingFontGivesNullIcons();
};

void IconFontTest::drawsTheGlyphInTheModesColour()
{
    IconFont *font = IconFont::instance();
    // Every test below except the last one draws through this shared instance, so it must already
    // have loaded the bundled font.
    QVERIFY(font && font->isReady());
    const QColor red(0xD0, 0x10, 0x10), blue(0x10, 0x10, 0xD0);
    // Colours are passed per mode as option keys. Only Normal and Disabled are given here, so
    // every other mode falls back to the defaults.
    const QIcon icon = font->icon(0xF00D, {{"color", red}, {"color-disabled", blue}});
    const QImage normal = icon.pixmap(32, 32).toImage();
    QVERIFY(pixelsOf(normal, red) > 30);
    // A count of zero shows that the Disabled colour does not leak into the Normal pixmap.
    QCOMPARE(pixelsOf(normal, blue), 0);
    const QImage disabled = icon.pixmap(QSize(32, 32), QIcon::Disabled).toImage();
    QVERIFY(pixelsOf(disabled, blue) > 30);
    // Options not given keep the defaults.
    const QImage selected = icon.pixmap(QSize(32, 32), QIcon::Selected).toImage();
    // Selected was not given in the options, so it must be drawn in the "color-selected" colour
    // from defaultOptions().
    QVERIFY(pixelsOf(selected, font->defaultOptions().value("color-selected").value<QColor>())
            > 30);
}

void IconFontTest::glyphsDiffer()
{
    IconFont *font = IconFont::instance();
    const QImage down = font->icon(0xF107, Qt::black).pixmap(24, 24).toImage();
    const QImage right = font->icon(0xF105, Qt::black).pixmap(24, 24).toImage();
    QVERIFY(pixelsOf(down, Qt::black) > 10);
    // Both pixmaps share a colour and a size, so any difference between the images can only come
    // from the glyph code.
    QVERIFY(down != right);
}

void IconFontTest::pixmapAtDeviceSize()
{
    const QIcon icon = IconFont::instance()->icon(0xF067, Qt::black);
    // A 12×12 request at a device pixel ratio of 2.0 must give a 24×24 pixmap that keeps the 2.0
    // ratio.
    const QPixmap pixmap = icon.pixmap(QSize(12, 12), 2.0);
    QCOMPARE(pixmap.size(), QSize(24, 24));
    QCOMPARE(pixmap.devicePixelRatio(), 2.0);
    QVERIFY(pixelsOf(pixmap.toImage(), Qt::black) > 10);
}

void IconFontTest::missingFontGivesNullIcons()
{
    // The missing path is given to a local object, not to the shared instance.
    IconFont font;
    // The expected warning is registered before init(). QTest fails the test if this exact text is
    // never printed.
    QTest::ignoreMessage(QtWarningMsg, "Failed to load the icon font :/fonts/missing.ttf");
    QVERIFY(!font.init(QStringLiteral(":/fonts/missing.ttf")));
    QVERIFY(!font.isReady());
    // A font that is not ready gives a null icon instead of drawing anything.
    QVERIFY(font.icon(0xF00D, Qt::black).isNull());
}

QTEST_MAIN(IconFontTest)
#include "test_icon_font.moc"
