#include "drawing/continuous_corners.h"

#include <algorithm>

namespace tovik::drawing {

namespace {

// One corner, in multiples of the radius: the first coordinate runs back
// along the edge coming into the corner, the second forward along the edge
// leaving it. The corner is symmetric about its diagonal: a cubic that eases
// off the edge, a short straight piece, a near-circular cubic through the
// diagonal, and the same pieces mirrored.
constexpr qreal kReach = 1.52866483;
struct CornerPoint {
    qreal along, across;
};
constexpr CornerPoint kEaseIn[3] = {{1.08849323, 0}, {0.86840689, 0}, {0.66993427, 0.06549600}};
constexpr CornerPoint kEdgeIn = {0.63149399, 0.07491100};
constexpr CornerPoint kMiddle[3] = {
    {0.37282392, 0.16905899}, {0.16905899, 0.37282392}, {0.07491100, 0.63149399}};
constexpr CornerPoint kEdgeOut = {0.06549600, 0.66993427};
constexpr CornerPoint kEaseOut[3] = {{0, 0.86840689}, {0, 1.08849323}, {0, kReach}};

}  // namespace

QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    const qreal r = std::clamp(radius, qreal(0), std::min(rect.width(), rect.height()) / 2 / kReach);
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    const qreal L = rect.left(), R = rect.right(), T = rect.top(), B = rect.bottom();

    // Each corner maps (along, across) to a point given the corner and the
    // directions of travel into and out of it (clockwise, y down).
    struct Corner {
        QPointF at, in, out;
    };
    const Corner corners[4] = {
        {{R, T}, {1, 0}, {0, 1}},    // top right
        {{R, B}, {0, 1}, {-1, 0}},   // bottom right
        {{L, B}, {-1, 0}, {0, -1}},  // bottom left
        {{L, T}, {0, -1}, {1, 0}},   // top left
    };

    path.moveTo(L + kReach * r, T);
    for (const Corner& c : corners) {
        auto p = [&](CornerPoint q) { return c.at - q.along * r * c.in + q.across * r * c.out; };
        path.lineTo(p({kReach, 0}));
        path.cubicTo(p(kEaseIn[0]), p(kEaseIn[1]), p(kEaseIn[2]));
        path.lineTo(p(kEdgeIn));
        path.cubicTo(p(kMiddle[0]), p(kMiddle[1]), p(kMiddle[2]));
        path.lineTo(p(kEdgeOut));
        path.cubicTo(p(kEaseOut[0]), p(kEaseOut[1]), p(kEaseOut[2]));
    }
    path.closeSubpath();
    return path;
}

}  // namespace tovik::drawing
