/*
 * Measures, cuts, trims, folds and repairs UTF-8 text by walking its bytes, with a short path for
 * ASCII and ICU for the rest. Two small decoders step one code point forward or back, and
 * trimming, validation and prefixes by code point are built on them. Counts and prefixes by
 * grapheme share one walk, which uses a break iterator kept per thread. Trims, prefixes and the
 * first line are views into the caller's text and live no longer than it does, while repaired,
 * collapsed and lower-cased texts are new strings.
 */
#include "extract/text.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace tovik::extract {

namespace {

// One decoded code point: its value (negative for an ill-formed sequence,
// which callers read as U+FFFD) and the bytes it took.
struct CodePoint {
    UChar32 c;
    // Byte offsets into the text, end excluded: a three-byte character at offset 1 has begin 1 and
    // end 4.
    size_t begin;
    size_t end;
};

// Needs i below s.size(). At least one byte is passed even when the sequence is ill-formed, so
// loops that continue from the returned end terminate.
CodePoint nextCodePoint(std::string_view s, size_t i) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto length = static_cast<int32_t>(s.size());
    auto at = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(p, at, length, c);
    return {c, i, static_cast<size_t>(at)};
}

// Needs end above 0. The step back may go as far as the start of s, so a caller with a lower bound
// of its own has to check begin.
CodePoint previousCodePoint(std::string_view s, size_t end) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    auto at = static_cast<int32_t>(end);
    UChar32 c;
    U8_PREV(p, 0, at, c);
    return {c, static_cast<size_t>(at), end};
}

void appendUtf8(std::string& out, UChar32 c) {
    if (c < 0) c = 0xFFFD;
    uint8_t buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    // The macro checks neither the code point nor the space; the buffer suffices because one code
    // point takes at most U8_MAX_LENGTH bytes.
    U8_APPEND_UNSAFE(buffer, length, c);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

// UTF-8 to UTF-16 with every ill-formed sequence replaced by U+FFFD.
icu::UnicodeString toUtf16(std::string_view s) {
    icu::UnicodeString result;
    if (s.size() > static_cast<size_t>(INT32_MAX / 2)) return result;
    // UTF-16 needs no more units than UTF-8 has bytes (a two-byte character takes one unit, a
    // four-byte one two), so the byte count plus a terminator is enough.
    const auto capacity = static_cast<int32_t>(s.size()) + 1;
    UChar* buffer = result.getBuffer(capacity);
    if (buffer == nullptr) return result;
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(buffer, capacity, &length, s.data(), static_cast<int32_t>(s.size()),
                         0xFFFD, nullptr, &status);
    // The string is unusable while its buffer is open, so it is released on failure too, then with
    // length 0.
    result.releaseBuffer(U_SUCCESS(status) ? length : 0);
    return result;
}

std::string toUtf8(const icu::UnicodeString& s) {
    std::string result;
    s.toUTF8String(result);
    return result;
}

bool isSpaceOrTab(UChar32 c) {
    // The category holds the no-break space and U+3000 but no line breaks, so a line feed stops a
    // trim that uses this test.
    return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR);
}

// Strips matching code points from both ends. An ill-formed sequence stops the trim on its side
// and is kept, since no predicate can judge it.
template <typename Predicate>
std::string_view trimWhere(std::string_view s, Predicate strip) {
    size_t begin = 0;
    while (begin < s.size()) {
        const auto byte = static_cast<unsigned char>(s[begin]);
        if (byte < 0x80) {
            if (!strip(static_cast<UChar32>(byte))) break;
            ++begin;
            continue;
        }
        const CodePoint cp = nextCodePoint(s, begin);
        if (cp.c < 0 || !strip(cp.c)) break;
        begin = cp.end;
    }
    size_t end = s.size();
    while (end > begin) {
        const auto byte = static_cast<unsigned char>(s[end - 1]);
        if (byte < 0x80) {
            if (!strip(static_cast<UChar32>(byte))) break;
            --end;
            continue;
        }
        const CodePoint cp = previousCodePoint(s, end);
        // The backward decoder knows nothing of the bytes already stripped in front; the
        // comparison with begin keeps the two ends from crossing.
        if (cp.c < 0 || cp.begin < begin || !strip(cp.c)) break;
        end = cp.begin;
    }
    return s.substr(begin, end - begin);
}

