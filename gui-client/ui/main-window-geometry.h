/*
 * Where the main window opens: the rules of MainWindow::readSettings as
 * functions of sizes and screens, so that they can be checked apart from
 * any real screen.
 *
 *     const QSize size = fitStoredSize(stored, availableOfFirstScreen);
 *     QPoint pos = storedPos.isNull() ? defaultWindowPosition(size, firstScreen) : storedPos;
 *     if (!isPlaceOnScreens(pos, size, availableOfEveryScreen))
 *         pos = defaultWindowPosition(size, firstScreen);
 */
#ifndef TV_CLIENT_MAIN_WINDOW_GEOMETRY_H
#define TV_CLIENT_MAIN_WINDOW_GEOMETRY_H

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

// The size of a first show, and of a window with no stored size.
QSize defaultWindowSize();

// Near the top-right corner of `screen` (the full geometry of the first
// screen): up to 150 px (a tenth of the screen's width at most) from its
// right edge and from its top.
QPoint defaultWindowPosition(const QSize &size, const QRect &screen);

// A stored size limited to `available` less 100 px of width and 20 px of
// height (each side on its own); the default size when `stored` is not
// valid.
QSize fitStoredSize(const QSize &stored, const QRect &available);

// True when the window's top-left tenth (a rectangle at `pos` with a tenth
// of each side of `size`) lies wholly on one of `screens`.
bool isPlaceOnScreens(const QPoint &pos, const QSize &size, const QList<QRect> &screens);

#endif
