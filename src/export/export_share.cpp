/*
 * Builds the share picture and writes it as share.png. exportShare drives the run: shareSizeText
 * finds a size under the dist folder, renderShare puts that text in the footer and hands it with a
 * rendered receipt to a ShareCard, and the resulting image is encoded and written. The card holds
 * just those two inputs and paints itself in one pass, ground first, then the text column, then
 * the receipt column. Missing files or packages never stop the run, since the size text has a
 * fallback.
 */
#include <QFontMetricsF>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "drawing/stamp.h"
#include "drawing/theme.h"
#include "export/export_images.h"
#include "views/dashboard_view.h"
#include "views/look.h"
#include "views/units.h"

namespace tovik::exporting {

namespace {

namespace fs = std::filesystem;

// The receipt column starts at x = 700 and ends at 1200, so a change to either width has to keep
// the sum in step with kShareWidth.
constexpr qreal kLeftWidth = 700;
constexpr qreal kRightWidth = 500;
constexpr qreal kMargin = 56;
constexpr qreal kItemSpacing = 18;
constexpr qreal kBrandStamp = 26;
constexpr qreal kBrandSpacing = 10;
constexpr qreal kReceiptScale = 0.82;
constexpr qreal kReceiptDrop = 26;

// Compares whole name endings because path::extension() would give just ".gz" for a ".tar.gz"
// file. The match is case-sensitive, and a file named exactly ".deb" does not count.
bool isPackage(const fs::path& path) {
    const std::string name = path.filename().string();
    for (const char* suffix : {".deb", ".rpm", ".zip", ".tar.gz", ".tgz", ".tar.xz", ".AppImage", ".dmg"}) {
        const std::string s(suffix);
        if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) return true;
    }
    return false;
}

// Integer division rounds down: 2047 bytes read "1 KB", and anything under 1024 reads "0 KB".
std::string kilobytes(std::uintmax_t bytes) { return std::to_string(bytes / 1024) + " KB"; }

// The picture: the pitch on the left, the day's receipt on the right.
class ShareCard : public QWidget {
public:
    ShareCard(QImage receipt, QString footer) : receipt_(std::move(receipt)), footer_(std::move(footer)) {
        setFixedSize(kShareWidth, kShareHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const drawing::Theme::Palette& palette = drawing::Theme::light;
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                               QPainter::SmoothPixmapTransform);
        painter.fillRect(rect(), palette.surface);
        paintPitch(painter, palette);
        paintReceipt(painter, palette);
    }

private:
    void paintPitch(QPainter& painter, const drawing::Theme::Palette& palette) {
        const qreal left = kMargin;
        // 700 - 2 * 56 leaves 588 for the wrapped lines and the footer.
        const qreal width = kLeftWidth - 2 * kMargin;
        qreal y = kMargin;

        // Brand row: the glyph and the name, centred on each other.
        drawing::Stamp stamp;
        stamp.mood = drawing::Stamp::Mood::awake;
        stamp.fill = 1;
        stamp.ink = palette.accent;
        stamp.paper = palette.surface;
        stamp.glyph = true;
        stamp.distress = 0;
        stamp.paint(painter, QRectF(left, y, kBrandStamp, kBrandStamp));
        const QFont brand = views::monospaced(14, QFont::Bold, 3);
        const QFontMetricsF brandMetrics(brand);
        painter.setFont(brand);
        painter.setPen(palette.ink);
        // drawText wants a baseline, not a centre. With y = 56, ascent 14 and descent 4 the
        // baseline is 56 + 13 + 5 = 74, so the text spans 60 to 78 around the glyph's centre at
        // 69.
        const qreal brandBaseline = y + kBrandStamp / 2 + (brandMetrics.ascent() - brandMetrics.descent()) / 2;
        painter.drawText(QPointF(left + kBrandStamp + kBrandSpacing, brandBaseline), QStringLiteral("TOVIK"));
        y += kBrandStamp + kItemSpacing;

        // The headline, wrapped to its full height.
        const QFont headline = views::proportional(58, QFont::DemiBold);
        const QFontMetricsF headlineMetrics(headline);
        painter.setFont(headline);
        for (const QString& line :
             views::wrapLines(QStringLiteral("You did plenty today."), headline, width, 4)) {
            // y is the top of the line, so the ascent is added to reach its baseline; the text
            // below then follows however many lines came back.
            painter.drawText(QPointF(left, y + headlineMetrics.ascent()), line);
            y += headlineMetrics.lineSpacing();
        }
        y += kItemSpacing;

        const QFont sub = views::proportional(24);
        const QFontMetricsF subMetrics(sub);
        painter.setFont(sub);
        painter.setPen(palette.mid);
        for (const QString& line :
             views::wrapLines(QStringLiteral("By 6pm you cannot remember any of it."), sub, width, 3)) {
            painter.drawText(QPointF(left, y + subMetrics.ascent()), line);
            y += subMetrics.lineSpacing();
        }

        // The footer line sits on the bottom margin.
        const QFont foot = views::monospaced(15);
        const QFontMetricsF footMetrics(foot);
        painter.setFont(foot);
        // Placed from the bottom edge, independent of y, and raised by the descent so that
        // descenders end on the margin. The pen is still the mid tone set for the lines above.
        painter.drawText(QPointF(left, kShareHeight - kMargin - footMetrics.descent()),
                         footMetrics.elidedText(footer_, Qt::ElideRight, width));
    }