// Character break iterators are costly to create and not thread-safe, so
// every thread keeps its own, created on first use.
icu::BreakIterator* characterIterator() {
    // A failed creation leaves null for the rest of the thread's life and is not tried again. The
    // root locale keeps boundaries independent of the user's language.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) created.reset();
        return created;
    }();
    return iterator.get();
}

// Walks the grapheme clusters of s and returns the byte offset after the
// first `limit` of them (or s.size()), with the number actually passed.
std::pair<size_t, size_t> advanceClusters(std::string_view s, size_t limit) {
    if (limit == 0 || s.empty()) return {0, 0};
    if (isAscii(s)) {
        // In ASCII only CR LF forms a cluster of more than one character.
        size_t at = 0;
        size_t count = 0;
        // With limit 2, "a\r\nb" ends at offset 3: the letter is one cluster and the CR LF pair
        // the other.
        while (at < s.size() && count < limit) {
            if (s[at] == '\r' && at + 1 < s.size() && s[at + 1] == '\n')
                at += 2;
            else
                ++at;
            ++count;
        }
        return {at, count};
    }
    icu::BreakIterator* iterator = characterIterator();
    if (iterator == nullptr || s.size() > static_cast<size_t>(INT32_MAX)) {
        // Without ICU's data, fall back to one character per code point.
        size_t at = 0;
        size_t count = 0;
        while (at < s.size() && count < limit) {
            at = nextCodePoint(s, at).end;
            ++count;
        }
        return {at, count};
    }
    // The iterator works on the UTF-8 bytes directly (ill-formed sequences
    // read as U+FFFD), so its boundaries are byte offsets into s.
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, s.data(), static_cast<int64_t>(s.size()), &status);
    iterator->setText(&ut, status);
    // The iterator holds its own shallow clone of the UText, so this one can be closed now. The
    // clone still points at the bytes of s, which is why each walk sets the text anew before
    // moving.
    utext_close(&ut);
    if (U_FAILURE(status)) return {s.size(), 0};
    size_t count = 0;
    int32_t boundary = iterator->first();
    size_t at = 0;
    // The offset moves only on a real boundary, so a text that ends early leaves it after the last
    // cluster. An "e" with a combining acute (3 bytes) followed by "x" gives offset 3 for limit 1.
    while (count < limit) {
        boundary = iterator->next();
        if (boundary == icu::BreakIterator::DONE) break;
        at = static_cast<size_t>(boundary);
        ++count;
    }
    return {at, count};
}

}  // namespace

bool isAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Overlong forms, encoded surrogates and cut-off sequences all decode to a negative value and make
// the text invalid.
bool isValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const CodePoint cp = nextCodePoint(s, i);
        if (cp.c < 0) return false;
        i = cp.end;
    }
    return true;
}

std::string wellFormed(std::string_view s) {
    // Valid text is copied byte for byte; the round trip through UTF-16 is what puts U+FFFD in
    // place of ill-formed sequences.
    if (isValidUtf8(s)) return std::string(s);
    return toUtf8(toUtf16(s));
}

