/*
 * Checks the geometry and colours of the 24-hour activity strip, and of the line and dotted leader
 * drawn beside it. Most strip tests call marks(), which returns rectangles with colours, so exact
 * numbers can be compared without painting; marksInSlot then picks out the marks of one hour.
 * Painting itself is covered by one stored image for the strip and a pixel-by-pixel check for the
 * leader. The final test looks at the widgets that wrap these shapes.
 */
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "drawing/day_shape.h"
#include "drawing/drawing_widgets.h"
#include "drawing/theme.h"
#include "golden.h"

namespace tovik::drawing {
namespace {

constexpr double kWidth = 240;  // slot width 10
constexpr double kHeight = 20;

// The hours are passed on unchanged, so tests can hand in short, empty or negative lists.
DayShape shapeOf(std::vector<int64_t> hours) {
    return DayShape{std::move(hours), Theme::light.ink, Theme::light.faint};
}

// Sorts marks by their centre, with the slot's right edge excluded so that no mark counts for two
// hours. The 10 is the slot width at kWidth, so this does not work for strips of another width.
std::vector<DayShape::Mark> marksInSlot(const std::vector<DayShape::Mark>& marks, int hour) {
    std::vector<DayShape::Mark> out;
    for (const DayShape::Mark& m : marks)
        if (m.rect.center().x() >= hour * 10 && m.rect.center().x() < (hour + 1) * 10) out.push_back(m);
    return out;
}

// The expected numbers follow the share of the peak: width is 0.8 + 1.6 × share and opacity 0.45 +
// 0.55 × share. For 5 of 10 that gives 1.6 and 0.725.
TEST(DayShape, WorkedExampleWithPeakTen) {
    std::vector<int64_t> hours(24, 0);
    hours[8] = 10;
    hours[9] = 5;
    hours[10] = 2;
    hours[11] = 1;
    const auto marks = shapeOf(hours).marks(kWidth, kHeight);

    struct Case {
        int hour;
        size_t bars;
        double width;
        double opacity;
    };
    for (const Case& c : {Case{8, 4, 2.4, 1.0}, Case{9, 3, 1.6, 0.725}, Case{10, 2, 1.12, 0.56},
                          Case{11, 1, 0.96, 0.505}}) {
        SCOPED_TRACE(c.hour);
        const auto bars = marksInSlot(marks, c.hour);
        ASSERT_EQ(bars.size(), c.bars);
        // Bars are spread so that the gaps at both ends equal those between centres. Four bars
        // have a gap of 2, so hour 8 has centres at 82, 84, 86 and 88.
        const double gap = 10.0 / static_cast<double>(c.bars + 1);
        for (size_t j = 0; j < bars.size(); ++j) {
            EXPECT_NEAR(bars[j].rect.width(), c.width, 1e-12);
            EXPECT_NEAR(bars[j].rect.center().x(), c.hour * 10 + static_cast<double>(j + 1) * gap, 1e-12);
            EXPECT_EQ(bars[j].rect.top(), 0);
            EXPECT_EQ(bars[j].rect.height(), kHeight);
            // QColor stores alpha in 16 bits, so it cannot match as closely as the geometry does.
            EXPECT_NEAR(bars[j].color.alphaF(), c.opacity, 1e-4);
            EXPECT_EQ(bars[j].color.rgb() & 0xFFFFFF, Theme::light.ink.rgb() & 0xFFFFFF);
        }
    }
    // Count 0: the faint tick from the slot's centre, 22 % high, centred.
    const auto tick = marksInSlot(marks, 12);
    ASSERT_EQ(tick.size(), 1u);
    EXPECT_EQ(tick[0].rect, QRectF(125, (kHeight - 4.4) / 2, 1, 4.4));
    EXPECT_EQ(tick[0].color, Theme::light.faint);
    // Ten bars for the four active hours and one tick for each of the other 20.
    EXPECT_EQ(marks.size(), 4u + 3 + 2 + 1 + 20);
}

TEST(DayShape, IdleDaysShowOnlyTicks) {
    struct Case {
        const char* name;
        std::vector<int64_t> hours;
    };
    // Hours absent from the list count as 0, and negative counts are drawn the same way, so each
    // case gives 24 ticks.
    for (const Case& c : {Case{"all zero", std::vector<int64_t>(24, 0)}, Case{"negative", std::vector<int64_t>(24, -3)},
                          Case{"empty list", {}}, Case{"short list", {0, 0, 0}}}) {
        SCOPED_TRACE(c.name);
        const auto marks = shapeOf(c.hours).marks(kWidth, kHeight);
        ASSERT_EQ(marks.size(), 24u);
        for (int h = 0; h < 24; ++h) {
            EXPECT_EQ(marks[static_cast<size_t>(h)].rect, QRectF(h * 10 + 5, 7.8, 1, 4.4));
            EXPECT_EQ(marks[static_cast<size_t>(h)].color, Theme::light.faint);
        }
    }
}

TEST(DayShape, OnesAndZerosGetFullBarsSinceThePeakIsAtLeastOne) {
    std::vector<int64_t> hours(24, 0);
    hours[3] = 1;
    hours[20] = 1;
    hours[21] = -1;  // drawn like an idle hour
    const auto marks = shapeOf(hours).marks(kWidth, kHeight);
    for (int h : {3, 20}) {
        const auto bars = marksInSlot(marks, h);
        ASSERT_EQ(bars.size(), 4u);
        for (const auto& bar : bars) {
            EXPECT_NEAR(bar.rect.width(), 2.4, 1e-12);
            EXPECT_EQ(bar.color.alpha(), 255);
        }
    }
    EXPECT_EQ(marksInSlot(marks, 21).size(), 1u);
    // Two active hours with four bars each, and one tick for each of the remaining 22, including
    // the negative one.
    EXPECT_EQ(marks.size(), 8u + 22);
}

TEST(DayShape, NarrowStripKeepsBarWidthsAndLetsThemOverlap) {
    std::vector<int64_t> hours(24, 4);
    const auto marks = shapeOf(hours).marks(24, kHeight);  // slot width 1
    ASSERT_EQ(marks.size(), 24u * 4);
    for (const auto& bar : marks) EXPECT_NEAR(bar.rect.width(), 2.4, 1e-12);
    // In a slot of width 1 the centres are 0.2 apart while each bar stays 2.4 wide.
    EXPECT_LT(marks[1].rect.left(), marks[0].rect.right());
}

TEST(DayShape, InkOpacityIsMultipliedIn) {
    std::vector<int64_t> hours(24, 0);
    hours[0] = 2;
    hours[1] = 1;
    DayShape shape = shapeOf(hours);
    shape.ink.setAlphaF(0.5);
    const auto marks = shape.marks(kWidth, kHeight);
    EXPECT_NEAR(marksInSlot(marks, 0)[0].color.alphaF(), 0.5, 2e-3);
    // Hour 1 has half the peak, so its opacity of 0.725 is multiplied by the ink's 0.5 to give
    // 0.3625.
    EXPECT_NEAR(marksInSlot(marks, 1)[0].color.alphaF(), 0.5 * 0.725, 2e-3);
}

TEST(DayShape, StripMatchesGolden) {
    std::vector<int64_t> hours = {0, 0, 0, 0, 0, 0, 0, 1, 3, 10, 7, 5, 2, 0, 4, 9, 8, 6, 1, 0, 0, 2, 0, 0};
    QImage image(QSize(240, 24) * 2, QImage::Format_ARGB32_Premultiplied);
    // The image has 480 by 48 pixels; with a ratio of 2 the painter works in 240 by 24 points, and
    // the strip leaves 2 points free above and below.
    image.setDevicePixelRatio(2);
    image.fill(Theme::light.paper);
    QPainter painter(&image);
    shapeOf(hours).paint(painter, QRectF(0, 2, 240, 20));
    painter.end();
    EXPECT_TRUE(testing::matchesGolden(image, "day_shape", testing::kDrawingTolerance));
}

TEST(Line, RunsThroughTheMiddleFromLeftToRight) {
    const QPainterPath path = Line{}.path(QRectF(3, 10, 50, 4));
    ASSERT_EQ(path.elementCount(), 2);
    // The middle of a rectangle 4 high starting at y 10 is 12.
    EXPECT_EQ(QPointF(path.elementAt(0)), QPointF(3, 12));
    EXPECT_EQ(QPointF(path.elementAt(1)), QPointF(53, 12));
}

TEST(Leader, OnePointDotsEveryFourPointsFromTheLeftAlongTheBottom) {
    // At one pixel per point a dot is exactly one pixel: a square cap would
    // make each dot two pixels wide and shift it half a point left.
    QImage image(22, 3, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    Leader{Theme::light.ink}.paint(painter, QRectF(1, 0, 21, 3));
    painter.end();
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 22; ++x) {
            // Dots fall at x 1, 5, 9, 13, 17 and 21 in the bottom row, counted from the
            // rectangle's left edge at 1 and not from the image's.
            const bool dot = y == 2 && x >= 1 && (x - 1) % 4 == 0;
            EXPECT_EQ(qAlpha(image.pixel(x, y)), dot ? 255 : 0) << x << "," << y;
            if (dot) {
                EXPECT_EQ(image.pixel(x, y), Theme::light.ink.rgba());
            }
        }
    }
}

TEST(DrawingWidgets, LeaderIsOnePointHighAndStretches) {
    LeaderWidget leader(Leader{Theme::light.ink});
    // Equal minimum and maximum fix the height at 1, so a layout can stretch the leader only
    // sideways.
    EXPECT_EQ(leader.minimumHeight(), 1);
    EXPECT_EQ(leader.maximumHeight(), 1);
    EXPECT_EQ(leader.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    DayShapeWidget strip(shapeOf(std::vector<int64_t>(24, 0)));
    EXPECT_EQ(strip.accessibleName(), "Activity by hour");
}

}  // namespace
}  // namespace tovik::drawing
