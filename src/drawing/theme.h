#pragma once

#include <QColor>

class QPalette;

// The two fixed colour palettes. They are constants of the program: nothing
// here reads the system's accent or highlight colours, and the user cannot
// change them. Views set their own fonts; the theme is colours only.
namespace tovik::drawing {

// Light and dark colour schemes; `unspecified` stands for anything the
// platform reports that is neither.
enum class ColorScheme { unspecified, light, dark };

struct Theme {
    struct Palette {
        QColor surface;  // ground: torn paper, share image, character sheet, icon
        QColor ink;      // main text and the bars of the hour strip
        QColor mid;      // secondary text and labels
        QColor faint;    // ticks of idle hours
        QColor rule;     // hairlines and dividers
        QColor accent;   // the stamp's ink
        QColor paper;
    };

    // Every component is an 8-bit value, so converting back to 8 bits is exact.
    static constexpr Palette light{
        QColor(247, 247, 245),  // surface #F7F7F5
        QColor(26, 26, 24),     // ink     #1A1A18
        QColor(99, 99, 94),     // mid     #63635E
        QColor(163, 163, 157),  // faint   #A3A39D
        QColor(226, 226, 222),  // rule    #E2E2DE
        QColor(194, 65, 12),    // accent  #C2410C
        QColor(255, 255, 255),  // paper   #FFFFFF
    };

    // Not an inversion of the light palette: the neutrals are warm greys picked
    // for a dark ground, and the accent is a lighter orange that holds up on it.
    static constexpr Palette dark{
        QColor(28, 28, 26),     // surface #1C1C1A
        QColor(236, 236, 232),  // ink     #ECECE8
        QColor(156, 156, 149),  // mid     #9C9C95
        QColor(94, 94, 89),     // faint   #5E5E59
        QColor(50, 50, 47),     // rule    #32322F
        QColor(251, 146, 60),   // accent  #FB923C
        QColor(46, 46, 42),     // paper   #2E2E2A
    };

    // Dark for the dark scheme, light for every other one. This is the only rule
    // by which a view picks its palette.
    static const Palette& palette(ColorScheme scheme);

    // The scheme a widget palette stands for: dark when its window colour is
    // darker than its text colour. Qt 6.4 has no colour-scheme property of its
    // own, so this is how the running application tells a dark desktop.
    static ColorScheme schemeOf(const QPalette& widgetPalette);
};

}  // namespace tovik::drawing
