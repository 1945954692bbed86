// The file-type icons of both sets and a few icon-font glyphs at two sizes,
// shown once in a real X server for someone to look at.
#include "icon-font.h"
#include "mime-types.h"
#include "screenshot.h"

#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QTest>
#include <QWidget>

class PresentationScreenshotTest : public QObject
{
    Q_OBJECT

private slots:
    void fileIconsAndGlyphs();
};

namespace {

// Builds a label showing the icon at size×size pixels, with a minimum of size + 8 each way. For
// example, 36 gives a 44×44 cell, so neighbouring icons keep a 4-pixel margin on every side. The
// label has no parent until a layout takes it.
QLabel *iconLabel(const QIcon &icon, int size)
{
    auto *label = new QLabel;
    label->setPixmap(icon.pixmap(size, size));
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumSize(size + 8, size + 8);
    return label;
}

// Builds a centred caption with a fixed 10-pixel font, small enough to sit under a 28-pixel icon,
// for row titles and column names.
QLabel *caption(const QString &text)
{
    auto *label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(10);
    label->setFont(font);
    return label;
}

} // namespace

void PresentationScreenshotTest::fileIconsAndGlyphs()
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("File icons and icon font"));
    // The grid is parented to the window, so every label added below is deleted with the stack
    // object. Rows: 0 and 2 hold the two icon sets, 1 and 3 their captions, 4 and 5 the glyphs at
    // 16 and 32, and 6 the glyph code points.
    auto *grid = new QGridLayout(&window);
    grid->setHorizontalSpacing(10);

    // One sample name per icon, so the pictures also show the name lookup.
    const QList<QPair<QString, QString>> samples = {
            {"Report.PDF", "pdf"},         {"letter.docx", "word"}, {"budget.xlsx", "excel"},
            {"slides.pptx", "powerpoint"}, {"photos.zip", "zip"},   {"beach.jpg", "image"},
            {"notes.txt", "text"},         {"song.mp3", "audio"},   {"clip.mp4", "video"},
            {"data.bin", "unknown"},
    };
    // Column 0 holds the row titles, so sample columns start at 1.
    int column = 1;
    grid->addWidget(caption(QStringLiteral("files")), 0, 0);
    grid->addWidget(caption(QStringLiteral("files_v2")), 2, 0);
    for (const auto &[name, label] : samples) {
        // The same file name goes through both lookups, so each column compares one name's icon in
        // the two sets, drawn at 36 and 28 pixels.
        grid->addWidget(iconLabel(QIcon(getIconPathByFileName(name)), 36), 0, column);
        grid->addWidget(caption(label), 1, column);
        grid->addWidget(iconLabel(QIcon(getIconPathByFileNameV2(name)), 28), 2, column);
        grid->addWidget(caption(name), 3, column);
        ++column;
    }
    // The folder icons are loaded by resource path, not by name lookup. They take the columns
    // after the samples, and their row 3 stays empty.
    const QStringList folders = {"folder", "folder_readonly"};
    for (const QString &folder : folders) {
        grid->addWidget(
                iconLabel(QIcon(QStringLiteral(":/images/files/file_%1.png").arg(folder)), 36), 0,
                column);
        grid->addWidget(caption(folder), 1, column);
        grid->addWidget(
                iconLabel(QIcon(QStringLiteral(":/images/files_v2/file_%1.png").arg(folder)), 28),
                2, column);
        ++column;
    }

    // Glyphs the views use, at 16 and 32 pixels, in the colours they use.
    const QList<QPair<int, QColor>> glyphs = {
            {0xF107, QColor("#BBB")},    {0xF105, QColor("#BBB")},    {0xF068, QColor("#808081")},
            {0xF00D, QColor("#808081")}, {0xF0C5, QColor("#333")},    {0xF067, QColor("#6CC644")},
            {0xF040, QColor("#D0B44C")}, {0xF061, QColor("#677A85")},
    };
    IconFont *font = IconFont::instance();
    // Stops the test before any glyph is drawn if the font is missing or not loaded, so the
    // screenshot never shows blank glyph cells.
    QVERIFY(font && font->isReady());
    grid->addWidget(caption(QStringLiteral("glyphs 16")), 4, 0);
    grid->addWidget(caption(QStringLiteral("glyphs 32")), 5, 0);
    // The glyph rows sit below the file rows, so their columns count again from 1.
    column = 1;
    for (const auto &[codePoint, colour] : glyphs) {
        // One icon object is drawn at both sizes, so the two rows show how it scales.
        const QIcon icon = font->icon(codePoint, colour);
        grid->addWidget(iconLabel(icon, 16), 4, column);
        grid->addWidget(iconLabel(icon, 32), 5, column);
        // The code point is captioned in upper-case hex, so 0xF107 becomes "F107".
        grid->addWidget(caption(QString::number(codePoint, 16).toUpper()), 6, column);
        ++column;
    }

    // A null image is the only failure checked; the picture itself is left for a person to judge.
    const QImage shot = tvtest::saveScreenshot(&window, QStringLiteral("icons"));
    QVERIFY(!shot.isNull());
}

// QTEST_MAIN rather than the GUI-less form, because the widgets need a QApplication.
QTEST_MAIN(PresentationScreenshotTest)
#include "test_presentation_screenshot.moc"
