#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

// The tray's icon: the stamp character as a plain glyph, in one colour.
namespace tovik::app {

// The icon's design size in points, and the blank kept around the glyph.
inline constexpr double kStatusIconPoints = 18;
inline constexpr double kStatusIconPadding = 1.44;

// The glyph in `ink` on a transparent square of `pixels` pixels; with a
// `halo`, ringed by a thin line of that colour.
QImage statusIconImage(const QColor& ink, int pixels, const QColor& halo = Qt::transparent);

// The glyph in `ink`, drawn afresh at whatever size and pixel ratio the tray
// asks for, so it is sharp at every scale.
QIcon statusIcon(const QColor& ink);

// The glyph for a tray whose colour is not known: dark, ringed in light, so
// it reads on light and on dark panels alike.
QIcon statusIconForAnyTray();

// The theme's symbolic icon, which trays that recolour icons by name tint
// to match themselves, or `fallback` when the theme has none.
inline constexpr const char* kSymbolicIconName = "tovik-symbolic";
QIcon themedStatusIcon(const QIcon& fallback);

}  // namespace tovik::app
