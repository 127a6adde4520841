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

int exportIconSet(const std::string& outDir, std::ostream& out, std::ostream&) {
    const std::string folder = outDir + "/Tovik.iconset";
    // The icon set is a build aid: every failure here is ignored and the
    // command always ends with its two lines.
    (void)makeFolder(folder);
    for (int base : {16, 32, 64, 128, 256, 512}) {
        for (int scale : {1, 2}) {
            const std::optional<QByteArray> png = encodePng(renderIcon(base * scale));
            if (!png) continue;
            const std::string size = std::to_string(base) + "x" + std::to_string(base);
            const std::string name = "icon_" + size + (scale == 2 ? "@2x" : "") + ".png";
            (void)writeFile(folder + "/" + name, *png);
        }
    }
    out << "wrote " << folder << "\n";
    out << "  iconutil -c icns " << folder << " -o Resources/Tovik.icns\n";
    out.flush();
    return 0;
}

}  // namespace tovik::exporting
