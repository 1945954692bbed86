// The screenshot harness: a window shown in the X server comes back as a
// picture of what it shows.
#include "screenshot.h"

#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QVBoxLayout>

class ScreenshotTest : public QObject
{
    Q_OBJECT

private slots:
    void savesWhatTheWindowShows();
};

void ScreenshotTest::savesWhatTheWindowShows()
{
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Screenshot harness"));
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Tindervale \u2014 files in step"), &dialog));
    layout->addWidget(new QPushButton(QStringLiteral("OK"), &dialog));
    dialog.resize(320, 120);

    const QImage shot = tvtest::saveScreenshot(&dialog, QStringLiteral("dialog"));
    QVERIFY(!shot.isNull());
    QCOMPARE(shot.size(), dialog.size() * dialog.devicePixelRatio());
    QVERIFY(QFileInfo::exists(tvtest::screenshotPath(QStringLiteral("dialog"))));

    // Text and a button were drawn: far more than a blank background.
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 2) {
        for (int x = 0; x < shot.width(); x += 2)
            colours.insert(shot.pixel(x, y));
    }
    QVERIFY2(colours.size() > 8, qPrintable(QString::number(colours.size())));
}

QTEST_MAIN(ScreenshotTest)
#include "test_screenshot.moc"
