#include "records/text_order.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace tovik {

namespace {

bool isAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool isValidUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto length = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        // Advances `i` past the sequence and sets `c` negative when it is ill-formed.
        U8_NEXT(p, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

// UTF-8 to UTF-16 with every ill-formed sequence replaced by U+FFFD.
icu::UnicodeString toUtf16(std::string_view s) {
    icu::UnicodeString result;
    if (s.size() > static_cast<size_t>(INT32_MAX / 2)) return result;
    // UTF-16 never needs more units than UTF-8 has bytes: three bytes make one unit, four make
    // two. The extra one leaves room for a terminator.
    const auto capacity = static_cast<int32_t>(s.size()) + 1;
    UChar* buffer = result.getBuffer(capacity);
    if (buffer == nullptr) return result;
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(buffer, capacity, &length, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr,
                         &status);
    // Hands the buffer back with its real length; the string is unusable until then.
    result.releaseBuffer(U_SUCCESS(status) ? length : 0);
    return result;
}

}  // namespace

std::string nfc(std::string_view s) {
    if (isAscii(s)) return std::string(s);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr) return std::string(s);
    if (s.size() <= static_cast<size_t>(INT32_MAX) && isValidUtf8(s)) {
        const icu::StringPiece piece(s.data(), static_cast<int32_t>(s.size()));
        if (normalizer->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(s);
        // ICU functions do nothing when passed a failed status, so it is cleared before the next
        // call.
        status = U_ZERO_ERROR;
        std::string result;
        icu::StringByteSink<std::string> sink(&result, static_cast<int32_t>(s.size()));
        normalizer->normalizeUTF8(0, piece, sink, nullptr, status);
        if (U_SUCCESS(status)) return result;
        status = U_ZERO_ERROR;
    }
    // Ill-formed input: go through UTF-16, where every bad sequence has
    // already become U+FFFD.
    const icu::UnicodeString utf16 = toUtf16(s);
    const icu::UnicodeString normalized = normalizer->normalize(utf16, status);
    std::string result;
    (U_SUCCESS(status) ? normalized : utf16).toUTF8String(result);
    return result;
}

bool sameText(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // ASCII texts are their own NFC forms (but a non-ASCII text may compose
    // to one: the Kelvin sign is "K").
    if (isAscii(a) && isAscii(b)) return false;
    return nfc(a) == nfc(b);
}

bool TextOrder::operator()(std::string_view a, std::string_view b) const {
    // Most comparisons are decided by the first byte that differs: where it
    // and the byte after it are ASCII in both texts, the common part before
    // it composes alike (nothing composes with a following ASCII character)
    // and the ASCII characters there stay as they are, so that byte decides.
    const size_t common = std::min(a.size(), b.size());
    const size_t i = size_t(std::mismatch(a.begin(), a.begin() + common, b.begin()).first - a.begin());
    if (i == a.size() && i == b.size()) return false;
    auto asciiAt = [](std::string_view s, size_t k) { return k >= s.size() || static_cast<unsigned char>(s[k]) < 0x80; };
    if (asciiAt(a, i) && asciiAt(b, i) && asciiAt(a, i + 1) && asciiAt(b, i + 1)) {
        if (i == a.size()) return true;
        if (i == b.size()) return false;
        return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    if (isAscii(a) && isAscii(b)) return a < b;
    return nfc(a) < nfc(b);
}

}  // namespace tovik
