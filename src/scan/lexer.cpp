// The compactor's lexer, past the vector passes: the table of places (which
// values the reader reads), the walk over a lexed line's tokens that finds
// the strings to leave out, and the copy without them.
#include <cstring>
#include <iterator>
#include <string>

#include <simdjson.h>

#include "scan/line_scan.h"
#include "scan/transcript_members.h"
#include "scan/utf8.h"

namespace tovik::scan {

namespace {

// Strings shorter than this are kept: dropping them saves little.
constexpr size_t kDropFrom = 16;

// Prompt texts from this size on are left out of the parse too, and read
// from the line's bytes: the parser needs some fourteen times a line's size,
// which a prompt of hundreds of megabytes cannot have.
constexpr size_t kPlaceholderFrom = 1u << 20;

// Where a value sits, as far as the reader goes: which members it reads.

enum class Place : uint8_t {
    root,     // the record
    message,  // record.message
    content,  // record.message.content
    item,     // an object in message.content
    input,    // item.input
    kept,     // read, or inside something read
    unread,   // never read: its strings may be dropped
    prompt,   // a string that may be a prompt's text: read, but a long one
              // is taken from the line's bytes rather than from the parse
};

// The object of the reader's table of members that an object at `place` is.
Holder holderAt(Place place) {
    switch (place) {
        case Place::root:
            return Holder::record;
        case Place::message:
            return Holder::message;
        case Place::item:
            return Holder::item;
        case Place::input:
            return Holder::input;
        default:
            return Holder::none;
    }
}

// Where a value that the reader looks into stands; anything it reads but
// does not walk here (the usage object) is kept whole.
Place placeOf(Holder inside) {
    switch (inside) {
        case Holder::message:
            return Place::message;
        case Holder::content:
            return Place::content;
        case Holder::input:
            return Place::input;
        default:
            return Place::kept;
    }
}

// The place of the value of member `key` of an object at `parent`: unread
// unless the reader's table of members names it; the prompt's text is read
// only when `prompts` (and a long one from the line's bytes). A key written with escapes is compared raw here but
// unescaped by the parser, so its value is kept.
Place memberPlace(Place parent, std::string_view key, bool prompts) {
    if (parent == Place::unread) return Place::unread;
    if (parent == Place::kept || key.find('\\') != std::string_view::npos) return Place::kept;
    const Holder holder = holderAt(parent);
    if (holder == Holder::none) return Place::kept;
    const Member* member = findMember(holder, key);
    if (member == nullptr) return Place::unread;
    if (member->promptOnly) return prompts ? Place::prompt : Place::unread;
    return placeOf(member->inside);
}

// The place of an object or array standing at `place`: each place expects
// one shape, anything else there is only kept.
Place containerPlace(Place place, bool isObject) {
    switch (place) {
        case Place::message:
        case Place::item:
        case Place::input:
            return isObject ? place : Place::kept;
        case Place::content:
            return isObject ? Place::kept : Place::content;
        case Place::prompt:
            return Place::kept;
        default:
            return place;
    }
}

// The place of an element of an array at `place`.
Place elementPlace(Place place) {
    switch (place) {
        case Place::content:
            return Place::item;
        case Place::unread:
            return Place::unread;
        default:
            return Place::kept;
    }
}

}  // namespace

LineCompactor::~LineCompactor() = default;

// Walks the tokens of a lexed line and collects the strings that may be
// dropped; false when the walk meets something out of place.
bool LineCompactor::findDrops(std::string_view line, bool prompts) {
    struct Frame {
        Place place;
        bool isObject;
        bool expectKey;
        Place valuePlace;  // of the member whose key was read last
    };
    Frame stack[64];
    size_t depth = 0;
    bool done = false;
    drops_.clear();
    const uint32_t* tokens = tokens_.data();
    for (size_t i = 0; i < tokenCount_; ++i) {
        if (done) return false;  // something after the record
        const uint32_t at = tokens[i];
        const char byte = line[at];
        if (byte == '{' || byte == '[') {
            const bool isObject = byte == '{';
            Place place;
            if (depth == 0) {
                if (!isObject) return false;
                place = Place::root;
            } else {
                const Frame& top = stack[depth - 1];
                if (top.isObject && top.expectKey) return false;
                place = containerPlace(top.isObject ? top.valuePlace : elementPlace(top.place), isObject);
            }
            if (place == Place::unread || place == Place::kept) {
                // Nothing in it needs its place worked out: it is read
                // whole, or not at all, in which case its long strings
                // (keys too) go. Only its end has to be found. Whether it
                // is well formed is the parser's to judge: emptying a
                // well-formed string does not change that.
                const bool dropping = place == Place::unread;
                size_t open = 1;
                while (open > 0) {
                    if (++i >= tokenCount_) return false;
                    const uint32_t inner = tokens[i];
                    const char innerByte = line[inner];
                    if (innerByte == '"') {
                        if (++i >= tokenCount_) return false;
                        const uint32_t close = tokens[i];
                        if (dropping && close - inner - 1 >= kDropFrom) drops_.push_back({inner, close, false});
                    } else if (innerByte == '{' || innerByte == '[') {
                        ++open;
                    } else if (innerByte == '}' || innerByte == ']') {
                        --open;
                    }
                }
                continue;
            }
            if (depth == std::size(stack)) return false;
            stack[depth++] = Frame{place, isObject, true, Place::kept};
        } else if (byte == '}' || byte == ']') {
            if (depth == 0 || stack[depth - 1].isObject != (byte == '}')) return false;
            if (--depth == 0) done = true;
        } else if (byte == ':') {
            if (depth == 0 || !stack[depth - 1].isObject || !stack[depth - 1].expectKey) return false;
            stack[depth - 1].expectKey = false;
        } else if (byte == ',') {
            if (depth == 0) return false;
            if (stack[depth - 1].isObject) stack[depth - 1].expectKey = true;
        } else {  // an opening quote: the next token is its closing quote
            if (depth == 0 || i + 1 >= tokenCount_) return false;
            const uint32_t close = tokens[++i];
            Frame& top = stack[depth - 1];
            if (top.isObject && top.expectKey) {
                top.valuePlace = memberPlace(top.place, line.substr(at + 1, close - at - 1), prompts);
                continue;
            }
            Place place = top.isObject ? top.valuePlace : elementPlace(top.place);
            // message.content as one text is a prompt or nothing.
            if (place == Place::content) place = prompts ? Place::prompt : Place::unread;
            if (place == Place::unread && close - at - 1 >= kDropFrom)
                drops_.push_back({at, close, false});
            else if (place == Place::prompt && close - at - 1 >= kPlaceholderFrom)
                drops_.push_back({at, close, true});
        }
    }
    return done;
}

std::optional<std::string_view> LineCompactor::compact(std::string_view line, bool prompts) {
    rawTexts_.clear();
    if (!lexed_ || !findDrops(line, prompts) || drops_.empty()) return std::nullopt;
    // The copy is as long as what is kept of the line, with a placeholder of
    // "\u0000" and its number for each prompt text taken out.
    size_t needed = line.size() + simdjson::SIMDJSON_PADDING;
    size_t placeholders = 0;
    for (const Drop& drop : drops_) {
        needed -= drop.close - drop.open - 1;
        if (drop.placeholder) needed += 6 + std::to_string(placeholders++).size();
    }
    if (copyCapacity_ < needed) {
        copy_.reset();
        copyCapacity_ = 0;
        copy_.reset(new char[needed]);
        copyCapacity_ = needed;
    }
    char* out = copy_.get();
    size_t from = 0;
    for (const Drop& drop : drops_) {
        const size_t open = drop.open, close = drop.close;
        // The parser checks UTF-8 only in what it is given.
        if (!utf8Checked_ && !validUtf8(line.data() + open + 1, close - open - 1)) {
            rawTexts_.clear();
            return std::nullopt;
        }
        std::memcpy(out, line.data() + from, open + 1 - from);
        out += open + 1 - from;
        if (drop.placeholder) {
            const std::string placeholder = "\\u0000" + std::to_string(rawTexts_.size());
            std::memcpy(out, placeholder.data(), placeholder.size());
            out += placeholder.size();
            rawTexts_.push_back(line.substr(open + 1, close - open - 1));
        }
        from = close;
    }
    std::memcpy(out, line.data() + from, line.size() - from);
    out += line.size() - from;
    std::memset(out, 0, simdjson::SIMDJSON_PADDING);
    return std::string_view(copy_.get(), static_cast<size_t>(out - copy_.get()));
}

}  // namespace tovik::scan
