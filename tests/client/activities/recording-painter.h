/*
 * A paint device that records what is drawn on it: each text run with the
 * point it starts at, and each image with the rectangle it fills. Tests of
 * item painters render a row onto it and read back what a user would see.
 *
 *     RecordingDevice device(QSize(500, 80));
 *     QPainter painter(&device);
 *     delegate.paint(&painter, option, index);
 *     painter.end();
 *     device.texts();   // [{"Ann", QPointF(60, 24)}, ...]
 */
#ifndef TV_CLIENT_TEST_RECORDING_PAINTER_H
#define TV_CLIENT_TEST_RECORDING_PAINTER_H

#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTextItem>

#include <vector>

// One drawTextItem call: the run's text and its start point in device coordinates, after the
// painter's transform.
struct RecordedText
{
    QString text;
    QPointF at;
};

// The rectangle is mapped to device coordinates. Pixmaps are stored converted to images.
struct RecordedImage
{
    QRectF target;
    QImage image;
};

class RecordingEngine : public QPaintEngine
{
public:
    // Claiming AllFeatures keeps QPainter from emulating operations itself, so it hands each one
    // to this engine.
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) { }

    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    // Only the transform is kept, and only when the painter marks it dirty. This way a delegate's
    // translate() shows up in the recorded positions.
    void updateState(const QPaintEngineState &state) override
    {
        if (state.state() & QPaintEngine::DirtyTransform)
            m_transform = state.transform();
    }
    // The source rectangle is ignored; only where the pixmap lands is recorded.
    void drawPixmap(const QRectF &r, const QPixmap &pm, const QRectF &) override
    {
        images.push_back({m_transform.mapRect(r), pm.toImage()});
    }
    void drawImage(const QRectF &r, const QImage &image, const QRectF &,
                   Qt::ImageConversionFlags) override
    {
        images.push_back({m_transform.mapRect(r), image});
    }
    void drawTextItem(const QPointF &p, const QTextItem &item) override
    {
        texts.push_back({item.text(), m_transform.map(p)});
    }
    // Polygons and paths leave no record, so shapes and backgrounds never appear in texts() or
    // images().
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override { }
    void drawPath(const QPainterPath &) override { }
    Type type() const override { return QPaintEngine::User; }

    // Appended in draw order, so index 0 is the first thing painted.
    std::vector<RecordedText> texts;
    std::vector<RecordedImage> images;

private:
    QTransform m_transform;
};

// Reports a fixed size at 96 dpi. The engine is a mutable member because paintEngine() is const
// but must return a usable pointer.
class RecordingDevice : public QPaintDevice
{
public:
    explicit RecordingDevice(const QSize &size) : m_size(size) { }

    QPaintEngine *paintEngine() const override { return &m_engine; }
    const std::vector<RecordedText> &texts() const { return m_engine.texts; }
    const std::vector<RecordedImage> &images() const { return m_engine.images; }

    // Every text run joined with "|".
    QString allText() const
    {
        QStringList out;
        for (const RecordedText &t : m_engine.texts)
            out.append(t.text);
        return out.join('|');
    }

protected:
    // Millimetres are pixels * 254 / 960, that is pixels / 96 * 25.4 with integer division. For
    // example, 500 px gives 127000 / 960 = 132 mm. Any other metric reads as 0.
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return INT_MAX;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // With a device pixel ratio of 1, the scaled ratio is just the scale factor itself.
            return int(devicePixelRatioFScale());
        case PdmWidthMM:
            return m_size.width() * 254 / 960;
        case PdmHeightMM:
            return m_size.height() * 254 / 960;
        default:
            return 0;
        }
    }

private:
    QSize m_size;
    mutable RecordingEngine m_engine;
};

#endif
