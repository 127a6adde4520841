// The hand-written commit search against ICU's regular-expression engine
// running the same expression: both must find the same message start.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "extract/commit_search.h"

namespace tovik::extract {
namespace {

// Nothing guards the front of "git", so "legit commit -m" matches as well. The look-behind rejects
// a dash that follows a word character or another dash, which rules out both "x-m" and "--xm".
// Group 1 needs 3 to 90 characters without a quote. In git commit -am "x" -m "Second try" the
// one-letter text fails, the lazy part moves on to the next option, and the group starts at offset
// 23. A longer message still matches by its first 90 characters, since only the start is compared.
constexpr char16_t kExpression[] =
    u"git\\s+commit\\b[^\\n]*?(?<![-\\w])-[A-Za-z]*m\\s+[\"']([^\"']{3,90})";

// The plain search: the leftmost match of the whole expression. The result
// is the group's byte offset in the UTF-8 command.
class Reference {
public:
    // Compiling is done once per object, and each test keeps one Reference for all its commands.
    Reference() {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        pattern_.reset(icu::RegexPattern::compile(icu::UnicodeString(kExpression), 0, parseError, status));
        EXPECT_TRUE(U_SUCCESS(status));
        matcher_.reset(pattern_->matcher(status));
        EXPECT_TRUE(U_SUCCESS(status));
    }

    // The command must be valid UTF-8: fromUTF8 puts U+FFFD in place of malformed bytes, and the
    // offset counted below would then no longer fit the original string.
    std::optional<size_t> find(const std::string& command) {
        const icu::UnicodeString input = icu::UnicodeString::fromUTF8(command);
        UErrorCode status = U_ZERO_ERROR;
        // The matcher refers to this string and does not copy it, so input has to stay alive and
        // unchanged until the group has been read.
        matcher_->reset(input);
        std::optional<size_t> result;
        if (matcher_->find(status) && U_SUCCESS(status)) {
            // ICU counts in UTF-16 units, while commitMessageStart counts bytes, so the text
            // before the group is turned back into UTF-8 and measured. With an ideographic space
            // after "git", the group starts at unit 15 but at byte 17, because that space is one
            // unit and three bytes.
            const int32_t group = matcher_->start(1, status);
            std::string before;
            input.tempSubString(0, group).toUTF8String(before);
            result = before.size();
        }
        matcher_->reset(icu::UnicodeString());
        return result;
    }

private:
    // Declared before the matcher so that it is destroyed after it; the matcher uses the pattern
    // for as long as it lives.
    std::unique_ptr<icu::RegexPattern> pattern_;
    std::unique_ptr<icu::RegexMatcher> matcher_;
};

// The macro checks nothing, so the caller must leave out surrogates and values above 0x10FFFF.
std::string utf8(char32_t c) {
    char buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(c));
    return std::string(buffer, static_cast<size_t>(length));
}

std::string describe(const std::optional<size_t>& at) { return at ? std::to_string(*at) : "none"; }

TEST(CommitSearch, AgreesWithTheEngineOnHandPickedCommands) {
    Reference reference;
    const std::vector<std::string> commands = {
        R"(git commit -m "Fix login redirect")",
        R"(git add -A && git commit --no-verify -m "Add tests" && git push)",
        R"(git commit -am "x" -m "Second try")",
        R"(git commit --xm "long option" -m "real one")",
        R"(git commit -am'abc')",
        R"(git commit -m "ab")",
        R"(git commit -m "ab" && git commit -m "abcd")",
        "git commit \\\n  -m \"On the next line\"",
        "git commit -m\n\"after a line feed\"",
        "git\ncommit -m 'across lines'",
        "git commit -m \"\nabc\"",
        R"(gitcommit -m "no blank")",
        R"(git commits -m "not the word")",
        R"(git commit_x -m "word character")",
        R"(git commit-m "glued")",
        R"(git commit x-m "dash after a letter")",
        R"(git commit --m "double dash")",
        R"(git commit -M "capital")",
        R"(git commit -m9 "digit after m")",
        R"(legit commit -m "inside a word")",
        R"(git commit -m "quote 'inside' it")",
        R"(echo git; git commit -m 'Message')",
        "git commit -m \"" + std::string(120, 'a') + "\"",
        "git commit -m 'caf\xC3\xA9 \xF0\x9F\x91\x8D'",
        "git commit\xCC\x81 -m 'combining mark after commit'",
        "git commit\xE2\x80\x8B -m 'format character after commit'",
        "git commit\xC2\xA0-m 'no-break space'",
        "git\xE3\x80\x80" "commit -m 'ideographic space'",
        "git commit \xC3\xA9-m 'letter before the dash'",
        "git commit \xD9\xA3-m 'Arabic digit before the dash'",
        "git commit \xE2\x80\x8D-m 'joiner before the dash'",
        "git commit -m\xE2\x80\xA8'line separator'",
        "git commit -m\xC2\x85'next line'",
        "git commit -m\x0B'vertical tab'",
        "",
        "git",
        "git commit",
        "git commit -m",
        "git commit -m '",
    };
    // The list holds no expected offsets: the engine's answer is the expectation, so a new command
    // needs only its text.
    for (const std::string& command : commands)
        EXPECT_EQ(describe(commitMessageStart(command)), describe(reference.find(command))) << command;
}

// Every code point in each place where a character class decides: the
// blanks after "git" and after the option, the boundary after "commit", and
// the look-behind before the dash.
TEST(CommitSearch, AgreesWithTheEngineOnEveryCodePointInEveryClass) {
    Reference reference;
    size_t disagreements = 0;
    // Starts at 1, so NUL is not covered.
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        // Surrogates have no valid UTF-8 form.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string x = utf8(c);
        for (const std::string& command : {"git" + x + "commit -m 'abc'", "git commit" + x + " -m 'abc'",
                                           "git commit " + x + "-m 'abc'", "git commit -m" + x + "'abc'"}) {
            // The counter rises only when the results differ, because && stops before it
            // otherwise. The first ten differences are printed, and the rest are only counted, so
            // one wrong character class does not flood the log.
            if (describe(commitMessageStart(command)) != describe(reference.find(command)) && ++disagreements <= 10)
                ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c) << " in " << command;
        }
    }
    EXPECT_EQ(disagreements, 0u);
}

// Random commands from pieces that matter to the expression.
TEST(CommitSearch, AgreesWithTheEngineOnRandomCommands) {
    Reference reference;
    const std::vector<std::string> pieces = {
        "git",  "commit", " ",   "  ",  "\t",  "\n",  "-",    "--",  "m",   "am",  "-m",  "-am", "x",
        "\"",   "'",      "ab",  "abc", "_",   "9",   "&&",   ";",   "\\",  "\xC3\xA9", "\xCC\x81",
        "\xE2\x80\x8B", "\xC2\xA0", "\xF0\x9F\x91\x8D", "\xE2\x80\xA8", "commits", "legit"};
    // The seed is fixed, so a failing round comes back on the next run with the same standard
    // library.
    std::mt19937 random(20261216);
    std::uniform_int_distribution<size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(1, 24);
    for (int round = 0; round < 20000; ++round) {
        std::string command;
        for (int n = length(random); n > 0; --n) command += pieces[piece(random)];
        // Stops at the first difference, as the printed command is enough to reproduce it.
        ASSERT_EQ(describe(commitMessageStart(command)), describe(reference.find(command))) << command;
    }
}

}  // namespace
}  // namespace tovik::extract
