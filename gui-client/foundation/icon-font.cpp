/*
 * Supplies icons painted from the glyphs of an application font. IconFont loads the font, keeps
 * its family name, and keeps a map of default colours and scale. icon() merges the caller's
 * options over those defaults and passes the family, the code point and the merged map to a
 * GlyphIconEngine, which the QIcon owns and copies through clone(). The engine reads the colour
 * for the icon's mode and the scale factor from that map each time it paints, so the glyph follows
 * the size of the target.
 */
#include "icon-font.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

namespace {

// Paints one glyph; the colour follows the icon mode, the size the target.
class GlyphIconEngine : public QIconEngine
{
public:
    GlyphIconEngine(const QString &family, char32_t codePoint, const QVariantMap &options)
        : m_family(family), m_glyph(QString::fromUcs4(&codePoint, 1)), m_options(options)
    { }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        QFont font(m_family);
        // Without NoFontMerging, Qt could draw a code point that the icon font lacks with a glyph
        // from another font.
        font.setStyleStrategy(QFont::NoFontMerging);
        const double scale = m_options.value(QStringLiteral("scale-factor")).toDouble();
        // For example, a rect 16 pixels high with scale 0.9 gives 14.4, rounded to a 14-pixel
        // font. The qMax keeps the size at least 1 pixel.
        font.setPixelSize(qMax(1, qRound(rect.height() * scale)));
        painter->save();
        painter->setRenderHint(QPainter::TextAntialiasing);
        painter->setPen(colorFor(mode));
        painter->setFont(font);
        painter->drawText(rect, Qt::AlignCenter, m_glyph);
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        // The transparent fill leaves only the glyph visible on whatever background the icon is
        // drawn over.
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    // The copy shares nothing mutable; the family, the glyph and the options are all held by
    // value.
    QIconEngine *clone() const override { return new GlyphIconEngine(*this); }

    QString key() const override { return QStringLiteral("tv-icon-font"); }

private:
    QColor colorFor(QIcon::Mode mode) const
    {
        const char *key = "color";
        switch (mode) {
        case QIcon::Disabled:
            key = "color-disabled";
            break;
        case QIcon::Active:
            key = "color-active";
            break;
        case QIcon::Selected:
            key = "color-selected";
            break;
        case QIcon::Normal:
            break;
        }
        // icon() always merges over m_defaults, so each of the four keys is present here.
        return m_options.value(QLatin1String(key)).value<QColor>();
    }

    QString m_family;
    QString m_glyph;
    QVariantMap m_options;
};

} // namespace

QString IconFont::defaultFontPath()
{
    return QStringLiteral(":/fonts/fontawesome.ttf");
}

IconFont *IconFont::instance()
{
    // Owned by the application object: after it is gone the pointer reads
    // null and a new application gets a new font object.
    static QPointer<IconFont> shared;
    // Without a QGuiApplication, for example under a plain QCoreApplication, no font object is
    // made and the result is null.
    if (!shared && qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        shared = new IconFont(QCoreApplication::instance());
        // The object is kept even when init fails; it then stays not ready and icon() returns null
        // icons.
        shared->init();
    }
    return shared;
}

IconFont::IconFont(QObject *parent) : QObject(parent)
{
    m_defaults = {
            {QStringLiteral("color"), QColor(0x50, 0x50, 0x50)},
            {QStringLiteral("color-disabled"), QColor(0xB4, 0xB4, 0xB4)},
            {QStringLiteral("color-active"), QColor(0x20, 0x20, 0x20)},
            {QStringLiteral("color-selected"), QColor(0x20, 0x20, 0x20)},
            {QStringLiteral("scale-factor"), 0.9},
    };
}

bool IconFont::init(const QString &fontPath)
{
    const int id = QFontDatabase::addApplicationFont(fontPath);
    const QStringList families
            = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        qWarning("Failed to load the icon font %s", qPrintable(fontPath));
        return false;
    }
    // A font file may declare several families; the first one is used for every glyph.
    m_family = families.first();
    return true;
}

QFont IconFont::font(int pixelSize) const
{
    QFont font(m_family);
    font.setStyleStrategy(QFont::NoFontMerging);
    font.setPixelSize(pixelSize);
    return font;
}

QIcon IconFont::icon(int codePoint, const QVariantMap &options) const
{
    if (!isReady())
        return QIcon();
    // The caller's options replace defaults key by key, so {"color": red} still keeps the default
    // disabled colour and scale.
    QVariantMap merged = m_defaults;
    for (auto it = options.cbegin(); it != options.cend(); ++it)
        merged.insert(it.key(), it.value());
    return QIcon(new GlyphIconEngine(m_family, char32_t(codePoint), merged));
}

QIcon IconFont::icon(int codePoint, const QColor &color) const
{
    // All four modes get the same colour, so a disabled or selected icon looks like a normal one.
    return icon(codePoint, {{QStringLiteral("color"), color},
                            {QStringLiteral("color-disabled"), color},
                            {QStringLiteral("color-active"), color},
                            {QStringLiteral("color-selected"), color}});
}
