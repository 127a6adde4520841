#include <QFontInfo>
#include <QFontMetricsF>
#include <gtest/gtest.h>

#include "drawing/symbol.h"
#include "views/look.h"
#include "views/units.h"

// The pieces the receipt is built from, checked by their geometry.
namespace tovik {
namespace {

using drawing::Symbol;

TEST(WrapLines, FitsTheWidthInAtMostTheGivenLines) {
    const QFont font = views::monospaced(13);
    const qreal advance = QFontMetricsF(font).horizontalAdvance(QLatin1Char('x'));
    const qreal width = 20 * advance + 0.5;  // twenty characters of a fixed-pitch font
    struct Case {
        const char* text;
        int maxLines;
        std::vector<QString> expected;
    };
    const Case cases[] = {
        {"", 2, {}},
        {"short", 2, {"short"}},
        {"exactly twenty chars", 2, {"exactly twenty chars"}},
        {"one two three four five six", 2, {"one two three four", "five six"}},
        // The last allowed line takes the rest and is cut with an ellipsis.
        {"one two three four five six seven eight nine ten eleven", 2,
         {"one two three four", "five six seven eigh\u2026"}},
        {"one two three four five six", 1, {"one two three four \u2026"}},
        // A word longer than the width is broken rather than run over.
        {"abcdefghijklmnopqrstuvwxyz", 2, {"abcdefghijklmnopqrst", "uvwxyz"}},
        // Line breaks in a title do not make lines of their own.
        {"first\nsecond", 2, {"first second"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QStringList lines = views::wrapLines(QString::fromUtf8(c.text), font, width, c.maxLines);
        EXPECT_EQ(std::vector<QString>(lines.begin(), lines.end()), c.expected);
        for (const QString& line : lines) EXPECT_LE(QFontMetricsF(font).horizontalAdvance(line), width);
    }
}

TEST(SectionCount, ShownFromTwoLinesOn) {
    EXPECT_EQ(views::SectionHeading::countText(0), "");
    EXPECT_EQ(views::SectionHeading::countText(1), "");
    EXPECT_EQ(views::SectionHeading::countText(2), "\u00D72");
    EXPECT_EQ(views::SectionHeading::countText(12), "\u00D712");
}

// Every symbol stays inside its stated size, centred on the frame it is
// painted into, and grows with its point size.
TEST(Symbols, StayInsideTheirSizeAndScale) {
    for (Symbol::Name name : {Symbol::Name::xmark, Symbol::Name::chevronLeft, Symbol::Name::chevronRight,
                              Symbol::Name::arrowClockwise, Symbol::Name::squareOnSquare}) {
        SCOPED_TRACE(static_cast<int>(name));
        Symbol symbol{name, 10, 600, Qt::black};
        const QSizeF size = symbol.size();
        const qreal half = symbol.strokeWidth() / 2;
        const QRectF bounds = symbol.path().boundingRect().adjusted(-half, -half, half, half);
        EXPECT_LE(bounds.width(), size.width() + 0.1);
        EXPECT_LE(bounds.height(), size.height() + 0.1);
        EXPECT_NEAR(bounds.center().y(), 0, size.height() * 0.2);
        EXPECT_LE(size.width(), 24);  // fits the buttons' frame
        const QRectF filled = symbol.filledPath().boundingRect();
        if (!filled.isNull()) {
            EXPECT_LE(std::abs(filled.left()), size.width() / 2 + 0.01);
            EXPECT_LE(std::abs(filled.top()), size.height() / 2 + 0.1);
        }

        Symbol bigger = symbol;
        bigger.pointSize = 20;
        EXPECT_NEAR(bigger.size().width(), 2 * size.width(), 1e-9);
        Symbol heavier = symbol;
        heavier.weight = 700;
        EXPECT_GT(heavier.strokeWidth(), symbol.strokeWidth());
    }
    // Only the arrow has a filled head; the chevrons mirror each other.
    const Symbol arrow{Symbol::Name::arrowClockwise, 10, 600, Qt::black};
    const Symbol cross{Symbol::Name::xmark, 10, 600, Qt::black};
    EXPECT_FALSE(arrow.filledPath().isEmpty());
    EXPECT_TRUE(cross.filledPath().isEmpty());
    const QRectF left = Symbol{Symbol::Name::chevronLeft, 10, 600, Qt::black}.path().boundingRect();
    const QRectF right = Symbol{Symbol::Name::chevronRight, 10, 600, Qt::black}.path().boundingRect();
    EXPECT_NEAR(left.left(), -right.right(), 1e-9);
}

TEST(FixedPitch, AProportionalDesktopFixedFontFallsBackToAMonospaceFamily) {
    // What a desktop may call its fixed font, and whether that one is kept.
    struct Case {
        const char* family;
        bool kept;
    } const cases[] = {{"DejaVu Sans Mono", true}, {"DejaVu Sans", false}, {"DejaVu LGC Sans", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        const QFont desktop{QString::fromLatin1(c.family)};
        const QString family = views::fixedPitchFamily(desktop);
        QFont chosen(family);
        EXPECT_TRUE(QFontInfo(chosen).fixedPitch()) << family.toStdString();
        // Fixed pitch for real: an i is as wide as an m.
        const QFontMetricsF metrics(chosen);
        EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QLatin1Char('i')), metrics.horizontalAdvance(QLatin1Char('m')));
        if (c.kept) EXPECT_EQ(family, QString::fromLatin1(c.family));
        else EXPECT_NE(QFontInfo(desktop).family(), family);
    }
}

}  // namespace
}  // namespace tovik
