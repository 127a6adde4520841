#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <string_view>
#include <utility>
#include <vector>

// The byte-level work on a transcript line before it is parsed: finding the
// patterns that decide whether the line matters, and leaving out of the
// parse the long strings that nothing reads. Used by the line reader.
namespace tovik::scan {

// What one pass over a line's bytes finds.
struct LineMarks {
    bool title = false;    // "aiTitle" or "customTitle" occurs
    bool user = false;     // "type":"user" occurs
    bool toolUse = false;  // "tool_use" occurs (with its quotes)
    bool usage = false;    // "usage" occurs (with its quotes)
    size_t timestamp = std::string_view::npos;  // just after the first "timestamp":"
    // The byte pair \u occurs (an escape, or an escaped backslash before a
    // u): some text of the line may read differently once unescaped. Set by
    // scanLine and LineSplitter; the compactor's scan leaves it false.
    bool unicodeEscape = false;

    friend bool operator==(const LineMarks&, const LineMarks&) = default;
};

// The patterns of a line, by one vector pass where the processor has one.
LineMarks scanLine(std::string_view line);

// The vector code that the reading uses ("avx512", "avx2", "sse2",
// "portable"): the best the processor has, or less when the environment
// variable TOVIK_VECTOR names less.
const char* vectorPathName();

// The lines of a file's bytes as they are read, each with its patterns
// (LineMarks, \u included), found in one pass over the bytes rather than a
// search for line feeds and a scan of each line. The caller reads into one
// buffer, hands over what it holds, and keeps the unfinished last line for
// the next read (moved to the buffer's start, or left where it is).
class LineSplitter {
public:
    enum class Instructions { best, avx512, avx2, sse2, portable };

    // `instructions` chooses the vector code (for tests and measuring): the
    // one named, or the best below it that the processor has; `best` is the
    // best the processor has (as far as TOVIK_VECTOR allows).
    explicit LineSplitter(Instructions instructions = Instructions::best);

    struct Line {
        size_t begin;     // in the buffer
        size_t end;       // at its line feed (or the end of the file)
        LineMarks marks;  // the timestamp counted from `begin`
    };

    // Looks at the buffer's bytes up to `end` that earlier calls did not
    // settle, and appends every line that ends there to `lines`. A pattern
    // that may go on past `end` waits for the next call. With `atEnd` the
    // file has no more bytes, and those after the last line feed form a
    // line too (when there are any).
    void split(const char* buffer, size_t end, bool atEnd, std::vector<Line>& lines);

    // Where the unfinished line begins.
    size_t unfinished() const { return begin_; }
    // The buffer's bytes from the unfinished line on were moved down by `by`.
    void moved(size_t by) {
        begin_ -= by;
        next_ -= by;
    }
    // The bytes before `at` were dropped; a new line begins there.
    void restart(size_t at) {
        begin_ = next_ = at;
        marks_ = LineMarks{};
    }

private:
    enum class Variant { avx512, avx2, sse2, portable };
    Variant variant_;
    size_t begin_ = 0;
    size_t next_ = 0;  // the bytes before it are settled
    LineMarks marks_;  // of the unfinished line so far
};

// Most bytes of a transcript are long strings under members that the reader
// never looks at: the text of tool results (message.content[].content and
// the whole toolUseResult), thinking text and signatures, the old and new
// text of edits. The JSON parser copies and unescapes every string, which is
// most of its work on such lines. The compactor lexes a line while it looks
// for the patterns, and can then give a copy of the line in which those
// strings are emptied. Parsing the copy gives the same outcome as parsing
// the line: a string is emptied only when it is certainly well-formed
// (no control character, only the escapes \" \\ \/ \b \f \n \r \t, valid
// UTF-8), so the copy is valid JSON exactly when the line is, and every
// value the reader looks at is left as it was. Anything unusual (a \u
// escape, a backslash outside a string, brackets out of place) means no
// copy, and the line is parsed whole.
//
// One compactor per thread; it keeps its buffers from line to line.
class LineCompactor {
public:
    enum class Instructions { best, avx2, avx2WithoutClmul, portable };

    // `instructions` chooses the vector code (for tests); `best` is the best
    // the processor has (as far as TOVIK_VECTOR allows); `avx2WithoutClmul`
    // is the AVX2 code as it runs on processors without carry-less
    // multiplication. Without vector code there is no compaction.
    explicit LineCompactor(Instructions instructions = Instructions::best);
    ~LineCompactor();
    LineCompactor(const LineCompactor&) = delete;
    LineCompactor& operator=(const LineCompactor&) = delete;

    // The patterns of the line, as scanLine gives them; the line is lexed on
    // the way, for compact().
    LineMarks scan(std::string_view line);

    // After scan() of the same line: the compacted copy, followed by
    // simdjson's padding, or nothing when the line should be parsed whole.
    // Without `prompts` the text of a prompt (message.content as text, the
    // "text" of its items) counts as unread too. With `prompts`, a prompt
    // text of a megabyte or more is taken out as well and replaced by the
    // placeholder "\u0000" followed by its number in rawTexts() (a parsed
    // string that starts with U+0000 cannot be anything else: a line with a
    // \u escape is never compacted). The copy stays valid until the next
    // call.
    std::optional<std::string_view> compact(std::string_view line, bool prompts);

    // After compact(): the texts taken out, as they stand between their
    // quotes in the line (valid UTF-8 with only the escapes \" \\ \/ \b
    // \f \n \r \t); views into the line.
    const std::vector<std::string_view>& rawTexts() const { return rawTexts_; }

    // After scan(): whether the lexing went through the whole line and found
    // it valid UTF-8 (compact() then need not check the strings it leaves
    // out).
    bool checkedUtf8() const { return utf8Checked_; }

    // Whether this compactor has vector code at all.
    bool compacts() const { return variant_ != Variant::none; }

private:
    enum class Variant { none, avx2, avx2Clmul, avx512 };

    bool findDrops(std::string_view line, bool prompts);

    Variant variant_;
    bool lexed_ = false;
    bool utf8Checked_ = false;  // the lexing found the whole line valid UTF-8
    std::vector<uint32_t> tokens_;  // structural bytes and unescaped quotes outside strings
    size_t tokenCount_ = 0;
    struct Drop {
        uint32_t open;  // the opening and the closing quote
        uint32_t close;
        bool placeholder;  // a prompt text, which the copy stands in for
    };
    std::vector<Drop> drops_;
    std::vector<std::string_view> rawTexts_;
    std::unique_ptr<char[]> copy_;
    size_t copyCapacity_ = 0;

    friend struct LinePass;
};

}  // namespace tovik::scan
