#include "screenshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

namespace tvtest {

QString screenshotPath(const QString &caseName)
{
    QString dir = qEnvironmentVariable("TV_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral("screenshots");
    QString test = qEnvironmentVariable("TV_TEST_NAME");
    if (test.isEmpty())
        test = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    return QDir(dir).filePath(test + QLatin1Char('-') + caseName + QStringLiteral(".png"));
}

QImage saveScreenshot(QWidget *widget, const QString &caseName)
{
    widget->show();
    widget->raise();
    widget->activateWindow();
    if (!QTest::qWaitForWindowExposed(widget)) {
        qWarning("%s", "window was never exposed");
        return QImage();
    }
    // Let layouts settle and the first paint reach the server.
    QTest::qWait(200);

    QPixmap pixmap;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // What the X server shows, not what the widget would paint: a widget
        // that never reached the screen gives a blank picture here.
        QScreen *screen = widget->screen();
        const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
        pixmap = screen->grabWindow(0, origin.x(), origin.y(), widget->width(), widget->height());
    }
    if (pixmap.isNull())
        pixmap = widget->grab();
    const QImage image = pixmap.toImage();
    if (image.isNull()) {
        qWarning("%s", "the window could not be grabbed");
        return QImage();
    }

    const QString path = screenshotPath(caseName);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !image.save(path)) {
        qWarning("%s", qPrintable(QStringLiteral("could not save %1").arg(path)));
        return QImage();
    }
    return image;
}

} // namespace tvtest
