/*
 * Builds compact JSON by appending to one string, with no tree held in memory. Values, keys and
 * opening brackets pass through beforeValue, which places commas from two pieces of state: a flag
 * per open container and a mark that a key was just written. Strings go through appendJsonString,
 * which copies plain runs whole and stops at bytes that need an escape or a UTF-8 check. The order
 * of calls is not verified, so the caller must pair begins with ends and keys with values.
 */
#include "output/json_writer.h"

#include <cstdio>

namespace tovik::output {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// `code` must fit four hex digits: 0x85 becomes a backslash, "u0085" and the terminator, 7 of the
// 8 bytes in `buf`.
void appendEscape(std::string& out, uint32_t code) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(code));
    out += buf;
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at `s[i]` and its scalar
// value, or 0 when none begins there (the ranges of the Unicode standard's
// table of well-formed byte sequences).
size_t sequenceAt(std::string_view s, size_t i, uint32_t& code) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char lead = byte(0);
    // Each branch tests this before reading past the lead byte, so a sequence cut off by the end
    // of the text gives 0.
    const size_t left = s.size() - i;
    // C0 and C1 could encode only values up to 0x7F, which take one byte. Example: C3 A9 gives 3
    // << 6 | 0x29 = 0xE9.
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (left < 2 || !isContinuation(byte(1))) return 0;
        code = (lead & 0x1Fu) << 6 | (byte(1) & 0x3Fu);
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3 || !isContinuation(byte(1)) || !isContinuation(byte(2))) return 0;
        if (lead == 0xE0 && byte(1) < 0xA0) return 0;  // overlong
        if (lead == 0xED && byte(1) > 0x9F) return 0;  // a surrogate
        code = (lead & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !isContinuation(byte(1)) || !isContinuation(byte(2)) || !isContinuation(byte(3))) return 0;
        if (lead == 0xF0 && byte(1) < 0x90) return 0;  // overlong
        if (lead == 0xF4 && byte(1) > 0x8F) return 0;  // past U+10FFFF
        code = (lead & 0x07u) << 18 | (byte(1) & 0x3Fu) << 12 | (byte(2) & 0x3Fu) << 6 | (byte(3) & 0x3Fu);
        return 4;
    }
    return 0;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    size_t plain = 0;  // start of the bytes not yet copied
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        // The pending run goes out before the escape to keep the order; it is empty when two
        // special bytes are adjacent.
        out.append(text.substr(plain, i - plain));
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default: appendEscape(out, c); break;  // the other C0 controls and DEL
            }
            ++i;
        } else {
            uint32_t code = 0;
            const size_t length = sequenceAt(text, i, code);
            if (length == 0) {
                out += kReplacement;
                // Skipping a single byte lets the rest be examined afresh: a cut-off E2 82 yields
                // two replacements, and a quote after a bad lead is still escaped.
                ++i;
            } else {
                if ((code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029)
                    appendEscape(out, code);
                else
                    out.append(text.substr(i, length));
                i += length;
            }
        }
        plain = i;
    }
    out.append(text.substr(plain));
    out += '"';
}

void JsonWriter::beforeValue() {
    // The key has already placed the comma, so its value takes none.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
}

JsonWriter& JsonWriter::beginObject() {
    // This precedes the push because the comma belongs to the enclosing container, not the new
    // one.
    beforeValue();
    out_ += '{';
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    out_ += '}';
    // Needs an open container: pop_back on an empty vector is undefined.
    first_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    beforeValue();
    out_ += '[';
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    out_ += ']';
    first_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    beforeValue();
    appendJsonString(out_, name);
    out_ += ':';
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    beforeValue();
    appendJsonString(out_, text);
    return *this;
}

JsonWriter& JsonWriter::value(int64_t number) {
    beforeValue();
    out_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
    beforeValue();
    out_ += json;
    return *this;
}

JsonWriter& JsonWriter::null() {
    beforeValue();
    out_ += "null";
    return *this;
}

}  // namespace tovik::output
