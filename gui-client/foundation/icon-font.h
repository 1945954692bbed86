/*
 * Icons drawn from the client's icon font.
 *
 * Small signs in the views (expand arrows, the window's minimise and close
 * buttons, the change kinds of an activity, the copy button) are glyphs of
 * an icon font rather than pictures, so they stay sharp at any size and
 * take any colour. The font is built into the resource bundle as
 * ":/fonts/fontawesome.ttf"; glyphs are named by their code point:
 *
 *     button->setIcon(IconFont::instance()->icon(0xF00D, QColor("#808081")));
 *     QVariantMap options{{"color", QColor("#BBB")}, {"color-selected", QColor(Qt::white)}};
 *     QIcon arrow = IconFont::instance()->icon(0xF107, options);
 *
 * An icon draws its glyph in the colour of the icon's mode: option "color"
 * (normal), "color-disabled", "color-active" and "color-selected"; missing
 * options take the defaults of the font object. It is painted at whatever
 * size is asked for, the glyph filling "scale-factor" (default 0.9) of the
 * height; pixmaps asked for with a device pixel ratio are drawn at the
 * device size.
 *
 * IconFont::instance() is the process-wide font object: created on first
 * use as a child of the application object and initialised from the
 * bundle; start-up asks for it once before any window exists. When the
 * font cannot be loaded, the failure is logged once and icons are null.
 *
 * GUI thread only.
 */
#ifndef TV_CLIENT_ICON_FONT_H
#define TV_CLIENT_ICON_FONT_H

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QObject>
#include <QVariantMap>

class IconFont : public QObject
{
    Q_OBJECT

public:
    // The font in the resource bundle.
    static QString defaultFontPath();

    // The process-wide font object, initialised from defaultFontPath(). Null
    // only without an application object.
    static IconFont *instance();

    explicit IconFont(QObject *parent = nullptr);

    // Adds the font file `fontPath` (a resource or a file) to the
    // application's fonts; false, after a warning, when it is no usable font.
    bool init(const QString &fontPath = defaultFontPath());

    // True once init succeeded.
    bool isReady() const { return !m_family.isEmpty(); }

    // The font's family name; empty before init.
    QString family() const { return m_family; }

    // The icon font at `pixelSize` pixels, for drawing glyphs as text.
    QFont font(int pixelSize) const;

    // The glyph `codePoint` as an icon, coloured per mode by `options`
    // (see above); null when the font is not ready.
    QIcon icon(int codePoint, const QVariantMap &options = QVariantMap()) const;

    // The glyph in one colour for every mode.
    QIcon icon(int codePoint, const QColor &color) const;

    // The options used where an icon gives none: "color" #505050,
    // "color-disabled" #B4B4B4, "color-active" and "color-selected" #202020,
    // "scale-factor" 0.9.
    QVariantMap defaultOptions() const { return m_defaults; }

private:
    QString m_family;
    QVariantMap m_defaults;
};

#endif
