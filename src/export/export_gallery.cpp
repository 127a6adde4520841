/*
 * Draws six promotional pictures and writes them as PNG files. pictures() first renders the
 * receipts, the dashboard and the statement block to images, then returns a list of paint
 * functions that place those images among text, stamps and colour fields. exportGallery puts each
 * function into a Canvas, renders it, encodes it and writes it before going on to the next. The
 * functions run after pictures() has returned, so they hold copies of what they draw. Coordinates
 * are in points; kImagePixelsPerPoint is applied only at rendering.
 */
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <functional>

#include "demo/demo_data.h"
#include "drawing/continuous_corners.h"
#include "drawing/stamp.h"
#include "drawing/theme.h"
#include "output/text_output.h"
#include "export/export_images.h"
#include "views/dashboard_view.h"
#include "views/look.h"
#include "views/units.h"

// The marketing gallery: five wide pictures and a square thumbnail, made of
// the app's own views on the demo day and statement.
namespace tovik::exporting {

namespace {

using drawing::Stamp;
using drawing::Theme;

constexpr qreal kSide = 72;  // room to the left and right edges

// A widget that is only a painting, for the renderer.
class Canvas : public QWidget {
public:
    // The function is called for each paint event, which may come more than once, so it must draw
    // the same picture every time and not use up what it captured.
    Canvas(QSize size, std::function<void(QPainter&)> paint) : paint_(std::move(paint)) { setFixedSize(size); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The paint functions rely on these hints: receipts and dashboard blocks are drawn at
        // scales such as 1.16, and would look jagged without smooth image scaling.
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                               QPainter::SmoothPixmapTransform);
        paint_(painter);
    }

private:
    std::function<void(QPainter&)> paint_;
};

Stamp stampOf(const Theme::Palette& palette, Stamp::Mood mood, double fill, bool glyph) {
    Stamp stamp;
    stamp.mood = mood;
    stamp.fill = fill;
    stamp.ink = palette.accent;
    stamp.paper = palette.surface;
    stamp.glyph = glyph;
    // Only the upright glyph is left unworn. The seed stays at its default, so the specks fall in
    // the same places on each worn stamp, whatever its mood.
    stamp.distress = glyph ? 0 : 1;
    return stamp;
}

// Lines of `text` from `top`, `width` wide, in `font` and `color`; returns
// the y under the last line. Centred on `left + width / 2` when asked.
qreal drawLines(QPainter& painter, const QString& text, const QFont& font, const QColor& color, qreal left,
                qreal top, qreal width, bool centred = false, int maxLines = 4) {
    // Measured with the same font that wraps and draws the text; with another font the centring
    // and the line positions would no longer fit the words.
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(color);
    qreal y = top;
    for (const QString& line : views::wrapLines(text, font, width, maxLines)) {
        const qreal x = centred ? left + (width - metrics.horizontalAdvance(line)) / 2 : left;
        // drawText places the baseline, so the ascent is added to turn the line's top into it.
        painter.drawText(QPointF(x, y + metrics.ascent()), line);
        y += metrics.lineSpacing();
    }
    // A full line spacing has been added after the last line too, so the next block can start
    // here. With no lines the result is simply `top`.
    return y;
}

// The small brand mark: the glyph and "TOVIK".
void drawBrand(QPainter& painter, const Theme::Palette& palette, QPointF at) {
    // The height limits the fit: 22 / 132 is a sixth, so the glyph is 20 points wide and stands
    // one point in from each side of its square.
    stampOf(palette, Stamp::Mood::awake, 1, true).paint(painter, QRectF(at, QSizeF(22, 22)));
    const QFont font = views::monospaced(13, QFont::Bold, 3);
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(palette.ink);
    // Centres the text's height on the glyph's middle, 11 points down. With an ascent of 12 and a
    // descent of 4 the baseline lies at 11 + 4 = 15, and the text spans 3 to 19.
    painter.drawText(QPointF(at.x() + 32, at.y() + 11 + (metrics.ascent() - metrics.descent()) / 2),
                     QStringLiteral("TOVIK"));
}

// Brand, headline, a line of explanation and a small print line at the
// bottom: the text half of most pictures.
void drawCaption(QPainter& painter, const Theme::Palette& palette, QRectF box, const QString& headline,
                 const QString& body, const QString& smallPrint) {
    drawBrand(painter, palette, box.topLeft());
    // Skips the brand's 22 points and a gap of 40.
    qreal y = box.top() + 22 + 40;
    // The y returned here places the body, so a headline that wraps to more lines pushes the
    // explanation down instead of running into it.
    y = drawLines(painter, headline, views::proportional(46, QFont::DemiBold), palette.ink, box.left(), y,
                  box.width());
    drawLines(painter, body, views::proportional(21), palette.mid, box.left(), y + 20, box.width(), false, 6);
    const QFont small = views::monospaced(13);
    painter.setFont(small);
    painter.setPen(palette.mid);
    // Anchored to the bottom of the box, not to the body above, so the small print stands at the
    // same height in pictures with equal boxes. Taking off the descent keeps letters such as g
    // inside the box.
    painter.drawText(QPointF(box.left(), box.bottom() - QFontMetricsF(small).descent()), smallPrint);
}

// An image drawn at `scale` of its size in points, its top centre at `at`.
QRectF drawScaled(QPainter& painter, const QImage& image, QPointF topCentre, qreal scale) {
    // The device-independent size already has the image's pixel ratio divided out, so a scale of 1
    // means its size in points, not in pixels.
    const QSizeF size = image.deviceIndependentSize() * scale;
    const QRectF target(topCentre.x() - size.width() / 2, topCentre.y(), size.width(), size.height());
    painter.drawImage(target, image);
    return target;
}

// A view in a window-like frame: rounded, hairline edge, soft shadow.
void drawFramed(QPainter& painter, const QImage& image, QRectF target, const QColor& edge) {
    const qreal radius = 14;
    const QPainterPath frame = drawing::continuousRoundedRect(target, radius);
    // Eight faint layers add up to the soft shadow: near the frame all of them overlap, about 15
    // percent black, and outwards they end one by one. Each is moved down 6 points, so the largest
    // reaches 2 points above the frame, 8 to the sides and 14 below. The radius grows with the
    // layer so the corners stay evenly spaced.
    for (int i = 8; i >= 1; --i) {
        QColor shade(0, 0, 0, 5);
        painter.fillPath(drawing::continuousRoundedRect(target.adjusted(-i, -i + 6, i, i + 6), radius + i), shade);
    }
    painter.save();
    painter.setClipPath(frame);
    painter.drawImage(target, image);
    // Drops the clip before the edge is stroked. The pen is centred on the frame's path, so under
    // the clip the outer half of the hairline would be cut off.
    painter.restore();
    painter.setPen(QPen(edge, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(frame);
}

// `file` points at a string literal, which outlives the list. `size` is in points and is also the
// size that the export reports.
struct Picture {
    const char* file;
    QSize size;
    std::function<void(QPainter&)> paint;
};

// The images are rendered here once, and the functions in the list capture them by value. Copying
// a QImage shares its pixels, so a receipt used in two pictures is not duplicated. The palette
// references are captured as copies of the palettes themselves.
std::vector<Picture> pictures() {
    const Theme::Palette& light = Theme::light;
    const Theme::Palette& dark = Theme::dark;
    const Day day = demo::demoDay();
    const Statement statement = demo::demoStatement();
    const QImage lightReceipt = renderReceipt(day, drawing::ColorScheme::light);
    const QImage darkReceipt = renderReceipt(day, drawing::ColorScheme::dark);
    const QImage lightDashboard = renderDashboard(day, statement, drawing::ColorScheme::light);
    // The name must match the block's object name in the dashboard, or the result is a null image.
    // The 26 points of padding are part of the image, so they are scaled with it later.
    const QImage weekBlock =
        renderDashboardBlock(day, statement, drawing::ColorScheme::dark, QStringLiteral("statementBlock"), 26);
    const QString weekText = QString::fromStdString(output::statementText(statement, false));
    const QSize wide(kGalleryWidth, kGalleryHeight);
    const qreal h = kGalleryHeight;

    std::vector<Picture> list;
    list.push_back({"thumb.png", QSize(kThumbSide, kThumbSide), [light](QPainter& p) {
                        p.fillRect(QRectF(0, 0, kThumbSide, kThumbSide), light.surface);
                        // This rectangle has the design's own size, so the stamp is drawn at scale
                        // 1 and, being wider than kMinWornWidth, with its wear.
                        stampOf(light, Stamp::Mood::awake, 1, false).paint(p, QRectF(60, 26, 120, 132));
                        const QFont font = views::monospaced(20, QFont::Black, 4);
                        drawLines(p, QStringLiteral("TOVIK"), font, light.ink, 0, 176, kThumbSide, true, 1);
                    }});

    list.push_back({"gallery-1.png", wide, [=](QPainter& p) {
                        p.fillRect(QRectF(QPointF(), QSizeF(wide)), light.surface);
                        QColor band = light.ink;
                        band.setAlphaF(0.04);
                        p.fillRect(QRectF(700, 0, kGalleryWidth - 700, h), band);
                        drawCaption(p, light, QRectF(kSide, 84, 540, h - 2 * 84),
                                    QStringLiteral("Your day, printed."),
                                    QStringLiteral("Tovik reads your Claude Code transcripts and prints a till "
                                                   "receipt of what you actually did: per project, one line per "
                                                   "piece of work, with the hours at the bottom."),
                                    QStringLiteral("reads ~/.claude \u00B7 writes nothing there \u00B7 sends nothing"));
                        // 985 is the middle between 700, where the tinted band begins, and 1270.
                        drawScaled(p, lightReceipt, QPointF(985, 40), 1.16);
                    }});

    list.push_back({"gallery-2.png", wide, [=](QPainter& p) {
                        const qreal band = 150;
                        p.fillRect(QRectF(0, 0, kGalleryWidth, band), light.surface);
                        p.fillRect(QRectF(0, band, kGalleryWidth / 2.0, h - band), light.surface);
                        // The dark half begins at the very top, so it has to be filled after the
                        // full-width light strip, which would otherwise cover its upper part.
                        p.fillRect(QRectF(kGalleryWidth / 2.0, 0, kGalleryWidth / 2.0, h), dark.surface);
                        p.fillRect(QRectF(0, 0, kGalleryWidth / 2.0, band), light.surface);
                        const QFont head = views::proportional(40, QFont::DemiBold);
                        drawLines(p, QStringLiteral("Light"), head, light.ink, 0, 48, kGalleryWidth / 2.0, true, 1);
                        drawLines(p, QStringLiteral("or dark."), head, dark.ink, kGalleryWidth / 2.0, 48,
                                  kGalleryWidth / 2.0, true, 1);
                        const QFont note = views::monospaced(13);
                        drawLines(p, QStringLiteral("follows your desktop"), note, light.mid, 0, 104,
                                  kGalleryWidth / 2.0, true, 1);
                        drawLines(p, QStringLiteral("two palettes, picked by hand"), note, dark.mid,
                                  kGalleryWidth / 2.0, 104, kGalleryWidth / 2.0, true, 1);
                        // The two receipts are centred on the quarter points, which are the
                        // middles of the halves. What reaches past the lower edge of the canvas is
                        // clipped.
                        drawScaled(p, lightReceipt, QPointF(kGalleryWidth / 4.0, band - 8), 1.0);
                        drawScaled(p, darkReceipt, QPointF(kGalleryWidth * 3 / 4.0, band - 8), 1.0);
                    }});

    list.push_back({"gallery-3.png", wide, [=](QPainter& p) {
                        p.fillRect(QRectF(QPointF(), QSizeF(wide)), light.surface);
                        drawCaption(p, light, QRectF(kSide, 84, 520, h - 2 * 84),
                                    QStringLiteral("The day at a glance."),
                                    QStringLiteral("Five figures, the hours you worked and a bar for every "
                                                   "project. Below them, the last seven days."),
                                    QStringLiteral("Dashboard\u2026 in the tray menu"));
                        const QSizeF size = lightDashboard.deviceIndependentSize() * 1.16;
                        // Puts the frame's right edge at 1270 - 72 = 1198 and centres it
                        // vertically, so a dashboard of another size grows to the left and evenly
                        // up and down.
                        drawFramed(p, lightDashboard, QRectF(QPointF(1270 - kSide - size.width(), (h - size.height()) / 2), size),
                                   light.rule);
                    }});

    list.push_back({"gallery-4.png", wide, [=](QPainter& p) {
                        p.fillRect(QRectF(QPointF(), QSizeF(wide)), light.surface);
                        const QFont head = views::proportional(40, QFont::DemiBold);
                        drawLines(p, QStringLiteral("It has moods."), head, light.ink, 0, 56, kGalleryWidth, true, 1);
                        drawLines(p, QStringLiteral("Wide awake after a full day, dozing on a quiet one, pleased "
                                                    "when you copy."),
                                  views::proportional(20), light.mid, 0, 120, kGalleryWidth, true, 2);
                        struct Mood {
                            const char* label;
                            double fill;
                            Stamp::Mood mood;
                        };
                        // The fill sets the printed lines by rounding three times its value: 1.0
                        // gives 3, 0.8 gives 2.4 and so 2, and 0.15 gives 0.45, which rounds to 0
                        // and is raised to the minimum of 1.
                        const Mood moods[] = {{"a full day", 1.0, Stamp::Mood::awake},
                                              {"a quiet day", 0.15, Stamp::Mood::dozing},
                                              {"just copied", 0.8, Stamp::Mood::pleased}};
                        // Has the proportions of the 120 by 132 design (230 / 120 = 253 / 132), so
                        // the fitted design fills the frame and leaves no margin.
                        const QSizeF frame(230, 253);
                        const qreal gap = 90;
                        // Centres three frames and two gaps as one group: 3 * 230 + 2 * 90 = 870,
                        // which leaves 200 on each side of a canvas 1270 wide.
                        qreal x = (kGalleryWidth - 3 * frame.width() - 2 * gap) / 2;
                        for (const Mood& m : moods) {
                            stampOf(light, m.mood, m.fill, false).paint(p, QRectF(QPointF(x, 236), frame));
                            drawLines(p, QString::fromLatin1(m.label), views::monospaced(16), light.mid, x, 528,
                                      frame.width(), true, 1);
                            x += frame.width() + gap;
                        }
                        drawLines(p, QStringLiteral("the same stamp is the tray icon"), views::monospaced(13),
                                  light.faint, 0, h - 120, kGalleryWidth, true, 1);
                    }});

    list.push_back({"gallery-5.png", wide, [=](QPainter& p) {
                        p.fillRect(QRectF(QPointF(), QSizeF(wide)), light.surface);
                        drawCaption(p, light, QRectF(kSide, 84, 520, h - 2 * 84),
                                    QStringLiteral("A week, itemised."),
                                    QStringLiteral("Seven days merged per project, busiest first. One click "
                                                   "copies it as plain text for the stand-up, the invoice or "
                                                   "your own notes."),
                                    QStringLiteral("tovik --from=\u2026 --to=\u2026 prints it too"));
                        // The dashboard's statement, and what "Copy" puts on
                        // the clipboard, pasted over its corner.
                        const qreal right = kGalleryWidth - kSide;
                        const QSizeF size = weekBlock.deviceIndependentSize() * 1.22;
                        const QRectF card(QPointF(right - size.width(), 96), size);
                        drawFramed(p, weekBlock, card, dark.rule);
                        const QFont mono = views::monospaced(12);
                        const QFontMetricsF metrics(mono);
                        // Trimming removes a closing line break, which would otherwise become an
                        // empty last line and make the sheet taller.
                        const QStringList lines = weekText.trimmed().split(QLatin1Char('\n'));
                        // What is left below the card after a gap of 36 above the sheet and a
                        // margin of 56 beneath it. The sheet takes the height of its text plus 20
                        // points at top and bottom, but no more than this.
                        const qreal room = h - card.bottom() - 36 - 56;
                        const QRectF paste(card.left() - 60, card.bottom() + 36, card.width() - 10,
                                           std::min(room, lines.size() * metrics.lineSpacing() + 40));
                        // The same layered shadow as in drawFramed, but smaller: it reaches 6
                        // points to the sides, 10 below and 2 above.
                        for (int i = 6; i >= 1; --i)
                            p.fillPath(drawing::continuousRoundedRect(paste.adjusted(-i, -i + 4, i, i + 4), 10 + i),
                                       QColor(0, 0, 0, 6));
                        p.fillPath(drawing::continuousRoundedRect(paste, 10), light.paper);
                        p.setFont(mono);
                        qreal y = paste.top() + 20;
                        for (const QString& line : lines) {
                            // Stops before a line that would not fit whole, so a sheet cut to the
                            // room ends on a complete line. When the sheet has its full height,
                            // the 20 points left under the text satisfy this limit of 14 and the
                            // last line is still drawn.
                            if (y + metrics.height() > paste.bottom() - 14) break;
                            // Indented lines get the secondary colour, which sets them apart from
                            // the lines that start at the margin.
                            p.setPen(line.startsWith(QLatin1Char(' ')) ? light.mid : light.ink);
                            // Long lines are shortened with an ellipsis instead of wrapped, so one
                            // line of text takes one line of the sheet, as its height assumes. The
                            // 48 is the 24 points of inset on both sides.
                            p.drawText(QPointF(paste.left() + 24, y + metrics.ascent()),
                                       metrics.elidedText(line, Qt::ElideRight, paste.width() - 48));
                            y += metrics.lineSpacing();
                        }
                    }});
    return list;
}

}  // namespace

// Stops at the first failure with a message and returns 1; pictures written before it stay on
// disk. Returns 0 when all are written.
int exportGallery(const std::string& outDir, std::ostream& out, std::ostream& err) {
    for (const Picture& picture : pictures()) {
        Canvas canvas(picture.size, picture.paint);
        const QImage image = renderView(canvas, QSizeF(picture.size), kImagePixelsPerPoint);
        if (image.isNull()) {
            err << "FAILED to snapshot " << picture.file << "\n";
            err.flush();
            return 1;
        }
        const std::optional<QByteArray> png = encodePng(image);
        if (!png) {
            err << "FAILED to encode " << picture.file << "\n";
            err.flush();
            return 1;
        }
        const std::string path = outDir + "/" + picture.file;
        // The folder is made only once there is an encoded picture to put in it. If that fails the
        // write is skipped, and both failures share the message below.
        std::optional<std::string> failure = makeFolder(outDir);
        if (!failure) failure = writeFile(path, *png);
        if (failure) {
            err << "FAILED to write " << path << ": " << *failure << "\n";
            err.flush();
            return 1;
        }
        // The dimensions are in points, so the file has more pixels when kImagePixelsPerPoint is
        // above 1. The size is rounded down to whole units of 1024 bytes: 2047 bytes are shown as
        // 1 KB.
        out << "wrote " << path << "  " << picture.size.width() << "x" << picture.size.height() << "  "
            << png->size() / 1024 << " KB\n";
        out.flush();
    }
    return 0;
}

}  // namespace tovik::exporting
