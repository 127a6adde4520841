#pragma once

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QTransform>
#include <cstdint>
#include <vector>

class QPainter;

namespace tovik::drawing {

// The seeded source of the stamp's wear. A 64-bit linear congruential
// generator with the constants of Knuth's MMIX: it must give the same numbers
// on every machine and in every build, so the worn stamp looks the same
// everywhere. Neither std::minstd_rand nor the other standard engines are
// used because the distribution step must match this one bit for bit.
class WearGenerator {
public:
    static constexpr uint64_t kMultiplier = 6364136223846793005ULL;
    static constexpr uint64_t kIncrement = 1442695040888963407ULL;

    explicit WearGenerator(uint64_t seed) : state_(seed * kMultiplier + kIncrement) {}

    // A number from 0 to 1, both ends included: the top 21 of the low 32
    // bits of the next state, over 2^21 - 1.
    double next() {
        state_ = state_ * kMultiplier + kIncrement;
        const auto low = static_cast<uint32_t>(state_);
        return static_cast<double>(low >> 11) / 2097151.0;
    }

private:
    uint64_t state_;
};

// Tovik's character: a small receipt with a face, printed in one ink as if by
// a worn rubber stamp. All geometry is in a 120 × 132 design space that is
// fitted, centred and (unless it is the glyph) tilted into the rectangle it
// is given. The background and every erased speck stay transparent.
struct Stamp {
    enum class Mood { awake, dozing, pleased };

    // Every caller uses this seed, so the wear is the same everywhere.
    static constexpr uint64_t kSeed = 202842150;
    // Below this drawn width in points the wear would be mush, so it is
    // skipped; the menu-bar icon and small glyphs are always plain.
    static constexpr double kMinWornWidth = 28;

    Mood mood = Mood::awake;
    double fill = 1;      // how full the day was, 0 to 1: the printed lines
    QColor ink;           // the one colour everything is drawn in
    QColor paper;         // the surface the stamp sits on; never painted
    bool glyph = false;   // plain pictogram: upright, heavier, no lines
    double distress = 0;  // amount of wear; callers use 0 or 1
    uint64_t seed = kSeed;
    QSizeF box{120, 132};

    // Draws into `rect` (points) of the painter's current coordinates.
    void paint(QPainter& painter, const QRectF& rect) const;

    // From design units into a rectangle of `size` at the origin: the fit
    // and, unless it is the glyph, the tilt about the design's centre.
    QTransform designTransform(const QSizeF& size) const;

    // Whether a drawing into `size` gets the erased wear.
    bool isWorn(const QSizeF& size) const;

    // How many printed lines the little receipt shows (0 for the glyph).
    int printedLineCount() const;

    // How many specks are erased when worn.
    long long speckCount() const;

    // The bounding boxes (design units) of the first `count` erased specks
    // for `seed`, in drawing order.
    static std::vector<QRectF> specks(uint64_t seed, long long count);

    // The unworn picture in design units, in `ink`.
    void paintPlain(QPainter& painter) const;
};

}  // namespace tovik::drawing
