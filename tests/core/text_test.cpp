/*
 * Checks the text functions against tables of UTF-8 byte strings, mostly written as hex escapes.
 * Each table test loops over its rows and traces the current input, so a failed expectation names
 * its row and the loop goes on. The rows concentrate on clusters of several code points, white
 * space outside ASCII and ill-formed bytes, which some functions turn into U+FFFD and others pass
 * through. One test swaps the process-wide ICU default locale and puts it back, and another calls
 * the grapheme functions from four threads at once.
 */
#include "extract/text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <unicode/locid.h>
#include <unicode/utf8.h>

namespace tt = tovik::extract;

namespace {

// Both fields are filled from plain literals, so a row would end at its first NUL byte; inputs
// holding NUL are built with an explicit length instead.
struct Case {
    std::string input;
    std::string expected;
};

struct CountCase {
    std::string input;
    size_t expected;
};

// U8_NEXT moves i past one sequence and sets c to a negative value when the bytes are ill-formed,
// so the first bad sequence ends the walk. Empty text counts as well-formed.
bool isWellFormed(const std::string& s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto length = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(p, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

const std::string kReplacement = "\xEF\xBF\xBD";

}  // namespace

TEST(Text, NfcComposesAndKeepsComposedTexts) {
    // The literal with the stray byte is split in two because b is a hex digit and would otherwise
    // be read as part of the \xFF escape.
    const std::vector<Case> cases = {
        {"plain ascii", "plain ascii"},
        {"", ""},
        {"cafe\xCC\x81", "caf\xC3\xA9"},           // e + combining acute -> é
        {"caf\xC3\xA9", "caf\xC3\xA9"},            // already composed
        {"\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80"},  // Hangul jamo -> 가
        {"\xE2\x84\xAB", "\xC3\x85"},              // ANGSTROM SIGN -> Å (singleton)
        {"\xEF\xAC\x81", "\xEF\xAC\x81"},          // ligature fi stays (compatibility only)
        {"a\xFF" "b", "a" + kReplacement + "b"},   // stray byte
        {"x\xC3", "x" + kReplacement},             // truncated sequence at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(tt::nfc(c.input), c.expected);
    }
}

TEST(Text, NfcTurnsAnyGarbageIntoWellFormedText) {
    const std::vector<std::string> garbage = {
        std::string("\xED\xA0\x80", 3),               // encoded surrogate
        std::string("\xC0\xAF", 2),                   // overlong slash
        std::string("\xF4\x90\x80\x80", 4),           // beyond U+10FFFF
        std::string("e\xCC", 2),                      // cut combining mark
        std::string("\x80\x80\x80 \xFE\xFF", 6),
        std::string("a\0b", 3),
    };
    for (const std::string& g : garbage) {
        SCOPED_TRACE(::testing::PrintToString(g));
        const std::string once = tt::nfc(g);
        EXPECT_TRUE(isWellFormed(once));
        // A second pass must change nothing: the replacement characters put in by the first are
        // already normalized text.
        EXPECT_EQ(tt::nfc(once), once);
    }
    // The length argument keeps the NUL and what follows it; built from the bare literal, the
    // string would be just "a".
    EXPECT_EQ(tt::nfc(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Text, WhiteSpaceIsUnicodeWhiteSpace) {
    for (char32_t c : {U' ', U'\t', U'\n', U'\r', U'\v', U'\f', U'\u0085', U'\u00A0', U'\u2028',
                       U'\u2029', U'\u3000', U'\u2003'}) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_TRUE(tt::isWhiteSpace(c));
    }
    // 0x110000 lies one past the last code point, so the function must also answer for a value
    // that is no character at all.
    for (char32_t c : {U'a', U'\u200B', U'\uFEFF', U'\0', U'\uFFFD', char32_t(0x110000)}) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_FALSE(tt::isWhiteSpace(c));
    }
}

TEST(Text, TrimStripsWhiteSpaceAndLineBreaksAtBothEnds) {
    const std::vector<Case> cases = {
        {"  Yes  ", "Yes"},
        {"\n\t Fix it \r\n", "Fix it"},
        {"\xC2\xA0\xE2\x80\xA8x y\xE3\x80\x80\xC2\x85", "x y"},  // NBSP LS ... IDEOGRAPHIC NEL
        {" \t\r\n ", ""},
        {"", ""},
        {"\xE2\x80\x8Bword\xE2\x80\x8B", "\xE2\x80\x8Bword\xE2\x80\x8B"},  // ZWSP is not space
        {" \xFF ", "\xFF"},          // ill-formed bytes stop the trim and stay
        {"\xE2\x80 a", "\xE2\x80 a"},  // a cut sequence is not a space either
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // Bad bytes come back as they were here, whereas nfc, lower and collapseWhiteSpace replace
        // them with U+FFFD.
        EXPECT_EQ(tt::trim(c.input), c.expected);
    }
}

TEST(Text, TrimSpacesAndTabsLeavesLineBreaks) {
    const std::vector<Case> cases = {
        {" \tcode-shop\t ", "code-shop"},
        {"\xC2\xA0name\xE2\x80\x83", "name"},  // NBSP and EM SPACE are space separators
        {"code-shop\r", "code-shop\r"},
        {"\nname", "\nname"},
        {"   ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(tt::trimSpacesAndTabs(c.input), c.expected);
    }
}

TEST(Text, CollapseWhiteSpaceJoinsPiecesWithOneBlank) {
    const std::vector<Case> cases = {
        {"  Fix \n\n the\tlogin\xE2\x80\xA9redirect  ", "Fix the login redirect"},
        {"one", "one"},
        {"\n\r\n", ""},
        {"", ""},
        {"a\xFF  b", "a" + kReplacement + " b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(tt::collapseWhiteSpace(c.input), c.expected);
    }
}

TEST(Text, LowerIsTheRootMapping) {
    const std::vector<Case> cases = {
        {"Keep Going.", "keep going."},
        {"[Request INTERRUPTED", "[request interrupted"},
        {"\xC3\x80\xC3\x89T\xC3\x89", "\xC3\xA0\xC3\xA9t\xC3\xA9"},  // ÀÉTÉ -> àété
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // final sigma
        {"\xC4\xB0I", "i\xCC\x87i"},  // İI -> i + combining dot, i (not Turkish rules)
        {"A\xFF", "a" + kReplacement},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // The sigma row depends on context: the capital at the end of a word becomes U+03C2, not
        // the usual U+03C3. Results may also grow, as U+0130 takes two bytes and its lowered form
        // three.
        EXPECT_EQ(tt::lower(c.input), c.expected);
    }
}

TEST(Text, LowerIgnoresTheDefaultLocale) {
    const icu::Locale saved = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    const std::string lowered = tt::lower("\xC3\x89TI");  // ÉTI
    // ICU calls return at once when status already holds a failure; after the assertion above it
    // holds success, so this restore runs.
    icu::Locale::setDefault(saved, status);
    EXPECT_EQ(lowered, "\xC3\xA9ti");  // Turkish rules would give a dotless ı
}

TEST(Text, GraphemeCountCountsUserPerceivedCharacters) {
    const std::vector<CountCase> cases = {
        {"", 0},
        {"lgtm", 4},
        {"ok!", 3},
        {"\r\n", 1},
        {"a\r\nb", 3},
        {"\n\r", 2},
        {"e\xCC\x81", 1},                                   // e + combining acute
        {"e\xCC\x81\xCC\xA3x", 2},                          // two marks on one base
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1},            // thumbs up + skin tone
        {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 1},            // flag FR
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 1},  // woman + ZWJ + laptop
        {"\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", 3},        // 한국어
        {"\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", 1},        // decomposed Hangul syllable
        {"\xFF\xFE", 2},                                    // each bad byte one U+FFFD
        {"ok\xE2\x80", 3},                                  // cut sequence at the end
        {"caf\xC3\xA9\r\n", 5},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(tt::graphemeCount(c.input), c.expected);
        EXPECT_EQ(tt::graphemeCountUpTo(c.input, 2), std::min<size_t>(c.expected, 2));
    }
}

TEST(Text, GraphemePrefixNeverSplitsACharacter) {
    struct PrefixCase {
        std::string input;
        size_t n;
        std::string expected;
    };
    const std::vector<PrefixCase> cases = {
        {"abcdef", 3, "abc"},
        {"abc", 10, "abc"},
        {"abc", 0, ""},
        {"a\r\nb", 2, "a\r\n"},
        {"e\xCC\x81xyz", 2, "e\xCC\x81x"},
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD" "ab", 1, "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},
        {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t"},
        {"a\xFF" "bc", 2, "a\xFF"},
    };
    for (const PrefixCase& c : cases) {
        SCOPED_TRACE(c.input + " / " + std::to_string(c.n));
        // A bad byte counts as one character but is not replaced in the prefix: "a", 0xFF with n =
        // 2 keeps exactly those two bytes.
        EXPECT_EQ(tt::graphemePrefix(c.input, c.n), c.expected);
    }
    // 90 characters of a text made of two-byte letters and emoji.
    std::string mixed;
    for (int i = 0; i < 60; ++i) mixed += "\xC3\xA9\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    // Each round above adds two characters in 2 + 8 bytes, so mixed holds 120 characters in 600
    // bytes and the cut keeps 45 whole rounds, 450 bytes.
    const std::string_view cut = tt::graphemePrefix(mixed, 90);
    EXPECT_EQ(tt::graphemeCount(cut), 90u);
    EXPECT_EQ(cut.size(), 45u * (2 + 8));
}

TEST(Text, GraphemeCountingIsSafeOnManyThreads) {
    const std::string text = "e\xCC\x81\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBDxyz";  // 5 characters
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        // Each thread writes only its own slot of wrong, so no lock is needed. t is captured by
        // value because the loop changes it; text and wrong are captured by reference and stay
        // alive until the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (tt::graphemeCount(text) != 5) ++wrong[t];
                if (tt::graphemePrefix(text, 2) != "e\xCC\x81\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD")
                    ++wrong[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(Text, FirstLineCutsAtAnyLineBreak) {
    const std::vector<Case> cases = {
        {"one\ntwo", "one"},
        {"one\r\ntwo", "one"},
        {"one\vtwo", "one"},
        {"one\ftwo", "one"},
        {"one\xC2\x85two", "one"},
        {"one\xE2\x80\xA8two", "one"},
        {"one\xE2\x80\xA9two", "one"},
        {"one two", "one two"},
        {"\nlater", ""},
        {"\xE2\x80\xA6 ok", "\xE2\x80\xA6 ok"},  // ellipsis shares the lead bytes of LS
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // CR LF is cut at the CR, so no carriage return stays on the line. The ellipsis ends in
        // 0xA6 where LS ends in 0xA8, so a match on the first two bytes alone would cut it too.
        EXPECT_EQ(tt::firstLine(c.input), c.expected);
    }
}

TEST(Text, IsAsciiLooksAtEveryByte) {
    EXPECT_TRUE(tt::isAscii(""));
    EXPECT_TRUE(tt::isAscii("git commit -m \"x\"\r\n"));
    EXPECT_FALSE(tt::isAscii("caf\xC3\xA9"));
    EXPECT_FALSE(tt::isAscii(std::string("abc\x80", 4)));
}
