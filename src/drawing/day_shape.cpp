#include "drawing/day_shape.h"

#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>

namespace tovik::drawing {

std::vector<DayShape::Mark> DayShape::marks(double width, double height) const {
    constexpr int kSlots = 24;
    int64_t top = 0;
    for (int64_t count : hours) top = std::max(top, count);
    // Below 2 the peak is 1, so a day of ones shows full bars.
    const double peak = top >= 2 ? static_cast<double>(top) : 1.0;
    const double slot = width / kSlots;

    std::vector<Mark> out;
    for (int h = 0; h < kSlots; ++h) {
        const int64_t count = h < static_cast<int>(hours.size()) ? hours[static_cast<size_t>(h)] : 0;
        const double r = static_cast<double>(count) / peak;
        const double x0 = h * slot;
        if (!(r > 0)) {
            // From the slot's centre line 1 point to the right, 22 % high.
            const double tick = 0.22 * height;
            out.push_back({QRectF(x0 + slot / 2, (height - tick) / 2, 1, tick), faint});
            continue;
        }
        const long n = std::lround(3 * r);  // halves away from zero
        const double gap = slot / static_cast<double>(n + 2);
        const double w = 0.8 + 1.6 * r;
        QColor color = ink;
        color.setAlphaF(static_cast<float>(ink.alphaF() * (0.45 + 0.55 * r)));
        for (long j = 1; j <= n + 1; ++j)
            out.push_back({QRectF(x0 + static_cast<double>(j) * gap - w / 2, 0, w, height), color});
    }
    return out;
}

void DayShape::paint(QPainter& painter, const QRectF& rect) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(rect.topLeft());
    for (const Mark& mark : marks(rect.width(), rect.height())) painter.fillRect(mark.rect, mark.color);
    painter.restore();
}

QPainterPath Line::path(const QRectF& rect) const {
    QPainterPath path;
    path.moveTo(rect.left(), rect.center().y());
    path.lineTo(rect.right(), rect.center().y());
    return path;
}

void Leader::paint(QPainter& painter, const QRectF& rect) const {
    // A 1-point band at the bottom of the rectangle; the line runs through
    // its middle. Qt's default square cap would grow every dot by half a
    // point on each side, so the cap is flat.
    const QRectF band(rect.left(), rect.bottom() - kHeight, rect.width(), kHeight);
    QPen pen(color, 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    pen.setDashPattern({1, 3});
    pen.setDashOffset(0);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(Line{}.path(band));
    painter.restore();
}

}  // namespace tovik::drawing
