#pragma once

#include <QImage>
#include <QString>
#include <gtest/gtest.h>

namespace tovik::testing {

// How far a rendered image may stray from its golden copy. Offscreen
// rendering is byte-identical from run to run on one machine, but another
// CPU may take a different blending path (a step of 1 or 2 in a channel), and
// another build of FreeType or of the font can move glyph edges. Drawings
// without text therefore allow only the small channel step; images with text
// also allow a small share of pixels to differ more.
struct Tolerance {
    int channel = 2;          // largest per-channel difference that counts as equal
    double pixelShare = 0.0;  // share of pixels allowed to differ by more
};
inline constexpr Tolerance kDrawingTolerance{2, 0.0};
inline constexpr Tolerance kTextTolerance{2, 0.02};

// Compares `actual` with tests/ui/golden/<name>.png. To accept a deliberate
// change of the pictures, run the tests with TOVIK_UPDATE_GOLDEN=1: the
// goldens are then rewritten from this build's output (look at them before
// committing). On a mismatch the rendered image is left in the test's working
// folder as <name>.actual.png for a look.
::testing::AssertionResult matchesGolden(const QImage& actual, const QString& name,
                                         Tolerance tolerance);

}  // namespace tovik::testing
