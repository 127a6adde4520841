/*
 * Checks the theme's fixed colours and the choice between its light and dark palettes. One table
 * of expected hex strings drives the colour test, while the other tests compare palettes directly
 * or pass hand-built Qt palettes to the scheme detection.
 */
#include <QPalette>
#include <gtest/gtest.h>

#include "drawing/theme.h"

namespace tovik::drawing {
namespace {

struct Expected {
    const char* field;
    // A pointer to member, so one row reads the same field from both palettes.
    QColor Theme::Palette::*member;
    // Lowercase "#rrggbb", because the strings are compared with what QColor::name() returns.
    const char* light;
    const char* dark;
};

// The table of both palettes, in field order.
const Expected kColours[] = {
    {"surface", &Theme::Palette::surface, "#f7f7f5", "#1c1c1a"},
    {"ink", &Theme::Palette::ink, "#1a1a18", "#ecece8"},
    {"mid", &Theme::Palette::mid, "#63635e", "#9c9c95"},
    {"faint", &Theme::Palette::faint, "#a3a39d", "#5e5e59"},
    {"rule", &Theme::Palette::rule, "#e2e2de", "#32322f"},
    {"accent", &Theme::Palette::accent, "#c2410c", "#fb923c"},
    {"paper", &Theme::Palette::paper, "#ffffff", "#2e2e2a"},
};

TEST(Theme, PalettesHoldTheListedOpaqueColours) {
    for (const Expected& e : kColours) {
        SCOPED_TRACE(e.field);
        for (const auto& [palette, hex] : {std::pair{&Theme::light, e.light}, std::pair{&Theme::dark, e.dark}}) {
            const QColor c = palette->*(e.member);
            EXPECT_EQ(c.name().toStdString(), hex);
            // name() leaves alpha out, so a translucent colour would still match its string.
            EXPECT_EQ(c.alpha(), 255);
            // sRGB colours, not another colour model.
            EXPECT_EQ(c.toRgb(), c);
            // Converting back to 8 bits gives the listed integers exactly.
            const QColor listed(hex);
            // QColor keeps 16 bits a channel but name() shows 8, so this catches a channel
            // slightly off. For f7, 247 is held as 247 × 257 = 63479, and 63479 / 65535 × 255 is
            // 247 again.
            EXPECT_DOUBLE_EQ(c.redF() * 255, listed.red());
            EXPECT_DOUBLE_EQ(c.greenF() * 255, listed.green());
            EXPECT_DOUBLE_EQ(c.blueF() * 255, listed.blue());
        }
    }
}

TEST(Theme, PaperStandsOutFromTheGroundInBothSchemes) {
    EXPECT_EQ(Theme::light.paper, QColor(Qt::white));
    // With the listed colours this is lightness 44 against 27.
    EXPECT_GT(Theme::dark.paper.lightness(), Theme::dark.surface.lightness());
}

TEST(Theme, OnlyTheDarkSchemeGetsTheDarkPalette) {
    // Comparing addresses demands the shared palette object itself; an equal copy would fail.
    EXPECT_EQ(&Theme::palette(ColorScheme::dark), &Theme::dark);
    EXPECT_EQ(&Theme::palette(ColorScheme::light), &Theme::light);
    EXPECT_EQ(&Theme::palette(ColorScheme::unspecified), &Theme::light);
}

TEST(Theme, SchemeOfAWidgetPaletteFollowsWindowAgainstText) {
    QPalette darkDesktop;
    // Without a colour group, setColor sets the role for active, inactive and disabled alike.
    darkDesktop.setColor(QPalette::Window, QColor(30, 30, 30));
    darkDesktop.setColor(QPalette::WindowText, QColor(220, 220, 220));
    EXPECT_EQ(Theme::schemeOf(darkDesktop), ColorScheme::dark);

    QPalette lightDesktop;
    lightDesktop.setColor(QPalette::Window, QColor(240, 240, 240));
    lightDesktop.setColor(QPalette::WindowText, QColor(10, 10, 10));
    EXPECT_EQ(Theme::schemeOf(lightDesktop), ColorScheme::light);
}

}  // namespace
}  // namespace tovik::drawing
