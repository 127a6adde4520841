#include <QImage>
#include <QPainter>
#include <QPainterPathStroker>
#include <QRegion>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <gtest/gtest.h>

#include "drawing/torn_paper.h"
#include "golden.h"

namespace tovik::drawing {
namespace {

const TornPaper kReceiptEdge{10, 5};

TEST(TornPaper, WorkedExampleOfTheReceipt) {
    const std::vector<QPointF> p = kReceiptEdge.points(QRectF(0, 0, 340, 200));
    // Top: 35 points (index 0 … 34), right corner, bottom: 34 points (33 … 0).
    ASSERT_EQ(p.size(), 35u + 1u + 34u);
    EXPECT_EQ(p[0], QPointF(0, 0));
    EXPECT_EQ(p[1], QPointF(10, 5));
    EXPECT_EQ(p[2], QPointF(20, 0));
    EXPECT_EQ(p[3], QPointF(30, 5));
    EXPECT_EQ(p[33], QPointF(330, 5));
    EXPECT_EQ(p[34], QPointF(340, 0));
    EXPECT_EQ(p[35], QPointF(340, 200));
    EXPECT_EQ(p[36], QPointF(330, 195));
    EXPECT_EQ(p[37], QPointF(320, 200));
    EXPECT_EQ(p[68], QPointF(10, 195));
    EXPECT_EQ(p[69], QPointF(0, 200));
    // Teeth of the two edges line up: same x for the same index.
    for (int i = 0; i < 34; ++i) EXPECT_DOUBLE_EQ(p[static_cast<size_t>(i)].x(), p[static_cast<size_t>(69 - i)].x());

    const QPainterPath path = kReceiptEdge.path(QRectF(0, 0, 340, 200));
    ASSERT_EQ(path.elementCount(), 71);  // move, 69 lines, closing line
    EXPECT_TRUE(path.elementAt(0).isMoveTo());
    EXPECT_EQ(QPointF(path.elementAt(70)), QPointF(0, 0));  // closed back to the start
}

TEST(TornPaper, SegmentCountRoundsHalvesUpAndNeverDropsBelowTwo) {
    struct Case {
        double width;
        long long count;
    };
    for (const Case& c : {Case{340, 34}, Case{345, 35}, Case{344.9, 34}, Case{30, 3}, Case{25, 3},
                          Case{24, 2}, Case{15, 2}, Case{14, 2}, Case{0, 2}}) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(kReceiptEdge.segmentCount(c.width), c.count);
        EXPECT_EQ(kReceiptEdge.points(QRectF(0, 0, c.width, 50)).size(), static_cast<size_t>(2 * c.count + 2));
    }
}

TEST(TornPaper, OddCountEndsTheTopEdgeInsideThePaper) {
    const QRectF rect(0, 0, 345, 100);
    const std::vector<QPointF> p = kReceiptEdge.points(rect);
    ASSERT_EQ(p.size(), 72u);
    EXPECT_NEAR(p[1].x(), 345.0 / 35, 1e-12);
    EXPECT_EQ(p[35], QPointF(345, 5));     // top edge ends at (R, T + depth)
    EXPECT_EQ(p[36], QPointF(345, 100));   // bottom-right corner is square
    EXPECT_EQ(p[37].y(), 100);             // index 34 is even: on the border
    EXPECT_EQ(p.back(), QPointF(0, 100));  // bottom-left corner is square
}

TEST(TornPaper, FollowsTheRectangleWhereverItIs) {
    const QRectF rect(12.5, -40, 60, 30);  // count 6, step 10
    const std::vector<QPointF> p = kReceiptEdge.points(rect);
    ASSERT_EQ(p.size(), 14u);
    EXPECT_EQ(p[0], QPointF(12.5, -40));
    EXPECT_EQ(p[1], QPointF(22.5, -35));
    EXPECT_EQ(p[6], QPointF(72.5, -40));
    EXPECT_EQ(p[7], QPointF(72.5, -10));
    EXPECT_EQ(p[8], QPointF(62.5, -15));
    EXPECT_EQ(p[13], QPointF(12.5, -10));
}

TEST(TornPaper, ZeroWidthPutsEveryPointOnTheLeftEdge) {
    for (const QPointF& point : kReceiptEdge.points(QRectF(7, 0, 0, 40))) EXPECT_EQ(point.x(), 7);
}

TEST(TornPaper, DepthMovesOnlyTheNotches) {
    const QRectF rect(0, 0, 123, 80);
    const std::vector<QPointF> shallow = TornPaper{10, 2}.points(rect);
    const std::vector<QPointF> deep = TornPaper{10, 9}.points(rect);
    ASSERT_EQ(shallow.size(), deep.size());
    for (size_t i = 0; i < shallow.size(); ++i) EXPECT_EQ(shallow[i].x(), deep[i].x());
    EXPECT_EQ(deep[1].y(), 9);
    EXPECT_EQ(kReceiptEdge.path(rect), kReceiptEdge.path(rect));
}

TEST(TornPaper, ANonsenseToothGivesThePlainRectangle) {
    const QRectF rect(0, 0, 100, 50);
    const std::vector<QPointF> box = {{0, 0}, {100, 0}, {100, 50}, {0, 50}};
    for (double tooth : {0.0, -10.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e-300}) {
        SCOPED_TRACE(tooth);
        EXPECT_EQ((TornPaper{tooth, 5}.points(rect)), box);
    }
}

// The topmost row of `region` in column `x`, searching rows [0, limit).
int topRow(const QRegion& region, int x, int limit) {
    for (int y = 0; y < limit; ++y)
        if (region.contains(QPoint(x, y))) return y;
    return limit;
}

TEST(DeviceMask, AtScaleOneIsThePlainMask) {
    for (const QRectF& rect : {QRectF(0, 0, 340, 200), QRectF(0, 0, 333.5, 211.25), QRectF(0, 0, 18, 12)}) {
        SCOPED_TRACE(rect.width());
        const QPainterPath outline = kReceiptEdge.path(rect);
        const QRegion plain(outline.toFillPolygon().toPolygon());
        EXPECT_EQ(deviceMask(outline, 1), plain);
        for (double nonsense : {0.0, -2.0, std::nan(""), std::numeric_limits<double>::infinity()})
            EXPECT_EQ(deviceMask(outline, nonsense), plain) << nonsense;
    }
}

TEST(DeviceMask, AtScaleTwoTheTeethStepBySingleDevicePixels) {
    // A tooth rises 5 points over 10: at two pixels per point the edge
    // climbs one device pixel every two columns. The plain mask scaled up
    // climbs two at a time, the visible staircase.
    const QPainterPath outline = kReceiptEdge.path(QRectF(0, 0, 340, 200));
    const QRegion mask = deviceMask(outline, 2);
    const QRegion scaledUp = QTransform::fromScale(2, 2).map(QRegion(outline.toFillPolygon().toPolygon()));
    ASSERT_TRUE(QRect(0, 0, 680, 400).contains(mask.boundingRect()));

    auto steps = [](const QRegion& region, auto row) {
        int largest = 0, singles = 0;
        for (int x = 0; x + 1 < 680; ++x) {
            const int step = std::abs(row(region, x + 1) - row(region, x));
            largest = std::max(largest, step);
            singles += step == 1;
        }
        return std::pair{largest, singles};
    };
    const auto top = [](const QRegion& region, int x) { return topRow(region, x, 400); };
    // The bottom edge, read upwards from the last row.
    const auto bottom = [](const QRegion& region, int x) {
        int y = 399;
        while (y >= 0 && !region.contains(QPoint(x, y))) --y;
        return y;
    };
    for (const auto& [name, edge] : {std::pair{"top", std::function<int(const QRegion&, int)>(top)},
                                     std::pair{"bottom", std::function<int(const QRegion&, int)>(bottom)}}) {
        SCOPED_TRACE(name);
        const auto [largest, singles] = steps(mask, edge);
        EXPECT_EQ(largest, 1);
        EXPECT_GT(singles, 200);  // 34 teeth, about 10 single steps each
        EXPECT_EQ(steps(scaledUp, edge).first, 2);
    }
}

// Device pixels of `mask` that lie clearly on the wrong side of `paper`:
// inside it but left out, or outside it but kept. Pixels within one device
// pixel of the edge count either way (the rasteriser samples pixels at
// their corners, and a fractional vertex is rounded).
int misplacedPixels(const QRegion& mask, const QPainterPath& paper) {
    QPainterPathStroker stroker;
    stroker.setWidth(2.0);
    const QPainterPath edge = stroker.createStroke(paper);
    const QRect bounds = paper.boundingRect().toAlignedRect().adjusted(-2, -2, 2, 2);
    int wrong = 0;
    for (int y = bounds.top(); y <= bounds.bottom(); ++y) {
        for (int x = bounds.left(); x <= bounds.right(); ++x) {
            const QPointF centre(x + 0.5, y + 0.5);
            if (edge.contains(centre)) continue;
            if (mask.contains(QPoint(x, y)) != paper.contains(centre)) ++wrong;
        }
    }
    return wrong;
}

TEST(DeviceMask, FollowsThePaperAtEveryScale) {
    // The mask neither grows past the paper nor bites into it, whatever the
    // rounding of a fractional tooth or scale.
    const QPainterPath outline = kReceiptEdge.path(QRectF(0, 0, 123.5, 60));
    for (double scale : {1.0, 1.25, 1.5, 2.0, 3.0}) {
        SCOPED_TRACE(scale);
        const QTransform scaled = QTransform::fromScale(scale, scale);
        const QPainterPath paper = scaled.map(outline);
        const QRegion mask = deviceMask(outline, scale);
        EXPECT_TRUE(paper.boundingRect().toAlignedRect().contains(mask.boundingRect()));
        EXPECT_EQ(misplacedPixels(mask, paper), 0);
        // The plain mask blown up to the same scale strays off the teeth.
        if (scale >= 2) {
            EXPECT_GT(misplacedPixels(scaled.map(QRegion(outline.toFillPolygon().toPolygon())), paper), 0);
        }
    }
}

TEST(TornPaper, ClippedPaperMatchesGolden) {
    // A filled strip at two pixels per point: the teeth must come out crisp
    // and symmetric, top and bottom.
    QImage image(QSize(120, 60) * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(kReceiptEdge.path(QRectF(0, 0, 120, 60)));
    painter.fillRect(QRectF(0, 0, 120, 60), QColor(255, 255, 255));
    painter.end();
    EXPECT_TRUE(testing::matchesGolden(image, "torn_paper", testing::kDrawingTolerance));
}

}  // namespace
}  // namespace tovik::drawing
