/*
 * Chooses a colour palette by scheme and derives a scheme from a widget palette's lightness; equal
 * window and text lightness gives light, because the comparison is strict.
 */
#include "drawing/theme.h"

#include <QPalette>

namespace tovik::drawing {

const Theme::Palette& Theme::palette(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? dark : light;
}

ColorScheme Theme::schemeOf(const QPalette& widgetPalette) {
    const int window = widgetPalette.color(QPalette::Window).lightness();
    const int text = widgetPalette.color(QPalette::WindowText).lightness();
    return window < text ? ColorScheme::dark : ColorScheme::light;
}

}  // namespace tovik::drawing
