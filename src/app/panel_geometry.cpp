/*
 * Works out the receipt panel's size and place from plain rectangles, without touching a window.
 * Both fittedFrame and placedOrigin choose a screen, compute a rectangle and pass it through
 * clampedOrigin last, so that a panel that fits the screen lies wholly inside it. originText and
 * parseOrigin turn an origin into its stored text and back. Since y grows upwards here, QRectF's
 * own top() and bottom() name the opposite edges.
 */
#include "app/panel_geometry.h"

#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace tovik::app {

QPointF clampedOrigin(const QRectF& rect, const QRectF& visible) {
    // x() is the left edge and y() the bottom edge; x() + width() the right
    // and y() + height() the top.
    const double x = std::max(std::min(rect.x(), visible.x() + visible.width() - rect.width()), visible.x());
    // The max comes last so that it wins for an oversized rectangle: 1200 high in a frame from 0
    // to 1000, the min gives at most -200 and the max brings that back to 0.
    const double y = std::max(std::min(rect.y(), visible.y() + visible.height() - rect.height()), visible.y());
    return {x, y};
}

// Frames that merely share an edge with `rect` do not count. The pointer leads into `screens` and
// must not outlive it.
const QRectF* firstScreenMeeting(const QRectF& rect, const ScreenLayout& screens) {
    for (const QRectF& frame : screens.visibleFrames)
        if (frame.intersects(rect)) return &frame;
    return nullptr;
}

std::optional<QRectF> fittedFrame(const QRectF& current, QSizeF fitting, const ScreenLayout& screens) {
    const double width = fitting.width();
    double height = fitting.height();
    // Written as negations so that NaN is refused too.
    if (!(width > 0) || !(height > 0)) return std::nullopt;

    const QRectF* main = screens.mainFrame();
    // Capped before the comparison below, so that content taller than the screen settles: with a
    // main frame 1000 high, 1500 becomes 960 and the next call finds nothing to change.
    height = std::min(height, main ? main->height() - kScreenHeightMargin : kHeightWithoutScreen);
    if (std::abs(current.height() - height) <= kFitTolerance &&
        std::abs(current.width() - width) <= kFitTolerance)
        return std::nullopt;

    // Same left edge and same top edge.
    QRectF next(current.x(), current.y() + current.height() - height, width, height);
    const QRectF* screen = firstScreenMeeting(next, screens);
    if (screen == nullptr) screen = main;
    // QRectF's top-left is its (x, y) corner, here the bottom-left one, so this moves the panel
    // without resizing it.
    if (screen != nullptr) next.moveTopLeft(clampedOrigin(next, *screen));
    return next;
}

const QRectF* nearestScreen(QPointF point, const ScreenLayout& screens) {
    const QRectF* nearest = nullptr;
    double best = 0;
    for (const QRectF& frame : screens.visibleFrames) {
        const double dx = std::max({frame.x() - point.x(), 0.0, point.x() - (frame.x() + frame.width())});
        const double dy = std::max({frame.y() - point.y(), 0.0, point.y() - (frame.y() + frame.height())});
        // Zero inside the frame; the square is enough for comparing.
        const double distance = dx * dx + dy * dy;
        if (nearest == nullptr || distance < best) {
            nearest = &frame;
            best = distance;
        }
    }
    return nearest;
}

std::optional<QPointF> placedOrigin(QSizeF size, std::optional<QPointF> stored,
                                    const ScreenLayout& screens, std::optional<QRectF> trayIcon) {
    const QRectF* main = screens.mainFrame();
    if (main == nullptr) return std::nullopt;
    if (stored) {
        const QRectF rect(*stored, size);
        if (const QRectF* screen = firstScreenMeeting(rect, screens))
            return clampedOrigin(rect, *screen);
    }
    const QRectF* screen = main;
    bool left = false;
    bool bottom = false;
    if (trayIcon && trayIcon->isValid()) {
        const QPointF centre = trayIcon->center();
        // Cannot be null: a main screen implies at least one frame.
        screen = nearestScreen(centre, screens);
        const QPointF middle = screen->center();
        left = centre.x() < middle.x();
        bottom = centre.y() < middle.y();
    }
    const double x = left ? screen->x() + kDefaultRightInset
                          : screen->x() + screen->width() - size.width() - kDefaultRightInset;
    const double y = bottom ? screen->y() + kDefaultTopInset
                            : screen->y() + screen->height() - size.height() - kDefaultTopInset;
    return clampedOrigin(QRectF(x, y, size.width(), size.height()), *screen);
}

namespace {

QString coordinateText(double value) {
    // The shortest text that reads back as the same number; never "-0".
    if (value == 0) value = 0;
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

}  // namespace

QString originText(QPointF origin) {
    return QStringLiteral("{%1, %2}").arg(coordinateText(origin.x()), coordinateText(origin.y()));
}

std::optional<QPointF> parseOrigin(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        R"(^ *\{ *([-+]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?) *,)"
        R"( *([-+]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?) *\} *$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) return std::nullopt;
    bool xOk = false;
    bool yOk = false;
    const double x = match.captured(1).toDouble(&xOk);
    const double y = match.captured(2).toDouble(&yOk);
    // "1e999" matches the pattern but overflows a double, so it is refused here.
    if (!xOk || !yOk || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    return QPointF(x, y);
}

// With a primary height of 1080, y 100 and height 300 give 680, and 680 gives 100 again.
QRectF flipped(const QRectF& rect, double primaryHeight) {
    return {rect.x(), primaryHeight - rect.y() - rect.height(), rect.width(), rect.height()};
}

}  // namespace tovik::app
