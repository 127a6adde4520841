#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>
#include <vector>

// Where the receipt panel goes and how big it is, as pure functions.
//
// The rules are written in desktop coordinates with the origin at the
// bottom-left corner of the primary screen and y growing upwards; a
// rectangle's origin is its bottom-left corner. That is the form the stored
// panel origin has always had, so a stored place means the same on every
// desktop. `flipped` converts to and from Qt's top-left coordinates.
namespace tovik::app {

// The screens as the rules see them: each screen's visible frame (its area
// less panels and docks), in the order the platform lists them, and which of
// them is the main one. An empty list means no screen at all.
struct ScreenLayout {
    std::vector<QRectF> visibleFrames;
    std::optional<size_t> main;

    const QRectF* mainFrame() const {
        return main && *main < visibleFrames.size() ? &visibleFrames[*main] : nullptr;
    }
};

// Largest receipt height when there is no screen to measure.
inline constexpr double kHeightWithoutScreen = 860;
// Room left above and below a receipt as tall as the screen.
inline constexpr double kScreenHeightMargin = 40;
// The default place: this far in from the right edge and down from the top.
inline constexpr double kDefaultRightInset = 24;
inline constexpr double kDefaultTopInset = 12;
// Size changes up to this much are not worth a resize.
inline constexpr double kFitTolerance = 0.5;

// Pulls `rect` into `visible` without changing its size. Right and top are
// limited before left and bottom, so a rectangle bigger than the frame ends
// up on the frame's left or bottom edge.
QPointF clampedOrigin(const QRectF& rect, const QRectF& visible);

// The first frame that `rect` overlaps, in the layout's order.
const QRectF* firstScreenMeeting(const QRectF& rect, const ScreenLayout& screens);

// The panel's new frame for content that wants `fitting`, keeping the top
// edge of `current`; nothing when the content has no size yet or the panel
// is already within half a point of it.
std::optional<QRectF> fittedFrame(const QRectF& current, QSizeF fitting, const ScreenLayout& screens);

// Where a panel of `size` goes: at the stored origin when it meets a screen
// (pulled fully into that screen), else in a corner: 24 points in from the
// side and 12 from the top or bottom. The corner is the one nearest to the
// tray icon, when its place is known, on the screen nearest to it; else the
// top right of the main screen. Nothing when there is no main screen.
std::optional<QPointF> placedOrigin(QSizeF size, std::optional<QPointF> stored,
                                    const ScreenLayout& screens,
                                    std::optional<QRectF> trayIcon = std::nullopt);

// The visible frame nearest to `point` (the first of equals), or nothing
// without screens. A tray icon lies in a bar outside every visible frame.
const QRectF* nearestScreen(QPointF point, const ScreenLayout& screens);

// The stored form of an origin: "{x, y}", e.g. "{1012, 263}".
QString originText(QPointF origin);

// Reads the stored form back. Anything that is not exactly two finite
// numbers in that form reads as nothing, and the panel goes to its default
// place.
std::optional<QPointF> parseOrigin(const QString& text);

// Between bottom-left and top-left coordinates: the same formula both ways,
// mirrored about the primary screen whose full height is given.
QRectF flipped(const QRectF& rect, double primaryHeight);

}  // namespace tovik::app
