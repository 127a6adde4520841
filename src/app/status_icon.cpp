/*
 * Renders the tray glyph on request and locates the icon theme folder that holds its symbolic
 * variant. The icons returned here carry an engine that stores just two colours and no pixmaps;
 * each request is turned into a pixel count and painted anew by the image function. That function
 * draws the stamp in design points scaled to the pixels, and for a visible halo first calls itself
 * for the bare glyph, then lays a ring beneath it. The folder search is independent of the
 * drawing.
 */
#include "app/status_icon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <QIconEngine>
#include <QPainter>
#include <algorithm>
#include <QPixmap>

#include "drawing/stamp.h"

namespace tovik::app {

namespace {

// Draws the glyph at the exact pixel size of each request.
class GlyphEngine : public QIconEngine {
public:
    GlyphEngine(QColor ink, QColor halo) : ink_(ink), halo_(halo) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, ratio));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        // The shorter side decides, in device pixels: 22 by 16 at scale 1.5 gives 24. At least one
        // pixel is kept, so an empty size still yields a valid image to paint on.
        const int pixels = std::max(1, qRound(std::min(size.width(), size.height()) * scale));
        QImage image = statusIconImage(ink_, pixels, halo_);
        if (mode == QIcon::Disabled) {
            QPainter painter(&image);
            // Keeps the glyph's colours and multiplies its opacity by 110/255, about 43 percent;
            // the fill's black never shows.
            painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            painter.fillRect(image.rect(), QColor(0, 0, 0, 110));
        }
        QPixmap pixmap = QPixmap::fromImage(image);
        // Makes 24 pixels at scale 1.5 count as 16 points when drawn.
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {{16, 16}, {18, 18}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}};
    }

    QIconEngine* clone() const override { return new GlyphEngine(ink_, halo_); }
    QString key() const override { return QStringLiteral("tovik-glyph"); }

private:
    QColor ink_;
    QColor halo_;
};

}  // namespace

QImage statusIconImage(const QColor& ink, int pixels, const QColor& halo) {
    if (halo.alpha() > 0) {
        // The glyph's silhouette, widened by a ring of about a point, in the
        // halo's colour, under the glyph itself.
        const QImage glyph = statusIconImage(ink, pixels);
        QImage ring(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        ring.fill(Qt::transparent);
        {
            QPainter painter(&ring);
            // 18 pixels give a reach of 1, 48 give 3. The extra 1 in the test below rounds the
            // ring: at reach 1 it lets the diagonals in, since 1 + 1 <= 2.
            const int reach = std::max(1, qRound(pixels / kStatusIconPoints));
            for (int dy = -reach; dy <= reach; ++dy)
                for (int dx = -reach; dx <= reach; ++dx)
                    if (dx * dx + dy * dy <= reach * reach + 1) painter.drawImage(QPoint(dx, dy), glyph);
            // Recolours the smeared copies while keeping their coverage. The mode must go back to
            // SourceOver before the glyph is drawn, or the glyph would replace the ring.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(ring.rect(), halo);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            painter.drawImage(QPoint(0, 0), glyph);
        }
        return ring;
    }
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
    return QIcon(new GlyphEngine(ink, Qt::transparent));
}

QIcon statusIconForAnyTray() {
    return QIcon(new GlyphEngine(QColor(0x1f, 0x1f, 0x1f), QColor(0xf2, 0xf2, 0xf2)));
}

QString symbolicIconFolder() {
    const QString file = QString::fromLatin1(kSymbolicIconName) + QStringLiteral(".svg");
    const QDir programs(QCoreApplication::applicationDirPath());
    for (const auto& [folder, within] :
         {std::pair{QStringLiteral("../share/icons"), QStringLiteral("hicolor/symbolic/apps/")},
          std::pair{QStringLiteral("../packaging/icons"), QString()}}) {
        // The installed folder is tried first. The file is looked for under the subfolder, but the
        // root is returned: from /usr/bin that is /usr/share/icons.
        const QString root = QDir::cleanPath(programs.filePath(folder));
        if (QFileInfo::exists(root + QLatin1Char('/') + within + file)) return root;
    }
    return {};
}

}  // namespace tovik::app
