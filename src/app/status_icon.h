#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

// The tray's icon: the stamp character as a plain glyph, in one colour.
namespace tovik::app {

// The icon's design size in points, and the blank kept around the glyph.
inline constexpr double kStatusIconPoints = 18;
inline constexpr double kStatusIconPadding = 1.44;

// The glyph in `ink` on a transparent square of `pixels` pixels.
QImage statusIconImage(const QColor& ink, int pixels);

// The glyph at the sizes trays ask for.
QIcon statusIcon(const QColor& ink);

}  // namespace tovik::app
