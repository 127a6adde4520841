#include "drawing/stamp.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <iterator>

#include "drawing/continuous_corners.h"

namespace tovik::drawing {

namespace {

// Four degrees anticlockwise (y grows downwards, so a negative angle).
constexpr double kTiltRadians = -0.06981317007977318;

// Bounds for values that callers never pass but that must not hang or
// allocate without limit: the wear count and the printed lines.
constexpr long long kMaxSpecks = 220 * 100;
constexpr int kMaxPrintedLines = 64;

QPen inkPen(const QColor& ink, double width, Qt::PenCapStyle cap) {
    QPen pen(ink, width, Qt::SolidLine, cap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

void strokeQuad(QPainter& p, QPointF from, QPointF control, QPointF to) {
    QPainterPath path(from);
    path.quadTo(control, to);
    p.drawPath(path);
}

}  // namespace

QTransform Stamp::designTransform(const QSizeF& size) const {
    const double s = std::min(size.width() / box.width(), size.height() / box.height());
    QTransform t;
    t.translate((size.width() - box.width() * s) / 2, (size.height() - box.height() * s) / 2);
    t.scale(s, s);
    if (!glyph) {
        t.translate(box.width() / 2, box.height() / 2);
        t.rotateRadians(kTiltRadians);
        t.translate(-box.width() / 2, -box.height() / 2);
    }
    return t;
}

bool Stamp::isWorn(const QSizeF& size) const {
    const double s = std::min(size.width() / box.width(), size.height() / box.height());
    return box.width() * s >= kMinWornWidth && distress > 0;
}

int Stamp::printedLineCount() const {
    if (glyph) return 0;
    const double n = std::round(fill * 3);  // halves away from zero
    if (!(n >= 1)) return 1;                // also catches NaN
    return static_cast<int>(std::min<double>(n, kMaxPrintedLines));
}

long long Stamp::speckCount() const {
    const double k = std::trunc(distress * 220);
    if (!(k > 0)) return 0;
    return static_cast<long long>(std::min<double>(k, kMaxSpecks));
}

std::vector<QRectF> Stamp::specks(uint64_t seed, long long count) {
    WearGenerator gen(seed);
    std::vector<QRectF> out;
    out.reserve(static_cast<size_t>(std::max(0LL, count)));
    for (long long i = 0; i < count; ++i) {
        // Drawn one after another: x, y, width, height.
        const double u1 = gen.next(), u2 = gen.next(), u3 = gen.next(), u4 = gen.next();
        out.emplace_back(8 + 104 * u1, 8 + 116 * u2, 0.8 + (3.4 - 0.8) * u3,
                         0.5 + (1.1 - 0.5) * u4);
    }
    return out;
}

void Stamp::paintPlain(QPainter& p) const {
    const double L = glyph ? 5 : 3.4;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::NoBrush);

    // The receipt's outline and its torn-off top.
    p.setPen(inkPen(ink, L, Qt::FlatCap));
    p.drawPath(continuousRoundedRect(QRectF(15, 13, 90, 106), 4));
    const QPointF tear[] = {{27, 34}, {35, 28}, {43, 34}, {51, 28}, {59, 34},
                            {67, 28}, {75, 34}, {83, 28}, {91, 34}, {93, 28}};
    p.drawPolyline(tear, std::size(tear));

    const QPen round = inkPen(ink, L, Qt::RoundCap);
    auto fillEllipse = [&](const QRectF& r) {
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawEllipse(r);
        p.setBrush(Qt::NoBrush);
    };
    switch (mood) {
        case Mood::awake:
            fillEllipse(QRectF(39.5, 54, 11, 11));
            fillEllipse(QRectF(69.5, 54, 11, 11));
            p.setPen(round);
            strokeQuad(p, {51, 78}, {60, 87}, {69, 78});
            break;
        case Mood::dozing:
            p.setPen(round);
            strokeQuad(p, {39, 61}, {45, 53}, {51, 61});
            strokeQuad(p, {69, 61}, {75, 53}, {81, 61});
            fillEllipse(QRectF(56, 78, 8, 6));
            break;
        case Mood::pleased:
            p.setPen(inkPen(ink, L + 0.4, Qt::RoundCap));
            strokeQuad(p, {39, 62}, {45, 50}, {51, 62});
            strokeQuad(p, {69, 62}, {75, 50}, {81, 62});
            p.setPen(round);
            strokeQuad(p, {49, 77}, {60, 90}, {71, 77});
            break;
    }

    // The printed lines, shorter as they go down like a receipt's tail.
    p.setPen(inkPen(ink, 2.6, Qt::RoundCap));
    const int lines = printedLineCount();
    for (int i = 0; i < lines; ++i) {
        const double y = 98 + 8.0 * i;
        p.drawLine(QPointF(29, y), QPointF(91 - 14.0 * i, y));
    }
    p.restore();
}

void Stamp::paint(QPainter& painter, const QRectF& rect) const {
    if (rect.isEmpty() || box.isEmpty()) return;
    const QTransform design = designTransform(rect.size());

    if (!isWorn(rect.size())) {
        painter.save();
        painter.translate(rect.topLeft());
        painter.setTransform(design, true);
        paintPlain(painter);
        painter.restore();
        return;
    }

    // The wear must erase only the stamp's own marks, never what lies behind
    // it, so the stamp is drawn into a transparent layer of its own, in
    // device pixels so the specks stay sharp, and erased there.
    const QTransform toDevice = painter.deviceTransform();
    const double scale = std::max(1.0, std::sqrt(std::fabs(toDevice.determinant())));
    QImage layer(std::max(1, int(std::ceil(rect.width() * scale))),
                 std::max(1, int(std::ceil(rect.height() * scale))),
                 QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(scale);
    layer.fill(Qt::transparent);
    {
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing, true);
        lp.setTransform(design);
        paintPlain(lp);

        // From here on every mark removes ink in proportion to its alpha.
        lp.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        lp.setPen(Qt::NoPen);
        lp.setBrush(Qt::black);
        for (const QRectF& speck : specks(seed, speckCount())) lp.drawEllipse(speck);

        // A wash that lifts some ink at the bottom-left and a little at the
        // top-right, as an unevenly inked stamp does.
        QLinearGradient fade(QPointF(4, 128), QPointF(116, 6));
        fade.setColorAt(0, QColor::fromRgbF(0, 0, 0, 0.3f));
        fade.setColorAt(0.5, QColor::fromRgbF(0, 0, 0, 0));
        fade.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.14f));
        lp.fillRect(QRectF(0, 0, 120, 132), fade);
    }
    painter.drawImage(rect, layer);
}

}  // namespace tovik::drawing
