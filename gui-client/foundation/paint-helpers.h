/*
 * Measuring, shortening and sizing text for views that paint it themselves.
 *
 * The item delegates of the library tree, the file browser, activities and
 * search draw names, sizes and times with QPainter. They size their fonts in
 * pixels, so a row looks the same on every display, measure with the font
 * they draw with, and shorten what does not fit at its end, keeping the
 * start of a name, which is what a reader recognises:
 *
 *     const QFont font = fontWithPixelSize(option.font, 14);
 *     painter->setFont(font);
 *     painter->drawText(rect, fitTextToWidth(name, font, rect.width()));
 *
 * Pixmaps they draw are made globalDevicePixelRatio() times larger, with
 * that ratio set on the pixmap, so they stay sharp on high-density screens.
 *
 * GUI thread only: font metrics need the application's font database.
 */
#ifndef TV_CLIENT_PAINT_HELPERS_H
#define TV_CLIENT_PAINT_HELPERS_H

#include <QFont>
#include <QString>

// `text` itself when it is at most `width` pixels wide in `font`; otherwise
// its longest start that leaves room for "...", followed by "..." ("..."
// alone when not even one character fits). Characters outside the basic
// plane are never split.
QString fitTextToWidth(const QString &text, const QFont &font, int width);

// A copy of `font` sized `pixelSize` pixels (any point size is replaced).
QFont fontWithPixelSize(const QFont &font, int pixelSize);

// Width of `text` in `font`, in pixels.
int textWidth(const QString &text, const QFont &font);

// Height of `text` in `font` laid out as one line, in pixels.
int textHeight(const QString &text, const QFont &font);

// The application's device pixel ratio (the highest of its screens); 1
// without an application object.
double globalDevicePixelRatio();

#endif
