#include "extract/record_shape.h"

#include <cstddef>
#include <optional>

namespace tovik::extract {

namespace {

using namespace std::string_view_literals;

// Reads JSON bytes the way the parser does for a valid text; on anything it
// cannot read exactly it fails, and the caller gives up.
struct Cursor {
    const char* p;
    const char* end;

    void skipSpace() {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    }
    bool peek(char c) {
        skipSpace();
        return p < end && *p == c;
    }
    bool take(char c) {
        if (!peek(c)) return false;
        ++p;
        return true;
    }
    // A string without any backslash: its bytes between the quotes. A
    // string with an escape reads differently once unescaped.
    std::optional<std::string_view> plainString() {
        if (!take('"')) return std::nullopt;
        const char* start = p;
        while (p < end && *p != '"') {
            if (*p == '\\') return std::nullopt;
            ++p;
        }
        if (p == end) return std::nullopt;
        std::string_view text(start, static_cast<size_t>(p - start));
        ++p;
        return text;
    }
    // From an opening quote to just after its closing one.
    bool skipString() {
        ++p;
        while (p < end) {
            if (*p == '\\') {
                if (end - p < 2) return false;
                p += 2;
            } else if (*p == '"') {
                ++p;
                return true;
            } else {
                ++p;
            }
        }
        return false;
    }
    static bool endsScalar(char c) {
        return c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }
    // Any value, nested ones whole.
    bool skipValue() {
        skipSpace();
        if (p == end) return false;
        if (*p == '"') return skipString();
        if (*p == '{' || *p == '[') {
            size_t depth = 0;
            while (p < end) {
                const char c = *p;
                if (c == '"') {
                    if (!skipString()) return false;
                    continue;
                }
                if (c == '{' || c == '[') {
                    ++depth;
                } else if (c == '}' || c == ']') {
                    ++p;
                    if (--depth == 0) return true;
                    continue;
                }
                ++p;
            }
            return false;
        }
        const char* start = p;
        while (p < end && !endsScalar(*p)) ++p;
        return p != start;
    }
};

// With the object's opening brace taken: moves to the value of its first
// member named `key`. False when it has none or the bytes do not settle it.
bool toMember(Cursor& c, std::string_view key) {
    if (c.peek('}')) return false;
    for (;;) {
        const auto name = c.plainString();
        if (!name || !c.take(':')) return false;
        if (*name == key) {
            c.skipSpace();
            return true;
        }
        if (!c.skipValue() || !c.take(',')) return false;
    }
}

}  // namespace

bool holdsToolResult(std::string_view line) {
    Cursor c{line.data(), line.data() + line.size()};
    if (!c.take('{') || !toMember(c, "message"sv) || !c.take('{') || !toMember(c, "content"sv) || !c.take('['))
        return false;
    for (;;) {  // the items
        if (!c.take('{')) return false;
        bool typed = false;  // the item's first "type" is read
        if (!c.take('}')) {
            for (;;) {  // its members
                const auto name = c.plainString();
                if (!name || !c.take(':')) return false;
                if (!typed && *name == "type"sv) {
                    typed = true;
                    if (c.peek('"')) {
                        const auto type = c.plainString();
                        if (!type) return false;
                        if (*type == "tool_result"sv) return true;
                    } else if (!c.skipValue()) {
                        return false;
                    }
                } else if (!c.skipValue()) {
                    return false;
                }
                if (c.take(',')) continue;
                if (c.take('}')) break;
                return false;
            }
        }
        if (!c.take(',')) return false;
    }
}

}  // namespace tovik::extract
