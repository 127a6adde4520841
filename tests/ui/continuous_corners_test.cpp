#include <gtest/gtest.h>

#include "drawing/continuous_corners.h"

namespace tovik::drawing {
namespace {

TEST(ContinuousCorners, StaysInsideTheRectangleAndCutsEveryCorner) {
    const QRectF rect(15, 13, 90, 106);
    for (qreal radius : {4.0, 20.0, 1000.0}) {  // the last one is limited by the short side
        SCOPED_TRACE(radius);
        const QPainterPath path = continuousRoundedRect(rect, radius);
        EXPECT_EQ(path.boundingRect(), rect);
        EXPECT_TRUE(path.contains(rect.center()));
        // Mid-points of the edges lie on the outline, the corners outside.
        for (QPointF mid : {QPointF(60, 13.01), QPointF(104.99, 66), QPointF(60, 118.99), QPointF(15.01, 66)})
            EXPECT_TRUE(path.contains(mid)) << mid.x() << "," << mid.y();
        for (QPointF corner : {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()})
            EXPECT_FALSE(path.contains(corner));
    }
}

TEST(ContinuousCorners, CornerCrossesTheDiagonalLikeACircleOfTheSameRadius) {
    // The ease spreads the bend along the edges but keeps the corner's
    // depth: on the diagonal it sits about 0.29 × radius in from both edges,
    // as a circular arc (1 − 1/√2 ≈ 0.293) does.
    const QPainterPath path = continuousRoundedRect(QRectF(0, 0, 200, 200), 40);
    EXPECT_FALSE(path.contains(QPointF(0.28 * 40, 0.28 * 40)));
    EXPECT_TRUE(path.contains(QPointF(0.30 * 40, 0.30 * 40)));
    // It starts to leave the edge farther out than the circle would.
    EXPECT_FALSE(path.contains(QPointF(200 - 40, 0.2)));
}

TEST(ContinuousCorners, ZeroRadiusIsThePlainRectangle) {
    const QPainterPath path = continuousRoundedRect(QRectF(1, 2, 30, 40), 0);
    EXPECT_TRUE(path.contains(QPointF(1.01, 2.01)));
    EXPECT_EQ(path.boundingRect(), QRectF(1, 2, 30, 40));
}

}  // namespace
}  // namespace tovik::drawing
