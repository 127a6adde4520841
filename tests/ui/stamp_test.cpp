#include <QImage>
#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>

#include "drawing/stamp.h"
#include "drawing/theme.h"
#include "golden.h"

namespace tovik::drawing {
namespace {

// Reference values worked out independently with arbitrary-precision
// integers, from the generator's definition.
TEST(WearGenerator, FirstDrawsForTheProgramSeed) {
    WearGenerator gen(Stamp::kSeed);
    // The 21-bit integers behind each draw, and the draws themselves.
    const uint32_t bits[] = {538443, 1958662, 945726, 1723312, 9576, 36111};
    const double draws[] = {0.25674975240218756, 0.9339632673088395, 0.4509575133121077,
                            0.821739588613314,   0.004566194804284479, 0.017219074830567754};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const double u = gen.next();
        EXPECT_EQ(u * 2097151.0, bits[i]);
        EXPECT_DOUBLE_EQ(u, draws[i]);
    }
}

TEST(WearGenerator, SeedIsSteppedOnceBeforeTheFirstDraw) {
    // Seed 0 starts at the increment, so the first draw comes from
    // increment × multiplier + increment, not from the increment itself.
    WearGenerator gen(0);
    EXPECT_DOUBLE_EQ(gen.next(), 0.5184695808742432);
    EXPECT_DOUBLE_EQ(gen.next(), 0.1814347178624715);
}

TEST(StampWear, SpeckBoxesForTheProgramSeed) {
    const std::vector<QRectF> specks = Stamp::specks(Stamp::kSeed, 220);
    ASSERT_EQ(specks.size(), 220u);
    struct Box {
        size_t index;
        double x, y, w, h;
    };
    for (const Box& b : {Box{0, 34.70197424982751, 116.33973900782539, 1.97248953461148, 0.9930437531679885},
                         Box{1, 8.474884259645586, 9.99741268034586, 2.829370226559747, 0.5630426707471231},
                         Box{219, 49.95088670296035, 33.642008610729505, 1.97107122949182, 0.8385018055447605}}) {
        SCOPED_TRACE(b.index);
        EXPECT_DOUBLE_EQ(specks[b.index].x(), b.x);
        EXPECT_DOUBLE_EQ(specks[b.index].y(), b.y);
        EXPECT_DOUBLE_EQ(specks[b.index].width(), b.w);
        EXPECT_DOUBLE_EQ(specks[b.index].height(), b.h);
    }
    for (const QRectF& s : specks) {
        EXPECT_GE(s.left(), 8);
        EXPECT_LE(s.left(), 112);
        EXPECT_GE(s.top(), 8);
        EXPECT_LE(s.top(), 124);
        EXPECT_GE(s.width(), 0.8);
        EXPECT_LE(s.width(), 3.4);
        EXPECT_GE(s.height(), 0.5);
        EXPECT_LE(s.height(), 1.1);
    }
    // Another seed moves every speck.
    const std::vector<QRectF> other = Stamp::specks(Stamp::kSeed + 1, 220);
    for (size_t i = 0; i < specks.size(); ++i) EXPECT_NE(specks[i].topLeft(), other[i].topLeft());
}

TEST(Stamp, PrintedLinesFollowTheFill) {
    struct Case {
        double fill;
        bool glyph;
        int lines;
    };
    for (const Case& c : {Case{1.0, false, 3}, Case{0.8, false, 2}, Case{0.5, false, 2}, Case{0.16, false, 1},
                          Case{0.15, false, 1}, Case{0.0, false, 1}, Case{-3, false, 1}, Case{std::nan(""), false, 1},
                          Case{1e300, false, 64}, Case{1.0, true, 0}, Case{0.5, true, 0}}) {
        SCOPED_TRACE(c.fill);
        Stamp stamp;
        stamp.fill = c.fill;
        stamp.glyph = c.glyph;
        EXPECT_EQ(stamp.printedLineCount(), c.lines);
    }
}

TEST(Stamp, SpeckCountFollowsTheDistress) {
    struct Case {
        double distress;
        long long specks;
    };
    for (const Case& c : {Case{1, 220}, Case{0, 0}, Case{0.5, 110}, Case{0.004, 0}, Case{-1, 0},
                          Case{std::nan(""), 0}, Case{1e300, 22000}}) {
        SCOPED_TRACE(c.distress);
        Stamp stamp;
        stamp.distress = c.distress;
        EXPECT_EQ(stamp.speckCount(), c.specks);
    }
}

TEST(Stamp, WearOnlyFromTwentyEightPointsOfDrawnWidth) {
    Stamp worn;
    worn.distress = 1;
    EXPECT_FALSE(worn.isWorn({16, 16}));  // drawn 14.5 wide
    EXPECT_TRUE(worn.isWorn({32, 32}));   // drawn about 29.1 wide
    EXPECT_TRUE(worn.isWorn({86, 150}));
    Stamp clean;
    EXPECT_FALSE(clean.isWorn({86, 150}));
}

TEST(Stamp, FitsCentredWithoutStretching) {
    Stamp glyph;
    glyph.glyph = true;
    // 86 × 150: the width decides, about 27.7 points free above and below.
    const QTransform t = glyph.designTransform({86, 150});
    const double s = 86.0 / 120;
    const QPointF topLeft = t.map(QPointF(0, 0));
    const QPointF bottomRight = t.map(QPointF(120, 132));
    EXPECT_NEAR(topLeft.x(), 0, 1e-9);
    EXPECT_NEAR(topLeft.y(), (150 - 132 * s) / 2, 1e-9);
    EXPECT_NEAR(topLeft.y(), 27.7, 0.05);
    EXPECT_NEAR(bottomRight.x(), 86, 1e-9);
    EXPECT_NEAR(150 - bottomRight.y(), topLeft.y(), 1e-9);
}

TEST(Stamp, TiltsFourDegreesAnticlockwiseAboutTheCentre) {
    Stamp stamp;
    const QTransform t = stamp.designTransform({120, 132});
    EXPECT_NEAR(t.map(QPointF(60, 66)).x(), 60, 1e-9);
    EXPECT_NEAR(t.map(QPointF(60, 66)).y(), 66, 1e-9);
    // A point right of the centre rises (y down: anticlockwise on screen).
    const QPointF right = t.map(QPointF(110, 66));
    EXPECT_NEAR(std::atan2(right.y() - 66, right.x() - 60), -4 * M_PI / 180, 1e-12);

    stamp.glyph = true;
    EXPECT_TRUE(stamp.designTransform({120, 132}).isIdentity());
}

QImage render(const Stamp& stamp, QSizeF size, const QColor& ground = Qt::transparent, qreal ratio = 2) {
    QImage image((size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(ground);
    QPainter painter(&image);
    stamp.paint(painter, QRectF(QPointF(0, 0), size));
    return image;
}

Stamp accentStamp(Stamp::Mood mood, double fill, bool glyph) {
    Stamp stamp;
    stamp.mood = mood;
    stamp.fill = fill;
    stamp.ink = Theme::light.accent;
    stamp.paper = Theme::light.surface;
    stamp.glyph = glyph;
    stamp.distress = glyph ? 0 : 1;
    return stamp;
}

double inkCoverage(const QImage& image) {
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) sum += qAlpha(image.pixel(x, y));
    return sum / 255;
}

TEST(Stamp, WearErasesInkButNeverWhatLiesBehind) {
    Stamp worn = accentStamp(Stamp::Mood::awake, 1, false);
    Stamp plain = worn;
    plain.distress = 0;
    const double wornInk = inkCoverage(render(worn, {86, 150}));
    const double plainInk = inkCoverage(render(plain, {86, 150}));
    EXPECT_LT(wornInk, plainInk * 0.97);
    EXPECT_GT(wornInk, plainInk * 0.6);

    // On an opaque ground the erasing stays inside the stamp's own layer.
    const QImage onGround = render(worn, {86, 150}, QColor(0, 160, 0));
    for (int y = 0; y < onGround.height(); ++y)
        for (int x = 0; x < onGround.width(); ++x) ASSERT_EQ(qAlpha(onGround.pixel(x, y)), 255) << x << "," << y;
}

TEST(Stamp, SameFieldsSamePixelsAndOnlyTheSeedMovesTheWear) {
    const Stamp a = accentStamp(Stamp::Mood::pleased, 0.8, false);
    Stamp otherPaper = a;
    otherPaper.paper = Qt::black;
    EXPECT_EQ(render(a, {86, 150}), render(otherPaper, {86, 150}));

    Stamp otherSeed = a;
    otherSeed.seed = 7;
    EXPECT_NE(render(a, {86, 150}), render(otherSeed, {86, 150}));
}

TEST(Stamp, SmallGlyphsAreNeverWorn) {
    Stamp glyph = accentStamp(Stamp::Mood::awake, 1, true);
    Stamp distressed = glyph;
    distressed.distress = 1;
    EXPECT_EQ(render(glyph, {16, 16}), render(distressed, {16, 16}));
    // …while the same stamp at 32 points is large enough to wear.
    EXPECT_NE(render(glyph, {32, 32}), render(distressed, {32, 32}));
}

TEST(Stamp, TheWornLayerIsAsSharpAsTheDevice) {
    // A trace of distress takes the layer path with no specks, so the only
    // wear is the fade. Erasing only ever removes ink: no pixel may gain
    // coverage over the plain drawing, which a layer made in points instead
    // of device pixels would do all along the blurred edges. Across the
    // middle the fade takes at most about a tenth.
    Stamp plain = accentStamp(Stamp::Mood::awake, 1, false);
    plain.distress = 0;
    Stamp layered = plain;
    layered.distress = 0.001;
    ASSERT_EQ(layered.speckCount(), 0);
    const QImage a = render(plain, {120, 132}).convertToFormat(QImage::Format_ARGB32);
    const QImage b = render(layered, {120, 132}).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(a.size(), b.size());
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const int before = qAlpha(a.pixel(x, y)), after = qAlpha(b.pixel(x, y));
            ASSERT_LE(after, before + 2) << x << "," << y;
            const bool middle = x >= 2 * 40 && x < 2 * 80 && y >= 2 * 50 && y < 2 * 90;
            if (middle) {
                ASSERT_GE(after, before * 0.88 - 2) << x << "," << y;
            }
        }
    }
}

TEST(Stamp, MoodsMatchGolden) {
    // The three moods as on the character sheet, and the two glyph sizes.
    QImage sheet(QSize(3 * 86 + 32 + 16, 150) * 2, QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(2);
    sheet.fill(Qt::transparent);
    QPainter painter(&sheet);
    accentStamp(Stamp::Mood::awake, 1.0, false).paint(painter, QRectF(0, 0, 86, 150));
    accentStamp(Stamp::Mood::dozing, 0.15, false).paint(painter, QRectF(86, 0, 86, 150));
    accentStamp(Stamp::Mood::pleased, 0.8, false).paint(painter, QRectF(172, 0, 86, 150));
    accentStamp(Stamp::Mood::awake, 1, true).paint(painter, QRectF(258, 59, 32, 32));
    accentStamp(Stamp::Mood::awake, 1, true).paint(painter, QRectF(290, 67, 16, 16));
    painter.end();
    EXPECT_TRUE(testing::matchesGolden(sheet, "stamp_moods", testing::kDrawingTolerance));
}

}  // namespace
}  // namespace tovik::drawing
