#include "drawing/torn_paper.h"

#include <QPolygon>
#include <QTransform>
#include <cmath>

namespace tovik::drawing {

namespace {

// More segments than this are sub-pixel on any screen; refusing them keeps a
// nonsense tooth from building a path of billions of points.
constexpr double kMaxSegments = 1 << 20;

}  // namespace

long long TornPaper::segmentCount(double width) const {
    if (!(tooth > 0) || !std::isfinite(tooth) || !std::isfinite(width)) return 0;
    const double n = std::round(width / tooth);  // halves away from zero
    if (!(std::fabs(n) <= kMaxSegments)) return 0;
    return n >= 3 ? static_cast<long long>(n) : 2;
}

std::vector<QPointF> TornPaper::points(const QRectF& rect) const {
    const double left = rect.left(), right = rect.right();
    const double top = rect.top(), bottom = rect.bottom();
    const long long count = segmentCount(rect.width());
    if (count == 0) return {{left, top}, {right, top}, {right, bottom}, {left, bottom}};

    const double step = rect.width() / static_cast<double>(count);
    std::vector<QPointF> out;
    out.reserve(static_cast<size_t>(2 * count + 2));
    out.emplace_back(left, top);
    // Odd points sit `depth` inside the paper, even ones on its border.
    for (long long i = 1; i <= count; ++i)
        out.emplace_back(left + static_cast<double>(i) * step, i % 2 ? top + depth : top);
    out.emplace_back(right, bottom);
    // The bottom edge skips index `count`: it starts at the bottom-right
    // corner and goes straight to count - 1, so that corner is always square.
    for (long long i = count - 1; i >= 0; --i)
        out.emplace_back(left + static_cast<double>(i) * step, i % 2 ? bottom - depth : bottom);
    return out;
}

QPainterPath TornPaper::path(const QRectF& rect) const {
    const std::vector<QPointF> corners = points(rect);
    QPainterPath path;
    path.moveTo(corners.front());
    for (size_t i = 1; i < corners.size(); ++i) path.lineTo(corners[i]);
    path.closeSubpath();
    return path;
}

QRegion deviceMask(const QPainterPath& outline, double scale) {
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
    const QPolygonF polygon = outline.toFillPolygon(QTransform::fromScale(scale, scale));
    return QRegion(polygon.toPolygon());
}

}  // namespace tovik::drawing
