#include <QPainter>

#include "export/export_images.h"
#include "drawing/stamp.h"
#include "drawing/theme.h"

namespace tovik::exporting {

QImage renderIcon(int px) {
    const drawing::Theme::Palette& palette = drawing::Theme::light;
    QImage image(QSize(px, px) * kIconPixelsPerPoint, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    image.setDevicePixelRatio(kIconPixelsPerPoint);
    image.fill(palette.surface);

    // Small icons get the upright glyph: at that size the tilt and the wear
    // only blur it.
    const bool small = px < 40;
    drawing::Stamp stamp;
    stamp.mood = drawing::Stamp::Mood::awake;
    stamp.fill = 1;
    stamp.ink = palette.accent;
    stamp.paper = palette.surface;
    stamp.glyph = small;
    stamp.distress = small ? 0 : 1;

    QPainter painter(&image);
    const qreal inset = px * 0.08;
    stamp.paint(painter, QRectF(0, 0, px, px).adjusted(inset, inset, -inset, -inset));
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
