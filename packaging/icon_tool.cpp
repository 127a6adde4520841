// Draws the icons of the hicolor theme with the program's own drawing code,
// at build time:
//
//   tovik_icon_tool FOLDER
//
// writes FOLDER/tovik.svg (the application icon as vectors),
// FOLDER/tovik-symbolic.svg (the tray glyph in one colour, filled shapes only,
// so that icon themes and tray hosts can recolour it) and
// FOLDER/tovik-<size>.png for each size of the theme's fixed-size folders.
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QSaveFile>
#include <QSvgGenerator>
#include <cstdio>
#include <vector>

#include "drawing/stamp.h"
#include "export/export_images.h"

namespace {

// A paint device that keeps what is drawn on it as filled shapes only: a
// filled shape as it is, a stroke as the outline of the stroke. Images and
// text are not expected and are left out.
class OutlineEngine : public QPaintEngine {
public:
    OutlineEngine() : QPaintEngine(AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return User; }
    void updateState(const QPaintEngineState& state) override {
        if (state.state() & DirtyPen) pen_ = state.pen();
        if (state.state() & DirtyBrush) brush_ = state.brush();
        if (state.state() & DirtyTransform) transform_ = state.transform();
    }
    void drawPath(const QPainterPath& path) override { add(path, brush_.style() != Qt::NoBrush); }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
        QPainterPath path;
        if (count == 0) return;
        path.moveTo(points[0]);
        for (int i = 1; i < count; ++i) path.lineTo(points[i]);
        if (mode != PolylineMode) path.closeSubpath();
        add(path, mode != PolylineMode && brush_.style() != Qt::NoBrush);
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}

    const std::vector<QPainterPath>& pieces() const { return pieces_; }

private:
    void add(const QPainterPath& path, bool filled) {
        // Each piece stays a shape of its own, filled in one colour: joined
        // into one, the curves would be flattened.
        if (filled) pieces_.push_back(transform_.map(path));
        if (pen_.style() == Qt::NoPen) return;
        QPainterPathStroker stroker(pen_);
        pieces_.push_back(transform_.map(stroker.createStroke(path)));
    }

    QPen pen_;
    QBrush brush_;
    QTransform transform_;
    std::vector<QPainterPath> pieces_;
};

class OutlineDevice : public QPaintDevice {
public:
    explicit OutlineDevice(QSize size) : size_(size) {}
    QPaintEngine* paintEngine() const override { return &engine_; }
    const std::vector<QPainterPath>& pieces() const { return engine_.pieces(); }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth: return size_.width();
            case PdmHeight: return size_.height();
            case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
            case PdmDepth: return 32;
            case PdmDevicePixelRatio: return 1;
            case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
            default: return 1;
        }
    }

private:
    QSize size_;
    mutable OutlineEngine engine_;
};

// The theme's sizes: 16 points is the nominal size of a symbolic icon, and
// of every scalable one.
constexpr int kSvgSize = 16;
constexpr int kPngSizes[] = {16, 32, 48, 64, 128, 256, 512};
// The colour of symbolic icons in the freedesktop themes; hosts replace it.
const QColor kSymbolicInk(0x2e, 0x34, 0x36);

bool save(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) return true;
    std::fprintf(stderr, "tovik_icon_tool: cannot write %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
    return false;
}

template <typename Paint>
QByteArray svg(const QString& title, Paint paint) {
    QBuffer buffer;
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(QSize(kSvgSize, kSvgSize));
    generator.setViewBox(QRectF(0, 0, kSvgSize, kSvgSize));
    generator.setResolution(96);
    generator.setTitle(title);
    QPainter painter(&generator);
    paint(painter);
    painter.end();
    return buffer.data();
}

// The symbolic icon's ink as the colour scheme's text colour: KDE's icon
// loader puts the scheme's colours into the style sheet with this id (so the
// glyph is dark on a light panel and light on a dark one), GTK paints
// symbolic icons in its own text colour, and the style's own colour is the
// themes' ink for everything else.
QByteArray symbolic(QByteArray svg) {
    const QByteArray ink = "fill=\"" + kSymbolicInk.name().toLatin1() + "\"";
    svg.replace(ink, "class=\"ColorScheme-Text\" fill=\"currentColor\"");
    svg.replace("<defs>\n", "<defs>\n<style type=\"text/css\" id=\"current-color-scheme\">.ColorScheme-Text { color:" +
                                kSymbolicInk.name().toLatin1() + "; }</style>\n");
    return svg;
}

// The tray glyph: the upright stamp, as the tray draws it, in 16 points.
std::vector<QPainterPath> glyphPieces() {
    OutlineDevice device(QSize(kSvgSize, kSvgSize));
    QPainter painter(&device);
    tovik::drawing::Stamp stamp;
    stamp.mood = tovik::drawing::Stamp::Mood::awake;
    stamp.fill = 1;
    stamp.ink = Qt::black;
    stamp.paper = Qt::white;
    stamp.glyph = true;
    stamp.distress = 0;
    stamp.paint(painter, QRectF(0.5, 0.5, kSvgSize - 1, kSvgSize - 1));
    painter.end();
    return device.pieces();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tovik_icon_tool FOLDER\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // At 16 points the application icon would be the glyph; the scalable icon
    // is the full stamp, drawn as for a large size and scaled down.
    bool ok = save(folder + "/tovik.svg", svg(QStringLiteral("Tovik"), [](QPainter& painter) {
             painter.scale(kSvgSize / 512.0, kSvgSize / 512.0);
             tovik::exporting::paintAppIcon(painter, QRectF(0, 0, 512, 512), false);
         }));
    const std::vector<QPainterPath> glyph = glyphPieces();
    ok = save(folder + "/tovik-symbolic.svg", symbolic(svg(QStringLiteral("Tovik"), [&glyph](QPainter& painter) {
             painter.setRenderHint(QPainter::Antialiasing, true);
             for (const QPainterPath& piece : glyph) painter.fillPath(piece, kSymbolicInk);
         }))) && ok;
    for (int size : kPngSizes) {
        const std::optional<QByteArray> png = tovik::exporting::encodePng(tovik::exporting::renderIcon(size));
        ok = png && save(folder + QStringLiteral("/tovik-%1.png").arg(size), *png) && ok;
    }
    return ok ? 0 : 1;
}
