// Painting one frame of the receipt, against a floor measured in the same
// run: the same texts, in the same fonts, drawn with plain
// QPainter::drawText into an image of the same size.
//
//   bench_receipt_paint [--date=YYYY-MM-DD] [--rounds=N]
//
// The day is extracted from the transcripts of the environment
// (CLAUDE_CONFIG_DIR or ~/.claude), today when no date is given. Each round
// paints the receipt once and the floor once, in alternating order, at two
// pixels per point; the median of the per-round ratios is printed, for the
// first frame (the shadows are made then) and for later frames.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "export/export_images.h"
#include "extract/day_names.h"
#include "extract/pipeline.h"
#include "model/tovik_model.h"
#include "views/receipt_middle.h"
#include "views/receipt_view.h"
#include "views/units.h"

namespace {

using namespace tovik;

struct Text {
    QString text;
    QFont font;
    QPointF baseline;
};

// Is `widget` on the paper where it can be seen, not scrolled away?
bool onScreen(const QWidget* widget, const QWidget* root) {
    if (widget->isHidden()) return false;
    const QRect inRoot(widget->mapTo(root, QPoint()), widget->size());
    for (const QWidget* up = widget->parentWidget(); up != nullptr && up != root; up = up->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(up) != nullptr) {
            const QRect viewport(up->mapTo(root, QPoint()), up->size());
            if (!viewport.intersects(inRoot)) return false;
        }
    }
    return true;
}

// The texts that one frame of the receipt shows, where it shows them.
std::vector<Text> shownTexts(const views::ReceiptView& view) {
    std::vector<Text> texts;
    for (const views::TextUnit* unit : view.findChildren<views::TextUnit*>()) {
        if (!onScreen(unit, &view)) continue;
        const QPoint at = unit->mapTo(&view, QPoint());
        qreal y = at.y() + unit->ascent();
        for (const QString& line : unit->shownLines()) {
            texts.push_back({line, unit->shownFont(), QPointF(at.x(), y)});
            y += QFontMetricsF(unit->shownFont()).lineSpacing();
        }
    }
    for (const views::LineRow* row : view.findChildren<views::LineRow*>()) {
        if (!onScreen(row, &view)) continue;
        const QPoint at = row->mapTo(&view, QPoint());
        texts.push_back({QStringLiteral("\u2022"), views::LineRow::bulletFont(), QPointF(at.x(), at.y() + 12)});
        qreal y = at.y() + QFontMetricsF(views::LineRow::textFont()).ascent();
        for (const QString& line : row->shownLines()) {
            texts.push_back({line, views::LineRow::textFont(), QPointF(at.x() + 13, y)});
            y += QFontMetricsF(views::LineRow::textFont()).lineSpacing();
        }
        texts.push_back({row->content().start, views::LineRow::timeFont(),
                         QPointF(at.x() + row->width() - 30, at.y() + 10)});
    }
    texts.push_back({QStringLiteral("Copy all"), views::monospaced(11, QFont::DemiBold), QPointF(200, view.height() - 40)});
    return texts;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::string date;
    int rounds = 41;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--date=", 7) == 0) date = argv[i] + 7;
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(3, std::atoi(argv[i] + 9));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (date.empty()) date = extract::todayName();
    const Day day = extract::day(date);

    model::Services services = model::Services::system();
    services.day = nullptr;
    services.putOnClipboard = nullptr;
    model::TovikModel model(day, std::nullopt, services);
    views::ReceiptView::Options options;
    options.animateReveal = false;
    options.margin = exporting::kReceiptShotMargin;
    views::ReceiptView view(&model, options);
    view.setColorScheme(drawing::ColorScheme::light);
    view.resize(view.sizeHint());
    view.ensurePolished();

    const qreal ratio = exporting::kImagePixelsPerPoint;
    const QSize pixels(qRound(view.width() * ratio), qRound(view.height() * ratio));
    const std::vector<Text> texts = shownTexts(view);

    auto paintReceipt = [&](bool fresh) {
        // A fresh view makes its shadows again: the first frame.
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        if (fresh) {
            views::ReceiptView first(&model, options);
            first.setColorScheme(drawing::ColorScheme::light);
            first.resize(first.sizeHint());
            QElapsedTimer clock;
            clock.start();
            first.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
            return clock.nsecsElapsed() / 1e6;
        }
        QElapsedTimer clock;
        clock.start();
        view.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        return clock.nsecsElapsed() / 1e6;
    };
    auto paintFloor = [&] {
        QElapsedTimer clock;
        clock.start();
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.fillRect(QRectF(options.margin, options.margin, views::ReceiptView::kWidth,
                                view.height() - 2 * options.margin),
                         drawing::Theme::light.surface);
        painter.setPen(drawing::Theme::light.ink);
        for (const Text& text : texts) {
            painter.setFont(text.font);
            painter.drawText(text.baseline, text.text);
        }
        painter.end();
        return clock.nsecsElapsed() / 1e6;
    };

    // Warm both paths (fonts, glyph caches, the shadow cache of `view`).
    paintReceipt(false);
    paintFloor();

    std::vector<double> firstRatios, frameRatios, frameMs, floorMs, firstMs;
    for (int round = 0; round < rounds; ++round) {
        double floor = 0, frame = 0, first = 0;
        if (round % 2 == 0) {
            floor = paintFloor();
            frame = paintReceipt(false);
            first = paintReceipt(true);
        } else {
            first = paintReceipt(true);
            frame = paintReceipt(false);
            floor = paintFloor();
        }
        frameRatios.push_back(frame / floor);
        firstRatios.push_back(first / floor);
        frameMs.push_back(frame);
        floorMs.push_back(floor);
        firstMs.push_back(first);
    }
    std::printf("day %s: %zu lines on the receipt, %zu texts in the frame, %dx%d px\n", date.c_str(),
                static_cast<size_t>(day.itemCount()), texts.size(), pixels.width(), pixels.height());
    std::printf("floor (drawText of the same texts)  %.2f ms\n", median(floorMs));
    std::printf("receipt frame                        %.2f ms   ratio %.2f (target <= 3)\n", median(frameMs),
                median(frameRatios));
    std::printf("receipt first frame (new shadows)    %.2f ms   ratio %.2f\n", median(firstMs), median(firstRatios));
    return 0;
}
