#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <cstdint>
#include <vector>

class QPainter;

namespace tovik::drawing {

// The day's hours as a strip of thin vertical bars: each of the 24 hours has
// a slot, and the busier the hour, the more, wider and darker its bars. An
// idle hour shows only a short faint tick.
struct DayShape {
    std::vector<int64_t> hours;  // activity per hour, index 0 = 00:00–00:59
    QColor ink;                  // bars of active hours
    QColor faint;                // ticks of idle hours

    struct Mark {
        QRectF rect;
        QColor color;
    };

    // Everything the strip fills, in drawing order, for a strip of
    // `width` × `height` points at the origin. Hours missing from a short
    // list are drawn as idle.
    std::vector<Mark> marks(double width, double height) const;

    void paint(QPainter& painter, const QRectF& rect) const;
};

// A horizontal segment through the middle of a rectangle, from its left to
// its right edge; the leader is stroked from it.
struct Line {
    QPainterPath path(const QRectF& rect) const;
};

// The dotted leader between a receipt line's text and its number, as on a
// printed bill: 1 × 1 point dots every 4 points, starting at the left end so
// that leaders of different lengths line up on the left.
struct Leader {
    static constexpr double kHeight = 1;
    QColor color;

    // Draws the dots along the bottom point of `rect`.
    void paint(QPainter& painter, const QRectF& rect) const;
};

}  // namespace tovik::drawing
