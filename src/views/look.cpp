/*
 * Turns roles and sizes into the colours and fonts that widgets draw with. A colour scheme is
 * found by walking up from the widget to the nearest ancestor that forces one, so a scheme set on
 * a page reaches everything inside it. Monospaced fonts come from a pinned family if there is one,
 * otherwise from the desktop's fixed font once its pitch has been checked.
 */
#include "views/look.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <optional>
#include <QPaintEngine>
#include <QPainter>
#include <QWidget>

namespace tovik::views {

namespace {

// Empty means nothing is pinned. It returns a reference so that the setter can write to the same
// static.
QString& pinnedFamily() {
    static QString family;
    return family;
}

}  // namespace

QColor colorOf(const drawing::Theme::Palette& palette, Role role) {
    switch (role) {
        case Role::surface: return palette.surface;
        case Role::ink: return palette.ink;
        case Role::mid: return palette.mid;
        case Role::faint: return palette.faint;
        case Role::rule: return palette.rule;
        case Role::accent: return palette.accent;
        case Role::paper: return palette.paper;
    }
    return palette.ink;
}

// A property holding `unspecified` does not end the walk; the search goes on to the parent.
// Without a forced scheme the widget's own palette decides, and null gives light.
drawing::ColorScheme schemeOf(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        const QVariant forced = w->property(kSchemeProperty);
        if (forced.isValid()) {
            const auto scheme = static_cast<drawing::ColorScheme>(forced.toInt());
            if (scheme != drawing::ColorScheme::unspecified) return scheme;
        }
    }
    return widget != nullptr ? drawing::Theme::schemeOf(widget->palette()) : drawing::ColorScheme::light;
}

const drawing::Theme::Palette& paletteOf(const QWidget* widget) { return drawing::Theme::palette(schemeOf(widget)); }

void forceScheme(QWidget* widget, drawing::ColorScheme scheme) {
    widget->setProperty(kSchemeProperty, static_cast<int>(scheme));
    widget->update();
    // Descendants look the scheme up through their parents, so a changed property here does not
    // repaint them by itself.
    for (QWidget* child : widget->findChildren<QWidget*>()) child->update();
}

QString fixedPitchFamily(const QFont& desktopFixed) {
    auto fixed = [](QFont font) {
        font.setStyleHint(QFont::Monospace);
        font.setFixedPitch(true);
        // QFontInfo describes the font actually matched, which may be a substitute for the family
        // asked for.
        const QFontInfo info(font);
        return info.fixedPitch() ? std::optional<QString>(info.family()) : std::nullopt;
    };
    if (auto family = fixed(desktopFixed)) return *family;
    if (auto family = fixed(QFont(QStringLiteral("monospace")))) return *family;
    for (const QString& family : QFontDatabase::families())
        if (QFontDatabase::isFixedPitch(family) && fixed(QFont(family))) return family;
    // Last resort: this family may be proportional.
    return desktopFixed.family();
}

namespace {

// The desktop's fixed font, checked once per family it names.
QFont desktopMonospaced() {
    static QString checkedFor;
    static QString family;
    const QFont desktop = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (family.isEmpty() || checkedFor != desktop.family()) {
        checkedFor = desktop.family();
        family = fixedPitchFamily(desktop);
    }
    QFont font = desktop;
    font.setFamily(family);
    return font;
}

}  // namespace

QFont monospaced(qreal size, QFont::Weight weight, qreal tracking) {
    QFont font = pinnedFamily().isEmpty() ? desktopMonospaced() : QFont(pinnedFamily());
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    // Points are logical pixels here; a point size would go through the
    // screen's dots per inch and come out another size on every desktop.
    font.setPixelSize(qMax(1, qRound(size)));
    font.setWeight(weight);
    if (tracking != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    font.setKerning(false);
    return font;
}

void pinMonospacedFamily(const QString& family) { pinnedFamily() = family; }

qreal pixelRatioOf(const QPainter& painter) {
    // While painting is redirected, the engine's device is the real target and its ratio may
    // differ from that of `painter.device()`, so it is asked first.
    const QPaintEngine* engine = painter.paintEngine();
    if (engine != nullptr && engine->paintDevice() != nullptr) return engine->paintDevice()->devicePixelRatioF();
    return painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
}

bool reduceMotion() { return qEnvironmentVariableIntValue("TOVIK_REDUCE_MOTION") == 1; }

}  // namespace tovik::views
