/*
 * Screenshots of windows and dialogs, for tests registered with
 * tv_add_screenshot_test (tests/client/CMakeLists.txt), which run in a real
 * X server. A test shows each window once and saves it; someone looks at the
 * pictures in build/screenshots/ as a user would.
 *
 *     void DialogTest::shows()
 *     {
 *         SomeDialog dialog;
 *         const QImage shot = tvtest::saveScreenshot(&dialog, "empty");
 *         QVERIFY(!shot.isNull());
 *     }
 */
#ifndef TV_TEST_SCREENSHOT_H
#define TV_TEST_SCREENSHOT_H

#include <QImage>
#include <QString>

class QWidget;

namespace tvtest {

// Shows `widget` (as a window when it has no parent), waits until the window
// system has exposed and painted it, grabs it from the screen and saves it
// as <dir>/<test>-<caseName>.png, where <dir> is $TV_SCREENSHOT_DIR (else
// "screenshots") and <test> is $TV_TEST_NAME (else the program's name).
// Returns the picture; a null image, after a test warning, when it could not
// be grabbed or saved.
QImage saveScreenshot(QWidget *widget, const QString &caseName);

// The path saveScreenshot writes for `caseName`.
QString screenshotPath(const QString &caseName);

} // namespace tvtest

#endif
