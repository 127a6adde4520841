#pragma once

#include <QPainterPath>
#include <QRectF>

namespace tovik::drawing {

// A rounded rectangle whose corners ease into the straight edges with
// continuous curvature, the soft "squircle" corner of the platform's own
// controls. QPainterPath::addRoundedRect draws circular arcs, which show a
// visible kink where arc meets edge on a thick outline. The eased corner
// reaches about 1.53 × radius along each edge, so the radius is limited to
// what the shorter side can hold.
QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius);

}  // namespace tovik::drawing
