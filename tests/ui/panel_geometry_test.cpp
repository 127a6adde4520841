#include <gtest/gtest.h>

#include <optional>

#include "app/panel_geometry.h"

using namespace tovik::app;

namespace {

// A 1440 × 900 screen less a 25-point bar at the top, in bottom-left
// coordinates: its visible frame is (0, 0, 1440, 875).
const QRectF kLaptop(0, 0, 1440, 875);
// A second screen to the right of it, 1920 × 1080, no bars.
const QRectF kRightScreen(1440, 0, 1920, 1080);
const QSizeF kReceipt(404, 600);

ScreenLayout oneScreen() {
    return {{kLaptop}, 0};
}

ScreenLayout twoScreens() {
    return {{kLaptop, kRightScreen}, 0};
}

struct PlaceCase {
    const char* name;
    ScreenLayout screens;
    std::optional<QPointF> stored;
    QPointF expected;
};

TEST(PanelPlacement, StoredOriginsAndTheDefaultPlace) {
    const PlaceCase cases[] = {
        // 1440 − 404 − 24 = 1012 and 875 − 600 − 12 = 263.
        {"first launch", oneScreen(), std::nullopt, {1012, 263}},
        {"stored place on screen", oneScreen(), QPointF(100, 200), {100, 200}},
        {"stored place off every screen", oneScreen(), QPointF(5000, 5000), {1012, 263}},
        {"half off the right edge", oneScreen(), QPointF(1240, 100), {1036, 100}},
        {"above the top, pulled down", oneScreen(), QPointF(600, 700), {600, 275}},
        {"below and left of the frame", oneScreen(), QPointF(-200, -300), {0, 0}},
        {"on the second screen", twoScreens(), QPointF(2000, 300), {2000, 300}},
        {"over the far edge of the second screen", twoScreens(), QPointF(3200, 300), {2956, 300}},
        // Overlapping both screens: the first in the list that it meets wins.
        {"across the seam", twoScreens(), QPointF(1300, 500), {1036, 275}},
        {"beyond both screens", twoScreens(), QPointF(4000, 100), {1012, 263}},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QPointF> origin = placedOrigin(kReceipt, c.stored, c.screens);
        ASSERT_TRUE(origin.has_value());
        EXPECT_EQ(*origin, c.expected);
    }
}

struct TrayCase {
    const char* name;
    ScreenLayout screens;
    std::optional<QRectF> trayIcon;
    QPointF expected;
};

TEST(PanelPlacement, FirstPlaceIsTheCornerNearestTheTrayIcon) {
    // Icons of 22 points in bars outside the visible frames: above the
    // laptop's frame (its bar is at the top), below it, at its left end.
    const TrayCase cases[] = {
        {"no icon known", oneScreen(), std::nullopt, {1012, 263}},
        {"an empty icon rectangle", oneScreen(), QRectF(), {1012, 263}},
        {"top right", oneScreen(), QRectF(1400, 877, 22, 22), {1012, 263}},
        // 875 − 600 − 12 = 263 at the top; 0 + 12 at the bottom; 24 from the left.
        {"top left", oneScreen(), QRectF(10, 877, 22, 22), {24, 263}},
        {"bottom right (Xfce, Plasma)", oneScreen(), QRectF(1400, -24, 22, 22), {1012, 12}},
        {"bottom left", oneScreen(), QRectF(30, -24, 22, 22), {24, 12}},
        // A bar on the second screen: that screen's corner, not the main one's.
        // 1440 + 1920 − 404 − 24 = 2932; 12 up from its bottom.
        {"bottom right of the second screen", twoScreens(), QRectF(3300, -24, 22, 22), {2932, 12}},
        // 1080 − 600 − 12 = 468.
        {"top left of the second screen", twoScreens(), QRectF(1500, 1082, 22, 22), {1464, 468}},
    };
    for (const TrayCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QPointF> origin = placedOrigin(kReceipt, std::nullopt, c.screens, c.trayIcon);
        ASSERT_TRUE(origin.has_value());
        EXPECT_EQ(*origin, c.expected);
    }
    // A stored place wins over the icon's corner.
    EXPECT_EQ(placedOrigin(kReceipt, QPointF(100, 200), oneScreen(), QRectF(1400, -24, 22, 22)), QPointF(100, 200));
    // A receipt taller than the frame still starts on its bottom edge.
    EXPECT_EQ(placedOrigin(QSizeF(404, 2000), std::nullopt, oneScreen(), QRectF(1400, 877, 22, 22)), QPointF(1012, 0));
}

TEST(PanelPlacement, DefaultPlaceIsOnTheMainScreenNotTheFirst) {
    const ScreenLayout screens{{kRightScreen, kLaptop}, 1};
    EXPECT_EQ(placedOrigin(kReceipt, std::nullopt, screens), QPointF(1012, 263));
}

TEST(PanelPlacement, NothingWithoutAMainScreen) {
    EXPECT_FALSE(placedOrigin(kReceipt, QPointF(10, 10), ScreenLayout{}).has_value());
    EXPECT_FALSE(placedOrigin(kReceipt, std::nullopt, ScreenLayout{{kLaptop}, std::nullopt}).has_value());
}

TEST(PanelPlacement, ClampingKeepsTheSizeAndFavoursLeftAndBottom) {
    // Wider and taller than the frame: left and bottom edges on the frame's.
    EXPECT_EQ(clampedOrigin(QRectF(300, 300, 2000, 1000), kLaptop), QPointF(0, 0));
    EXPECT_EQ(clampedOrigin(QRectF(-50, 900, 404, 600), kLaptop), QPointF(0, 275));
    EXPECT_EQ(clampedOrigin(QRectF(1500, 20, 404, 600), kRightScreen), QPointF(1500, 20));
}

TEST(PanelPlacement, WorkedExampleInQtCoordinates) {
    // Qt counts from the top: the bar is at y 0..25 and the visible frame
    // starts below it. The same mirror takes frames both ways.
    const QRectF qtVisible(0, 25, 1440, 875);
    EXPECT_EQ(flipped(qtVisible, 900), kLaptop);
    const ScreenLayout screens{{flipped(qtVisible, 900)}, 0};
    const QPointF origin = *placedOrigin(kReceipt, std::nullopt, screens);
    const QRectF onScreen = flipped(QRectF(origin, kReceipt), 900);
    // 12 points below the bar, 24 in from the right edge.
    EXPECT_EQ(onScreen, QRectF(1012, 37, 404, 600));
    EXPECT_EQ(flipped(onScreen, 900), QRectF(1012, 263, 404, 600));
}

TEST(PanelPlacement, MirrorAboutAPrimaryScreenBelowTheTopOfTheDesktop) {
    // A primary screen whose top is at y 200 in Qt's desktop: its bottom
    // edge (1100) is the axis, and its own frame comes out at y 0.
    EXPECT_EQ(flipped(QRectF(0, 200, 1440, 900), 1100), QRectF(0, 0, 1440, 900));
    EXPECT_EQ(flipped(QRectF(0, 0, 100, 100), 1100), QRectF(0, 1000, 100, 100));
}

TEST(PanelFit, KeepsTheTopEdgeAndLimitsTheHeight) {
    const QRectF shown(1012, 263, 404, 600);  // top edge at 863
    struct Case {
        const char* name;
        QSizeF fitting;
        std::optional<QRectF> expected;
    } const cases[] = {
        {"grows downwards", {404, 700}, QRectF(1012, 163, 404, 700)},
        {"shrinks upwards", {404, 300}, QRectF(1012, 563, 404, 300)},
        // 875 − 40 = 835 at most; the top edge stays at 863.
        {"taller than the screen", {404, 2000}, QRectF(1012, 28, 404, 835)},
        {"wider, pulled back in on the right", {600, 600}, QRectF(840, 263, 600, 600)},
        {"under half a point both ways", {404.4, 600.5}, std::nullopt},
        {"just over half a point", {404, 600.6}, QRectF(1012, 262.4, 404, 600.6)},
        {"no size yet", {0, 600}, std::nullopt},
        {"no height yet", {404, -1}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fittedFrame(shown, c.fitting, oneScreen()), c.expected);
    }
}

TEST(PanelFit, FirstPlacementFromTheInitialFrame) {
    // The panel starts at (0, 0) with 360 × 400; the first fit keeps its top
    // edge at 400 and pulls it onto the screen.
    EXPECT_EQ(fittedFrame(QRectF(0, 0, 360, 400), kReceipt, oneScreen()), QRectF(0, 0, 404, 600));
}

TEST(PanelFit, ScreenChoiceAndNoScreens) {
    // On the second screen the first screen's height limit still applies
    // (the main screen's), but the clamping is into the second screen.
    EXPECT_EQ(fittedFrame(QRectF(3000, 100, 404, 600), {404, 600.5 + 300}, twoScreens()),
              QRectF(2956, 0, 404, 835));
    // Off every screen: clamped into the main one.
    EXPECT_EQ(fittedFrame(QRectF(9000, 9000, 404, 600), {404, 500}, oneScreen()), QRectF(1036, 375, 404, 500));
    // No screens at all: 860 at most and left where it is.
    EXPECT_EQ(fittedFrame(QRectF(9000, 9000, 404, 600), {404, 2000}, ScreenLayout{}),
              QRectF(9000, 8740, 404, 860));
}

TEST(PanelOrigin, StoredFormReadsBack) {
    EXPECT_EQ(originText({1012, 263}), "{1012, 263}");
    EXPECT_EQ(originText({-12.5, 0}), "{-12.5, 0}");
    EXPECT_EQ(originText({-0.0, 3}), "{0, 3}");
    for (const QPointF point : {QPointF(1012, 263), QPointF(0.1, -0.3), QPointF(1e-7, 123456789.25)}) {
        SCOPED_TRACE(originText(point).toStdString());
        EXPECT_EQ(parseOrigin(originText(point)), point);
    }
}

TEST(PanelOrigin, ForeignOrCorruptTextsReadAsNothing) {
    EXPECT_EQ(parseOrigin("{1520, 734}"), QPointF(1520, 734));
    EXPECT_EQ(parseOrigin(" {1520,734} "), QPointF(1520, 734));
    EXPECT_EQ(parseOrigin("{+1.5e2, -.5}"), QPointF(150, -0.5));
    for (const char* text : {"", "{}", "{1520}", "{1520, 734, 1}", "1520, 734", "{1520; 734}", "{a, b}",
                             "{nan, 1}", "{inf, 1}", "{1e999, 1}", "{1520, 734}x", "@Point(1520 734)",
                             "{0x10, 1}", "{１, 2}"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseOrigin(QString::fromUtf8(text)).has_value());
    }
}

TEST(PanelOrigin, CorruptStoredTextGoesToTheDefaultPlace) {
    EXPECT_EQ(placedOrigin(kReceipt, parseOrigin("{garbage}"), oneScreen()), QPointF(1012, 263));
}

}  // namespace
