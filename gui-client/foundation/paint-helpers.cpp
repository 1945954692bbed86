/*
 * Measures and trims text with QFontMetrics, and reports the application's pixel ratio.
 * fitTextToWidth measures with textWidth and removes one character, or one surrogate pair, at a
 * time from the end until the rest plus an ellipsis fits.
 */
#include "paint-helpers.h"

#include <QFontMetrics>
#include <QGuiApplication>

namespace {

const QString &ellipsis()
{
    static const QString text = QStringLiteral("...");
    return text;
}

} // namespace

QString fitTextToWidth(const QString &text, const QFont &font, int width)
{
    if (textWidth(text, font) <= width)
        return text;
    // For example, width 50 with a 12-pixel ellipsis leaves room 38. When room is negative, the
    // loop empties the text and only "..." is returned.
    const int room = width - textWidth(ellipsis(), font);
    QString candidate = text;
    while (!candidate.isEmpty()) {
        // Drop a whole surrogate pair, never half of one.
        const qsizetype drop
                = candidate.size() >= 2 && candidate.back().isLowSurrogate()
                                  && candidate.at(candidate.size() - 2).isHighSurrogate()
                          ? 2
                          : 1;
        candidate.chop(drop);
        if (textWidth(candidate, font) <= room)
            break;
    }
    return candidate + ellipsis();
}

QFont fontWithPixelSize(const QFont &font, int pixelSize)
{
    QFont sized(font);
    sized.setPixelSize(pixelSize);
    return sized;
}

int textWidth(const QString &text, const QFont &font)
{
    // Flags 0 let newlines break lines, so a multi-line text measures as its widest line.
    return QFontMetrics(font).size(0, text).width();
}

int textHeight(const QString &text, const QFont &font)
{
    return QFontMetrics(font).size(Qt::TextSingleLine, text).height();
}

double globalDevicePixelRatio()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    return app ? app->devicePixelRatio() : 1.0;
}
