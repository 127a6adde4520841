#include <QPainter>

#include "export/export_images.h"
#include "drawing/continuous_corners.h"
#include "drawing/stamp.h"
#include "drawing/theme.h"

namespace tovik::exporting {

void paintAppIcon(QPainter& painter, const QRectF& rect, bool worn) {
    const drawing::Theme::Palette& palette = drawing::Theme::light;
    // Small icons get the upright glyph: at that size the tilt and the wear
    // only blur it.
    const bool small = rect.width() < 40;
    drawing::Stamp stamp;
    stamp.mood = drawing::Stamp::Mood::awake;
    stamp.fill = 1;
    stamp.ink = palette.accent;
    stamp.paper = palette.surface;
    stamp.glyph = small;
    stamp.distress = small || !worn ? 0 : 1;

    const qreal inset = rect.width() * 0.08;
    const QRectF area = rect.adjusted(inset, inset, -inset, -inset);
    // The paper under the stamp is the receipt's own outline, so the icon
    // has its shape on any background and is transparent around it.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(area.topLeft());
    painter.setTransform(stamp.designTransform(area.size()), true);
    painter.fillPath(drawing::continuousRoundedRect(QRectF(15, 13, 90, 106), 4), palette.surface);
    painter.restore();
    stamp.paint(painter, area);
}

QImage renderIcon(int px) {
    QImage image(QSize(px, px) * kIconPixelsPerPoint, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    image.setDevicePixelRatio(kIconPixelsPerPoint);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintAppIcon(painter, QRectF(0, 0, px, px), true);
    return image;
}

int exportIconSet(const std::string& outDir, std::ostream& out, std::ostream& err) {
    const std::string folder = outDir + "/Tovik.iconset";
    // The icon set is a build aid: a failure does not stop it, the rest of
    // the set is still written. But a set with an image missing is not
    // reported as written: each missing image is named, and the status is 1.
    (void)makeFolder(folder);  // when it fails, so does every image, and says why
    bool complete = true;
    for (int base : {16, 32, 64, 128, 256, 512}) {
        for (int scale : {1, 2}) {
            const std::string size = std::to_string(base) + "x" + std::to_string(base);
            const std::string path = folder + "/icon_" + size + (scale == 2 ? "@2x" : "") + ".png";
            const std::optional<QByteArray> png = encodePng(renderIcon(base * scale));
            std::optional<std::string> failure;
            if (!png)
                failure = "the image could not be drawn";
            else
                failure = writeFile(path, *png);
            if (failure) {
                err << "FAILED to write " << path << ": " << *failure << "\n";
                complete = false;
            }
        }
    }
    err.flush();
    if (!complete) return 1;
    out << "wrote " << folder << "\n";
    out << "  iconutil -c icns " << folder << " -o Resources/Tovik.icns\n";
    out.flush();
    return 0;
}

}  // namespace tovik::exporting
