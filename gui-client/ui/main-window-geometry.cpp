/*
 * Pure placement rules for the main window: a fixed default size, a default spot near a screen's
 * top-right corner, a stored size clipped to a screen's available area, and a test that a
 * position's top-left tenth lies on some screen.
 */
#include "main-window-geometry.h"

#include <algorithm>
#include <cmath>

QSize defaultWindowSize()
{
    return QSize(325, 585);
}

QPoint defaultWindowPosition(const QSize &size, const QRect &screen)
{
    const int tenthOfWidth = static_cast<int>(0.1 * screen.width());
    const int rightGap = std::min(150, tenthOfWidth);
    // On a 1920x1080 screen at the origin with a 325x585 window, the gap is 150 and x = 1919 - 475
    // = 1444. For the top, half = 495 / 2 = 247, so the top gap is 150.
    const int x = screen.right() - (size.width() + rightGap);
    const int half = std::max(screen.height() - size.height(), 20) / 2;
    const int topGap = std::min(std::min(half, 150), tenthOfWidth);
    return QPoint(x, screen.top() + topGap);
}

QSize fitStoredSize(const QSize &stored, const QRect &available)
{
    if (!stored.isValid())
        return defaultWindowSize();
    return QSize(std::min(stored.width(), available.width() - 100),
                 std::min(stored.height(), available.height() - 20));
}

bool isPlaceOnScreens(const QPoint &pos, const QSize &size, const QList<QRect> &screens)
{
    // A 325x585 window gives a 33x59 corner. An empty screen list gives false.
    const QRect corner(pos, QSize(static_cast<int>(std::lround(size.width() / 10.0)),
                                  static_cast<int>(std::lround(size.height() / 10.0))));
    return std::any_of(screens.begin(), screens.end(),
                       [&corner](const QRect &screen) { return screen.contains(corner); });
}
