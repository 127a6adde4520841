#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A small writer of compact JSON text.
namespace tovik::output {

// Appends `text` as a JSON string literal, quotes included. The result is
// valid JSON and valid UTF-8 whatever the input holds: every byte that does
// not begin a well-formed UTF-8 sequence (a stray continuation byte, an
// overlong form, an encoded surrogate, a value past U+10FFFF, a cut-off
// sequence) becomes U+FFFD; the C0 controls, DEL, the C1 controls and the
// line and paragraph separators U+2028 and U+2029 are written as escapes,
// so that the text never carries a raw control to a terminal or a reader.
void appendJsonString(std::string& out, std::string_view text);

// Members and elements are written in the order given; the writer puts the
// commas. Each key() is followed by exactly one value or container.
class JsonWriter {
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(std::string_view name);
    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(int64_t number);
    JsonWriter& null();
    // A value written by another JsonWriter (its whole text), as one value
    // here: parts of a document may be written apart and put together.
    JsonWriter& raw(std::string_view json);

    // The text written so far.
    const std::string& text() const { return out_; }
    std::string take() && { return std::move(out_); }

private:
    void beforeValue();

    std::string out_;
    std::vector<bool> first_;  // per open container: nothing written in it yet
    bool afterKey_ = false;
};

}  // namespace tovik::output