bool isWhiteSpace(char32_t c) {
    // The range check comes first because a large char32_t would turn negative in ICU's signed
    // type.
    return c <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string_view trim(std::string_view s) {
    return trimWhere(s, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

std::string_view trimSpacesAndTabs(std::string_view s) {
    return trimWhere(s, isSpaceOrTab);
}

std::string collapseWhiteSpace(std::string_view s) {
    std::string result;
    result.reserve(s.size());
    bool pendingBlank = false;
    for (size_t i = 0; i < s.size();) {
        const auto byte = static_cast<unsigned char>(s[i]);
        UChar32 c;
        size_t next;
        if (byte < 0x80) {
            c = byte;
            next = i + 1;
        } else {
            const CodePoint cp = nextCodePoint(s, i);
            c = cp.c;
            next = cp.end;
        }
        if (c >= 0 && u_isUWhiteSpace(c)) {
            // A blank is only noted here and written before the next visible character, so leading
            // and trailing runs vanish: "  a \n b " becomes "a b".
            pendingBlank = !result.empty();
        } else {
            if (pendingBlank) result.push_back(' ');
            pendingBlank = false;
            if (byte < 0x80)
                result.push_back(static_cast<char>(byte));
            else if (c < 0)
                appendUtf8(result, 0xFFFD);
            else
                result.append(s.substr(i, next - i));
        }
        i = next;
    }
    return result;
}

std::string lower(std::string_view s) {
    if (isAscii(s)) {
        std::string result(s);
        for (char& c : result)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return result;
    }
    const icu::UnicodeString utf16 = toUtf16(s);
    // Lower-casing can lengthen a text (İ becomes i + combining dot); retry
    // once with the size ICU asks for.
    int32_t capacity = utf16.length() + 16;
    for (int attempt = 0; attempt < 2; ++attempt) {
        icu::UnicodeString lowered;
        UChar* buffer = lowered.getBuffer(capacity);
        if (buffer == nullptr) break;
        UErrorCode status = U_ZERO_ERROR;
        // The empty locale name selects ICU's root rules, so the result does not vary with the
        // system language.
        const int32_t length =
            u_strToLower(buffer, capacity, utf16.getBuffer(), utf16.length(), "", &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            lowered.releaseBuffer(0);
            // On overflow ICU returns the length it needs, and one unit is added for the
            // terminator. Twenty "İ" start with room for 36 units but need 40, so the second
            // attempt gets 41.
            capacity = length + 1;
            continue;
        }
        lowered.releaseBuffer(U_SUCCESS(status) ? length : 0);
        if (U_FAILURE(status)) break;
        return toUtf8(lowered);
    }
    // Reached when lower-casing failed: the text keeps its case, though ill-formed sequences are
    // already replaced.
    return toUtf8(utf16);
}

size_t graphemeCount(std::string_view s) {
    // The largest size_t serves as no limit, so the walk runs to the end of the text.
    return advanceClusters(s, static_cast<size_t>(-1)).second;
}

// The result never exceeds limit; a result equal to it means the text has at least that many
// clusters.
size_t graphemeCountUpTo(std::string_view s, size_t limit) {
    return advanceClusters(s, limit).second;
}

// An ill-formed sequence counts as one code point, and the cut never falls inside a well-formed
// character.
std::string_view codePointPrefix(std::string_view s, size_t n) {
    size_t at = 0;
    for (size_t count = 0; count < n && at < s.size(); ++count) {
        if (static_cast<unsigned char>(s[at]) < 0x80) {
            ++at;
            continue;
        }
        at = nextCodePoint(s, at).end;
    }
    return s.substr(0, at);
}

std::string_view graphemePrefix(std::string_view s, size_t n) {
    return s.substr(0, advanceClusters(s, n).first);
}

std::string_view firstLine(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        const auto byte = static_cast<unsigned char>(s[i]);
        // LF, VT, FF and CR. A CR LF pair is cut before the CR, and a text that opens with a break
        // gives an empty line.
        if (byte >= 0x0A && byte <= 0x0D) return s.substr(0, i);
        // U+0085 is C2 85, and U+2028 and U+2029 are E2 80 A8 and E2 80 A9. Comparing bytes needs
        // no decoding, as neither lead byte can occur inside another well-formed character.
        if (byte == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85)
            return s.substr(0, i);
        if (byte == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
             static_cast<unsigned char>(s[i + 2]) == 0xA9))
            return s.substr(0, i);
    }
    return s;
}

}  // namespace tovik::extract
