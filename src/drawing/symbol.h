#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>

class QPainter;

namespace tovik::drawing {

// The small symbols of the receipt's buttons, drawn with our own paths so
// every desktop and the headless export show the same marks. A symbol is
// sized like text: `pointSize` is the size of the font it stands in for, and
// `weight` (a CSS weight, 400 regular, 500 medium, 600 semibold) thickens
// its strokes. The mark is centred in the rectangle it is painted into.
struct Symbol {
    enum class Name { xmark, chevronLeft, chevronRight, arrowClockwise, squareOnSquare };

    Name name = Name::xmark;
    double pointSize = 10;
    int weight = 600;
    QColor color;

    // Width of the strokes, in points.
    double strokeWidth() const;
    // Size of the mark itself (its strokes included), in points.
    QSizeF size() const;
    // How far the mark reaches below its centre; a symbol in a row of text
    // sits on the baseline, so this is where the baseline falls.
    double baselineBelowCentre() const { return size().height() / 2; }

    // The strokes' centre lines for a mark centred on the origin.
    QPainterPath path() const;
    // The filled parts (the clockwise arrow's head), centred the same way.
    QPainterPath filledPath() const;

    void paint(QPainter& painter, const QRectF& rect) const;
};

}  // namespace tovik::drawing
