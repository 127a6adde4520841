#pragma once

#include <QColor>
#include <QFont>
#include <QKeySequence>
#include <QString>

#include "drawing/theme.h"

class QPainter;
class QWidget;

// What every view unit shares: which palette a widget draws with, the fonts,
// the reduce-motion switch and the platform's way of writing key chords.
namespace tovik::views {

// The palette fields, for units that are told which one to draw with.
enum class Role { surface, ink, mid, faint, rule, accent, paper };

QColor colorOf(const drawing::Theme::Palette& palette, Role role);

// Name of the dynamic property by which a view forces its colour scheme on
// everything inside it (an int of drawing::ColorScheme). Without it, the
// scheme follows the desktop through the widget palette.
inline constexpr const char* kSchemeProperty = "tovikColorScheme";

// The scheme in effect for a widget: the nearest forced scheme among it and
// its ancestors, or else the one its palette stands for.
drawing::ColorScheme schemeOf(const QWidget* widget);
const drawing::Theme::Palette& paletteOf(const QWidget* widget);

// Forces a scheme on a widget and everything inside it (unspecified: follow
// the desktop again), and repaints them.
void forceScheme(QWidget* widget, drawing::ColorScheme scheme);

// The "monospaced design of the system font": the desktop's fixed-pitch
// font, at `size` points (our points are the painter's logical units). The
// family can be pinned, which the tests do so their pictures reproduce.
QFont monospaced(qreal size, QFont::Weight weight = QFont::Normal, qreal tracking = 0);
void pinMonospacedFamily(const QString& family);

// The family to set fixed-pitch text in, given the desktop's fixed font:
// that font's family when what it resolves to really is fixed-pitch (some
// desktops name a proportional font there), else the desktop's "monospace"
// family, else any installed fixed-pitch family.
QString fixedPitchFamily(const QFont& desktopFixed);

// Pixels per point of what a painter paints on. A widget's own ratio is
// its screen's, not that of an image it is rendered into.
qreal pixelRatioOf(const QPainter& painter);

// Whether animations are to be left out: TOVIK_REDUCE_MOTION=1.
bool reduceMotion();

// The command key of the platform's shortcuts: Command on macOS, the
// Super/Meta key elsewhere.
Qt::KeyboardModifier commandModifier();

// The hot key Control-Alt-Command-C as the platform writes it.
QString hotKeyText();
// A chord written the way Tovik writes keys everywhere: "Control-Alt-Super-C"
// (modifiers in that order, Shift after Alt), "⌥⌃⌘C" on macOS.
QString keyText(QKeyCombination key);

}  // namespace tovik::views
