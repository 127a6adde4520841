#include "app/status_icon.h"

#include <QPainter>
#include <QPixmap>

#include "drawing/stamp.h"

namespace tovik::app {

QImage statusIconImage(const QColor& ink, int pixels) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixels / kStatusIconPoints, pixels / kStatusIconPoints);
    drawing::Stamp stamp;
    stamp.mood = drawing::Stamp::Mood::awake;
    stamp.fill = 1;
    stamp.ink = ink;
    stamp.paper = Qt::white;
    stamp.glyph = true;
    stamp.distress = 0;
    stamp.seed = drawing::Stamp::kSeed;
    stamp.box = QSizeF(120, 132);
    const double inner = kStatusIconPoints - 2 * kStatusIconPadding;
    stamp.paint(painter, QRectF(kStatusIconPadding, kStatusIconPadding, inner, inner));
    return image;
}

QIcon statusIcon(const QColor& ink) {
    QIcon icon;
    for (int pixels : {16, 18, 22, 24, 32, 36, 48, 64})
        icon.addPixmap(QPixmap::fromImage(statusIconImage(ink, pixels)));
    return icon;
}

}  // namespace tovik::app
