#include "drawing/symbol.h"

#include <QPainter>
#include <QtMath>
#include <cmath>

#include "drawing/continuous_corners.h"

namespace tovik::drawing {

namespace {

// Where the clockwise arrow's circle starts and ends, in degrees
// anticlockwise from three o'clock.
constexpr double kArrowStart = 30;
constexpr double kArrowEnd = -262;
// The head's length along the arc and its spread to each side, in radii.
constexpr double kHeadLength = 0.9;
constexpr double kHeadSpread = 0.62;

// The circle of the clockwise arrow in a mark of w × h (centre lines): the
// head reaches above the circle, so the circle is smaller than the mark and
// moved down by half the reach, which centres the whole.
struct ArrowGeometry {
    double radius;
    double drop;
};

ArrowGeometry arrowGeometry(double w, double h) {
    const double reach = kHeadLength * kHeadSpread;
    const double radius = std::min(w / 2, h / (2 + reach));
    return {radius, radius * reach / 2};
}

}  // namespace

double Symbol::strokeWidth() const {
    // About an eighth of the size at regular weight, a little more for each
    // step of weight, as the symbol fonts of the desktops draw them.
    const double factor = 0.1 + 0.04 * (weight - 400) / 100.0;
    // The arrow's circle is a long curve; at full weight it closes up.
    return pointSize * factor * (name == Name::arrowClockwise ? 0.8 : 1.0);
}

QSizeF Symbol::size() const {
    const double s = pointSize;
    switch (name) {
        case Name::xmark: return {0.72 * s, 0.72 * s};
        case Name::chevronLeft:
        case Name::chevronRight: return {0.52 * s, 0.9 * s};
        case Name::arrowClockwise: return {0.96 * s, 0.96 * s};
        case Name::squareOnSquare: return {1.0 * s, 1.0 * s};
    }
    return {s, s};
}

QPainterPath Symbol::path() const {
    const QSizeF outer = size();
    const double t = strokeWidth();
    // The centre lines lie half a stroke inside the mark's outer size.
    const double w = outer.width() - t;
    const double h = outer.height() - t;
    QPainterPath path;
    switch (name) {
        case Name::xmark:
            path.moveTo(-w / 2, -h / 2);
            path.lineTo(w / 2, h / 2);
            path.moveTo(w / 2, -h / 2);
            path.lineTo(-w / 2, h / 2);
            break;
        case Name::chevronLeft:
            path.moveTo(w / 2, -h / 2);
            path.lineTo(-w / 2, 0);
            path.lineTo(w / 2, h / 2);
            break;
        case Name::chevronRight:
            path.moveTo(-w / 2, -h / 2);
            path.lineTo(w / 2, 0);
            path.lineTo(-w / 2, h / 2);
            break;
        case Name::arrowClockwise: {
            // A circle open at the top right, drawn clockwise from there
            // round to just left of the top; the head is filled.
            const ArrowGeometry arrow = arrowGeometry(w, h);
            const QRectF circle(-arrow.radius, -arrow.radius + arrow.drop, 2 * arrow.radius, 2 * arrow.radius);
            path.arcMoveTo(circle, kArrowStart);
            path.arcTo(circle, kArrowStart, kArrowEnd - kArrowStart);
            break;
        }
        case Name::squareOnSquare: {
            // The back square shows only where the front one leaves it free.
            const double side = w * 0.7;
            const double shift = w - side;
            const QRectF front(-w / 2 + shift, -h / 2 + shift, side, side);
            const QRectF back(-w / 2, -h / 2, side, side);
            const double radius = side * 0.2;
            path.addPath(continuousRoundedRect(front, radius));
            // Back: its left and top edges, from below the front's left
            // edge round to the front's top edge.
            const double gap = t * 1.4;
            path.moveTo(front.left() - gap, back.bottom());
            path.lineTo(back.left() + radius, back.bottom());
            path.quadTo(back.left(), back.bottom(), back.left(), back.bottom() - radius);
            path.lineTo(back.left(), back.top() + radius);
            path.quadTo(back.left(), back.top(), back.left() + radius, back.top());
            path.lineTo(back.right() - radius, back.top());
            path.quadTo(back.right(), back.top(), back.right(), back.top() + radius);
            path.lineTo(back.right(), front.top() - gap);
            break;
        }
    }
    return path;
}

QPainterPath Symbol::filledPath() const {
    QPainterPath path;
    if (name != Name::arrowClockwise) return path;
    const QSizeF outer = size();
    const double t = strokeWidth();
    const ArrowGeometry arrow = arrowGeometry(outer.width() - t, outer.height() - t);
    const double r = arrow.radius;
    // The arc's end and the way it runs there (clockwise on screen).
    const double end = qDegreesToRadians(kArrowEnd + 360);
    const QPointF at(r * std::cos(end), -r * std::sin(end) + arrow.drop);
    const QPointF along(std::sin(end), std::cos(end));
    const QPointF across(-along.y(), along.x());
    const double head = r * kHeadLength;
    path.moveTo(at + along * head * 0.85);
    path.lineTo(at - along * head * 0.1 + across * head * kHeadSpread);
    path.lineTo(at - along * head * 0.1 - across * head * kHeadSpread);
    path.closeSubpath();
    return path;
}

void Symbol::paint(QPainter& painter, const QRectF& rect) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(rect.center());
    QPen pen(color, strokeWidth(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path());
    const QPainterPath filled = filledPath();
    if (!filled.isEmpty()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(filled);
    }
    painter.restore();
}

}  // namespace tovik::drawing
