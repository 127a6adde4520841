#include "extract/commit_search.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tovik::extract {

namespace {

using namespace std::string_view_literals;

// The code point at `at` and the offset after it. `text` is well-formed.
char32_t codePointAt(std::string_view text, size_t& at) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    UChar32 c;
    U8_NEXT_UNSAFE(bytes, at, c);
    return static_cast<char32_t>(c);
}

// The code point that ends just before `at` (> 0).
char32_t codePointBefore(std::string_view text, size_t at) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    UChar32 c;
    U8_PREV_UNSAFE(bytes, at, c);
    return static_cast<char32_t>(c);
}

// ICU's \s: Unicode White_Space.
bool isSpace(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// ICU's \w: [\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\u200c\u200d].
bool isWord(char32_t c) {
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    const auto code = static_cast<UChar32>(c);
    return u_hasBinaryProperty(code, UCHAR_ALPHABETIC) ||
           (U_GET_GC_MASK(code) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0 || c == 0x200C ||
           c == 0x200D;
}

// Characters that ICU's \b looks through: grapheme extenders and format
// characters.
bool isIgnoredByBoundary(char32_t c) {
    if (c < 0x80) return false;
    const auto code = static_cast<UChar32>(c);
    return u_hasBinaryProperty(code, UCHAR_GRAPHEME_EXTEND) || u_charType(code) == U_FORMAT_CHAR;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isQuote(char c) { return c == '"' || c == '\''; }

// Skips \s+ from `at`; false when there is none.
bool skipSpaces(std::string_view text, size_t& at) {
    const size_t begin = at;
    while (at < text.size()) {
        size_t next = at;
        if (!isSpace(codePointAt(text, next))) break;
        at = next;
    }
    return at > begin;
}

// `git\s+commit\b` at `at`: the offset after "commit", or nothing.
std::optional<size_t> commitAt(std::string_view text, size_t at) {
    if (text.substr(at, 3) != "git"sv) return std::nullopt;
    at += 3;
    if (!skipSpaces(text, at) || text.substr(at, 6) != "commit"sv) return std::nullopt;
    at += 6;
    // "t" is a word character, so \b needs a non-word character next (or
    // the end); a combining mark or format character there is no boundary.
    if (at < text.size()) {
        size_t next = at;
        const char32_t c = codePointAt(text, next);
        if (isIgnoredByBoundary(c) || isWord(c)) return std::nullopt;
    }
    return at;
}

// `(?<![-\w])-[A-Za-z]*m\s+["']([^"']{3,90})` at `at`, which holds a "-":
// the offset of the group, or nothing. The letters after the dash must end
// with the "m": a letter after it could not start the blanks.
std::optional<size_t> optionAt(std::string_view text, size_t at) {
    if (at > 0) {
        const char32_t before = codePointBefore(text, at);
        if (before == '-' || isWord(before)) return std::nullopt;
    }
    size_t end = at + 1;
    while (end < text.size() && isAsciiLetter(text[end])) ++end;
    if (end == at + 1 || text[end - 1] != 'm') return std::nullopt;
    if (!skipSpaces(text, end) || end >= text.size() || !isQuote(text[end])) return std::nullopt;
    const size_t group = end + 1;
    // At least three characters before any quote; at most ninety are taken,
    // which does not move the group.
    size_t next = group;
    for (int count = 0; count < 3; ++count) {
        if (next >= text.size() || isQuote(text[next])) return std::nullopt;
        codePointAt(text, next);
    }
    return group;
}

}  // namespace

std::optional<size_t> commitMessageStart(std::string_view command) {
    // A match starting at one "git" that fails has scanned the rest of the
    // line of its "commit" for an option; a later "git" whose "commit" ends
    // on that same line can only find the same options, so it fails too and
    // is not tried. Without this, a line of "git commit " repeated would
    // take time that grows with the square of its length.
    size_t failedLineEnd = 0;
    bool failedBefore = false;
    for (size_t git = command.find("git"sv); git != std::string_view::npos; git = command.find("git"sv, git + 1)) {
        const std::optional<size_t> afterCommit = commitAt(command, git);
        if (!afterCommit) continue;
        if (failedBefore && *afterCommit <= failedLineEnd) continue;
        // [^\n]*? : the nearest option on the rest of the line.
        size_t lineEnd = command.find('\n', *afterCommit);
        if (lineEnd == std::string_view::npos) lineEnd = command.size();
        for (size_t dash = command.find('-', *afterCommit); dash < lineEnd; dash = command.find('-', dash + 1)) {
            if (const std::optional<size_t> group = optionAt(command, dash)) return group;
        }
        failedLineEnd = lineEnd;
        failedBefore = true;
    }
    return std::nullopt;
}

}  // namespace tovik::extract