    void paintReceipt(QPainter& painter, const drawing::Theme::Palette& palette) {
        const QRectF column(kLeftWidth, 0, kRightWidth, kShareHeight);
        // The clip set next must not outlive this method, hence the save and the matching restore.
        painter.save();
        painter.setClipRect(column);
        QColor ground = palette.ink;
        ground.setAlphaF(0.04);
        painter.fillRect(column, ground);
        // Without a receipt the column keeps its plain tint.
        if (!receipt_.isNull()) {
            // Scales the size in points, not pixels: 600 pixels at a device pixel ratio of 2 are
            // 300 points, drawn 246 wide.
            const QSizeF size = receipt_.deviceIndependentSize() * kReceiptScale;
            // Centred across the column but hung from a fixed top, so a long receipt runs off the
            // bottom, where the clip cuts it.
            const QRectF target(column.center().x() - size.width() / 2, kReceiptDrop, size.width(), size.height());
            painter.drawImage(target, receipt_);
        }
        painter.restore();
    }

    QImage receipt_;
    QString footer_;
};

}  // namespace

std::string shareSizeText(const std::string& folder) {
    std::error_code error;
    const fs::path dist = fs::path(folder) / "dist";
    // The zip wins over any package, however new. The error_code overloads keep a missing file or
    // folder from throwing.
    const std::uintmax_t zip = fs::file_size(dist / "Tovik.zip", error);
    if (!error) return kilobytes(zip);

    // The package the packaging step built last.
    std::optional<std::pair<fs::file_time_type, fs::path>> newest;
    fs::directory_iterator it(dist, error);
    // A missing folder skips the loop, and a failed step ends it while keeping the newest package
    // found so far.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        // Kept apart from the loop's own error, so one unreadable entry is passed over without
        // ending the walk.
        std::error_code entryError;
        if (!it->is_regular_file(entryError) || !isPackage(it->path())) continue;
        const fs::file_time_type when = it->last_write_time(entryError);
        if (entryError) continue;
        // Directory order is unspecified, so equal times are settled by the greater path: of a.deb
        // and b.rpm, b.rpm is taken.
        if (!newest || newest->first < when || (newest->first == when && newest->second < it->path()))
            newest = std::pair{when, it->path()};
    }
    if (newest) {
        // A successful call clears an error left by the walk.
        const std::uintmax_t bytes = fs::file_size(newest->second, error);
        if (!error) return kilobytes(bytes);
    }
    return "tiny";
}

std::string shareFooter(const std::string& sizeText) {
    return "A " + sizeText + " " + platformName() + " app \u00B7 no Hammerspoon \u00B7 no network";
}

// The receipt is rendered in the light scheme to match the light palette the card always paints
// with.
QImage renderShare(const Day& day, const std::string& sizeText) {
    ShareCard card(renderReceipt(day, drawing::ColorScheme::light), QString::fromStdString(shareFooter(sizeText)));
    return renderView(card, QSizeF(kShareWidth, kShareHeight), kImagePixelsPerPoint);
}

int exportShare(const Day& day, const std::string& outDir, const std::string& sizeFolder, std::ostream& out,
                std::ostream& err) {
    const QImage image = renderShare(day, shareSizeText(sizeFolder));
    const std::optional<QByteArray> png = encodePng(image);
    if (!png) return 0;  // nothing to write, and nothing said
    const std::string path = outDir + "/share.png";
    // The file is tried only once the folder exists, so the message carries the first failure.
    std::optional<std::string> failure = makeFolder(outDir);
    if (!failure) failure = writeFile(path, *png);
    if (failure) {
        err << "FAILED to write " << path << ": " << *failure << "\n";
        err.flush();
        return 1;
    }
    out << "wrote " << path << "  (" << kShareWidth << "x" << kShareHeight << ")\n";
    out.flush();
    return 0;
}

}  // namespace tovik::exporting
