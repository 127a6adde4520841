#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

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

// The symbolic icon, which trays that take icons by name draw in their own
// colours, and the folder it is found in beside the running executable:
// the icon theme's root of an installation (<prefix>/share/icons), or the
// build tree's folder of drawn icons. Empty when neither has it.
inline constexpr const char* kSymbolicIconName = "tovik-symbolic";
QString symbolicIconFolder();

}  // namespace tovik::app
