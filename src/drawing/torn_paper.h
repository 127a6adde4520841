#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <vector>

namespace tovik::drawing {

// The outline of a strip torn off a till roll: saw-toothed top and bottom
// edges, straight sides. The receipt clips its paper to this path. The teeth
// are regular, so one rectangle always gives the same outline.
struct TornPaper {
    double tooth = 10;  // wanted width of one rise or fall; stretched to fit
    double depth = 5;   // how far the notches reach into the paper

    // Number of segments along each edge for a rectangle of this width.
    // 0 means the tooth cannot give an outline (zero, negative or not a
    // number, or so many teeth that they would be far below a pixel); the
    // path is then the plain rectangle.
    long long segmentCount(double width) const;

    // The corners of the closed outline in drawing order, starting at the
    // top-left corner; the closing edge back to the first point is implied.
    std::vector<QPointF> points(const QRectF& rect) const;

    QPainterPath path(const QRectF& rect) const;
};

// A window mask cut to `outline`, which is in device-independent pixels,
// at `scale` device pixels per unit: the outline is scaled first and then
// rasterised, so a sloped edge steps by single device pixels rather than by
// whole scaled-up units. At scale 1 it is the outline's plain mask. A scale
// that is not a positive finite number counts as 1.
QRegion deviceMask(const QPainterPath& outline, double scale);

}  // namespace tovik::drawing
