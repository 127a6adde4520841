/*
 * Compares a rendered image pixel by pixel with a stored PNG, or replaces that PNG when the
 * environment asks for it. A missing golden or a different size ends the comparison early;
 * otherwise pixels beyond the channel tolerance are counted and the count is held against the
 * allowed share. Each failed comparison first saves the rendered image under the working folder.
 */
#include "golden.h"

#include <QDir>
#include <algorithm>
#include <cstdlib>

namespace tovik::testing {

::testing::AssertionResult matchesGolden(const QImage& rendered, const QString& name,
                                         Tolerance tolerance) {
    const QString path = QStringLiteral(TOVIK_GOLDEN_DIR) + "/" + name + ".png";
    // Both images are brought to 32-bit ARGB, so that the loop below can read their scan lines as
    // QRgb values.
    const QImage actual = rendered.convertToFormat(QImage::Format_ARGB32);
    if (qEnvironmentVariableIntValue("TOVIK_UPDATE_GOLDEN") == 1) {
        if (!actual.save(path, "png"))
            return ::testing::AssertionFailure() << "cannot write golden " << path.toStdString();
        return ::testing::AssertionSuccess() << "rewrote " << path.toStdString();
    }

    const QImage golden = QImage(path).convertToFormat(QImage::Format_ARGB32);
    const QString keep = QDir::currentPath() + "/" + name + ".actual.png";
    if (golden.isNull()) {
        actual.save(keep, "png");
        return ::testing::AssertionFailure()
               << "no golden " << path.toStdString() << " (run with TOVIK_UPDATE_GOLDEN=1)";
    }
    // Must come before the loop, which indexes the golden's rows and pixels by the rendered
    // image's width and height.
    if (golden.size() != actual.size()) {
        actual.save(keep, "png");
        return ::testing::AssertionFailure()
               << name.toStdString() << ": size " << actual.width() << "x" << actual.height()
               << ", golden " << golden.width() << "x" << golden.height();
    }

    long long differing = 0;
    int worst = 0;
    for (int y = 0; y < actual.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
        const auto* g = reinterpret_cast<const QRgb*>(golden.constScanLine(y));
        for (int x = 0; x < actual.width(); ++x) {
            // The channel that is furthest off decides: differences of 1, 0, 3 and 0 give 3, which
            // counts as differing under a channel tolerance of 2.
            const int d = std::max({std::abs(qRed(a[x]) - qRed(g[x])), std::abs(qGreen(a[x]) - qGreen(g[x])),
                                    std::abs(qBlue(a[x]) - qBlue(g[x])), std::abs(qAlpha(a[x]) - qAlpha(g[x]))});
            worst = std::max(worst, d);
            if (d > tolerance.channel) ++differing;
        }
    }
    // A 100x50 image with a share of 0.02 allows 100 pixels: 100 still pass, 101 fail. With a
    // share of 0 a single differing pixel fails.
    const double allowed = tolerance.pixelShare * actual.width() * actual.height();
    if (differing > allowed) {
        actual.save(keep, "png");
        return ::testing::AssertionFailure()
               << name.toStdString() << ": " << differing << " pixels differ (allowed "
               << static_cast<long long>(allowed) << "), largest channel difference " << worst
               << "; rendered image left at " << keep.toStdString();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace tovik::testing
