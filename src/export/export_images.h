#pragma once

#include <QImage>
#include <QSizeF>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "drawing/theme.h"
#include "records/records.h"

class QPainter;
class QWidget;

// The hidden image commands: Tovik's own drawings rendered off screen and
// written as PNG files. Sizes are in points. The pixel density is fixed, not
// taken from a display (there may be none): one pixel per point for the icon
// set, whose @2x names already carry the density, and two pixels per point
// for every other image, so they stay sharp on high-density screens.
namespace tovik::exporting {

inline constexpr qreal kIconPixelsPerPoint = 1;
inline constexpr qreal kImagePixelsPerPoint = 2;

// The "system font, monospaced design": the desktop's fixed-pitch font
// (fontconfig's "monospace" where there is no desktop), at `size` points.
QFont monospacedFont(qreal size);

// Renders a widget sized to `points` (its fitting size when empty) into an
// image of that many points at `pixelsPerPoint`.
QImage renderView(QWidget& view, QSizeF points, qreal pixelsPerPoint);

// Lays a view that is never shown out at `points` (its fitting size when
// empty), children and scroll areas included, as showing it would.
void settle(QWidget& view, QSizeF points);

// PNG bytes of an image, or nothing when encoding fails.
std::optional<QByteArray> encodePng(const QImage& image);

// Creates a folder with its missing parents. On failure, the platform's
// description of the error.
std::optional<std::string> makeFolder(const std::string& path);

// Writes `bytes` to a new file beside `path` and renames it to `path`,
// replacing whatever was there (a symbolic link is replaced, not followed).
// On failure, the platform's description of the error, and nothing is left
// behind.
std::optional<std::string> writeFile(const std::string& path, const QByteArray& bytes);

// Renders the light and then the dark image and writes each to
// outDir/<prefix><light|dark>.png with its "wrote" line. An image that
// cannot be drawn or encoded is skipped without a word; a folder or file
// that cannot be written ends the pair with its message on `err` and 1.
int exportSchemePair(const std::string& outDir, const std::string& prefix,
                     const std::function<QImage(drawing::ColorScheme)>& render, std::ostream& out,
                     std::ostream& err);

// "wrote <path>  (<w>×<h>pt)": the size in points, truncated.
std::string wroteLine(const std::string& path, QSizeF points);

// The text as a terminal should get it, as the text commands write theirs:
// each control character that could steer the terminal in caret notation
// (ESC as ^[, DEL as ^?, the C1 controls as M-^@ to M-^_), line feeds and
// tabs kept. A folder name given with --out= could otherwise drive the
// terminal through the "wrote" lines.
std::string visibleControls(std::string_view text);

// A stream for the image commands' lines: each flushed piece goes on to
// `to`, through visibleControls when `terminal` is true.
class TerminalLines : public std::ostream {
public:
    TerminalLines(std::ostream& to, bool terminal);
    ~TerminalLines() override;

private:
    class Buffer;
    std::unique_ptr<Buffer> buffer_;
};

// One image of the application icon: `px` points square, the glyph below 40
// points and the tilted, worn stamp from 40 up, on a transparent background.
QImage renderIcon(int px);

// The application icon into `rect` (points) of `painter`: the stamp on its
// own little receipt of paper, with nothing around it. `worn` asks for the
// stamp's wear, a pixel layer, from 40 points up; a vector drawing (SVG)
// leaves it out so it stays vectors.
void paintAppIcon(QPainter& painter, const QRectF& rect, bool worn);

// The character sheet for a scheme: the three moods and the two glyphs.
std::unique_ptr<QWidget> characterSheet(drawing::ColorScheme scheme);

// --icon: the twelve images of DIR/Tovik.iconset. An image that cannot be
// drawn or written is named on `err` and the others are still written; then
// the result is 1 and the closing lines are not printed.
int exportIconSet(const std::string& outDir, std::ostream& out, std::ostream& err);

// --char: the light and then the dark character sheet. 1 when a folder or
// file cannot be written, after the message on `err`.
int exportCharacterSheets(const std::string& outDir, std::ostream& out, std::ostream& err);

// The receipt of `day` as still image: the panel's view, fully printed, in
// `scheme`, with `margin` points of room for its shadows.
inline constexpr qreal kReceiptShotMargin = 28;
QImage renderReceipt(const Day& day, drawing::ColorScheme scheme, qreal margin = kReceiptShotMargin);

// --shot: the receipt of `day` in the light and then the dark scheme, with a
// 28-point margin for its shadows. 1 when a folder or file cannot be
// written, after the message on `err`.
int exportReceiptShots(const Day& day, const std::string& outDir, std::ostream& out, std::ostream& err);

// The dashboard of `day` and `statement` as still image in `scheme`, at its
// fixed size. `scrolledTo` scrolls the page first (-1: to its end).
QImage renderDashboard(const Day& day, const std::optional<Statement>& statement, drawing::ColorScheme scheme,
                       int scrolledTo = 0);

// One block of that dashboard ("statementBlock", "dayBlock") on the page's
// surface with `padding` points around it.
QImage renderDashboardBlock(const Day& day, const std::optional<Statement>& statement, drawing::ColorScheme scheme,
                            const QString& block, qreal padding);

// --shot --dash, after the receipt pair: the dashboard in the light and then
// the dark scheme. 1 when a folder or file cannot be written, after the
// message on `err`.
int exportDashboardShots(const Day& day, const std::optional<Statement>& statement, const std::string& outDir,
                         std::ostream& out, std::ostream& err);

// The share image: 1200 × 630 points, light only.
inline constexpr int kShareWidth = 1200;
inline constexpr int kShareHeight = 630;

// The word for the platform the program was built for ("Linux", "Mac").
std::string platformName();

// How big Tovik is, for the share image: the size of dist/Tovik.zip under
// `folder` in whole kilobytes ("412 KB"); without it, that of the newest
// package in dist/ (a .deb, .rpm, .zip, .tar.gz, .AppImage or .dmg); else
// "tiny".
std::string shareSizeText(const std::string& folder);

// "A 412 KB Linux app · no Hammerspoon · no network".
std::string shareFooter(const std::string& sizeText);

// The share image of `day` with `sizeText` in its footer line.
QImage renderShare(const Day& day, const std::string& sizeText);

// --share: share.png, with the size read under `sizeFolder` (the current
// directory). 1 when the folder or file cannot be written, after the
// message on `err`.
int exportShare(const Day& day, const std::string& outDir, const std::string& sizeFolder, std::ostream& out,
                std::ostream& err);

// --ph: the marketing gallery on the demo data, "thumb.png" (240 × 240
// points) and "gallery-1.png" to "gallery-5.png" (1270 × 760 points). 1 when
// an image cannot be drawn, encoded or written, after the message on `err`.
inline constexpr int kThumbSide = 240;
inline constexpr int kGalleryWidth = 1270;
inline constexpr int kGalleryHeight = 760;
int exportGallery(const std::string& outDir, std::ostream& out, std::ostream& err);

}  // namespace tovik::exporting
