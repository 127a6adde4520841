// The byte pass before the parse: the patterns it finds, and the compacted
// copy of a line, which must parse to the same outcome as the line itself.
#include "scan/line_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <simdjson.h>

#include "extract/prompts.h"
#include "scan/transcript_members.h"

namespace tovik::scan {
namespace {

using extract::appendUnescaped;
using extract::promptText;
using Instructions = LineCompactor::Instructions;

// The patterns as plain searches find them.
LineMarks referenceMarks(std::string_view line) {
    auto has = [&](std::string_view pattern) { return line.find(pattern) != std::string_view::npos; };
    LineMarks marks;
    marks.title = has("\"aiTitle\"") || has("\"customTitle\"");
    marks.user = has("\"type\":\"user\"");
    marks.toolUse = has("\"tool_use\"");
    marks.usage = has("\"usage\"");
    const size_t at = line.find("\"timestamp\":\"");
    if (at != std::string_view::npos) marks.timestamp = at + 13;
    marks.unicodeEscape = has("\\u");
    return marks;
}

std::vector<Instructions> allInstructions() {
    return {Instructions::best, Instructions::avx2, Instructions::avx2WithoutClmul, Instructions::portable};
}

// The variants with vector code of their own, compared with `best`.
std::vector<Instructions> lowerVectorInstructions() { return {Instructions::avx2, Instructions::avx2WithoutClmul}; }

// A small deterministic generator.
struct Random {
    uint64_t state;
    explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 7) {}
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }
};

// Text that looks like a tool's output as a JSON string body: escapes,
// multi-byte characters, and the patterns' words inside it.
std::string body(Random& random, size_t bytes) {
    static const char* const pieces[] = {
        "     12\xE2\x86\x92  const value = load(\\\"order\\\");\\n", "\\tfunc (c *Client) fetch() error {\\n",
        "path\\/to\\/file \\\\ done\\r\\n", "\\\"type\\\":\\\"user\\\" and \\\"usage\\\" \\\"tool_use\\\"",
        "caf\xC3\xA9 \xF0\x9F\x91\x8D ", "\\b\\f", "{ [ : , ] }", "\\\"timestamp\\\":\\\"2025-03-01T09:05:07Z\\\"",
        "plain words of a result ",
    };
    std::string text;
    while (text.size() < bytes) text += pieces[random.below(std::size(pieces))];
    return text;
}

// A line in a shape Claude Code writes, and whether the compactor can
// leave its long strings out when the prompt's text is read, and when it is
// not (short unread strings such as the timestamp may go either way).
struct Shaped {
    std::string line;
    bool compacts;
    bool compactsWithoutPrompts;
};

// Lines with long strings where the reader reads nothing and where it
// does, and with the members it reads in odd places and shapes.
std::vector<Shaped> shapedLines(Random& random) {
    const std::string ts = R"("timestamp":"2025-03-01T09:05:07.123Z")";
    std::vector<Shaped> lines;
    for (int i = 0; i < 40; ++i) {
        const std::string big = body(random, 200 + random.below(6000));
        const std::string other = body(random, 100 + random.below(3000));
        lines.push_back({R"({"parentUuid":"p","type":"user","message":{"role":"user","content":[{"tool_use_id":"t1","type":"tool_result","content":")" +
                             big + R"("}]},"toolUseResult":{"stdout":")" + other + R"(","stderr":"","interrupted":false},)" + ts + "}",
                         true, true});
        lines.push_back({R"({"type":"user","message":{"role":"user","content":")" + big + R"("},)" + ts + "}", false, true});
        lines.push_back({R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":")" + big +
                             R"("},{"type":"image","source":{"data":")" + other + R"("}}]},)" + ts + "}",
                         true, true});
        lines.push_back({R"({"message":{"model":"claude-opus","id":"msg_1","content":[{"type":"thinking","thinking":")" + big +
                             R"(","signature":")" + other +
                             R"("},{"type":"tool_use","id":"toolu_1","name":"Edit","input":{"file_path":"/a/)" + big +
                             R"(.go","old_string":")" + big + R"(","new_string":")" + other +
                             R"("}},{"type":"tool_use","name":"Bash","input":{"command":"git commit -m \")" + other +
                             R"(\"","description":")" + big +
                             R"("}}],"usage":{"input_tokens":10,"output_tokens":5}},"requestId":"r1","type":"assistant",)" + ts + "}",
                         true, true});
        lines.push_back({R"({"type":"user","message":[")" + big + R"("],"content":")" + other + R"(",)" + ts + "}", true, true});
        lines.push_back({R"({"type":"user","message":{"content":{"content":")" + big + R"("}},)" + ts + "}", false, false});
        lines.push_back({R"({"type":"user","message":{"content":[")" + big + R"(",[")" + other + R"("]]},)" + ts + "}", false, false});
        lines.push_back({R"({"type":"user","mess\u0061ge":{"content":")" + big +
                             R"("},"message":{"content":[{"cont\u0065nt":")" + other +
                             R"(","type":"text","text":"hello there"}]},)" + ts + "}",
                         false, false});
        lines.push_back({R"({"type":"user","message":{"content":"first"},"message":{"content":")" + big + R"("},)" + ts + "}",
                         false, true});
        // Every member that is read, long.
        const std::string longName = std::string(100, 'n');
        lines.push_back({R"({"type":")" + longName + R"(","requestId":")" + longName + R"(","message":{"model":")" +
                             longName + R"(","id":")" + longName + R"(","usage":{"input_tokens":1,"note":")" + longName +
                             R"("},"content":[{"type":")" + longName + R"(","name":")" + longName + R"(","text":")" + big +
                             R"(","input":{"file_path":")" + longName + R"(","notebook_path":")" + longName +
                             R"(","command":")" + other + R"(","description":")" + longName + R"("}}]},)" + ts + "}",
                         false, true});
        // Under a member nobody reads, long keys go too.
        lines.push_back({R"({"type":"user","toolUseResult":{")" + big + R"(":1,"k":{")" + other +
                             R"(":[true,null]}},"message":{"content":"x"},)" + ts + "}",
                         true, true});
        // Deep nesting under a member nobody reads is skipped, not walked.
        lines.push_back({R"({"deep":)" + std::string(70, '[') + "\"" + big + "\"" + std::string(70, ']') +
                             R"(,"type":"user","message":{"content":"x"},)" + ts + "}",
                         true, true});
    }
    return lines;
}

// Breaks a line in the ways that matter to a lexer.
std::string mutate(const std::string& line, Random& random) {
    static const std::string inserts[] = {
        "\"", "\\", "{", "}", "[", "]", ":", ",", "\\u0041", "\\ud800", "\\uDC00", "\\x", "\x01", "\t",
        "\xFF", "\xC3", "\xE2\x86", "\xED\xA0\x80", "\\\\", "\\\"", "\"aiTitle\"", " ", "\n",
    };
    std::string out = line;
    const size_t edits = 1 + random.below(3);
    for (size_t e = 0; e < edits && !out.empty(); ++e) {
        const size_t at = random.below(out.size());
        switch (random.below(4)) {
            case 0:
                out.insert(at, inserts[random.below(std::size(inserts))]);
                break;
            case 1:
                out.replace(at, 1, inserts[random.below(std::size(inserts))]);
                break;
            case 2:
                out.erase(at, 1 + random.below(8));
                break;
            default:
                out.resize(at);
                break;
        }
    }
    return out;
}

// Everything the reader looks up in an object that stands for `holder`, by
// its table of members and the way it looks them up (the first member of a
// name wins), and with `prompts` what the prompt rules look up.
void addReadView(Holder holder, simdjson::dom::object object, bool prompts, std::string& view) {
    for (const Member& member : kReadMembers) {
        if (member.holder != holder || (member.promptOnly && !prompts)) continue;
        view += member.key;
        view += '=';
        simdjson::dom::element value;
        if (object[member.key].get(value) != simdjson::SUCCESS) {
            view += "<none>;";
            continue;
        }
        simdjson::dom::object inner;
        simdjson::dom::array items;
        if (member.inside == Holder::content && value.get_array().get(items) == simdjson::SUCCESS) {
            view += '[';
            for (simdjson::dom::element item : items) {
                if (item.get_object().get(inner) == simdjson::SUCCESS)
                    addReadView(Holder::item, inner, prompts, view);
                else
                    view += "<not an object>";
                view += ',';
            }
            view += ']';
        } else if (member.inside == Holder::content) {
            // A text as content is read only as a prompt.
            view += prompts ? simdjson::minify(value) : std::string("<unread>");
        } else if (member.inside != Holder::none && value.get_object().get(inner) == simdjson::SUCCESS) {
            view += '{';
            addReadView(member.inside, inner, prompts, view);
            view += '}';
        } else {
            view += simdjson::minify(value);
        }
        view += ';';
    }
}

std::string readView(simdjson::dom::element root, bool prompts) {
    simdjson::dom::object record;
    if (root.get_object().get(record) != simdjson::SUCCESS) return "not an object";
    std::string view;
    addReadView(Holder::record, record, prompts, view);
    if (!prompts) return view;
    auto prompt = promptText(root);
    return view + "prompt=" + prompt.value_or("<none>");
}

// The outcome of parsing `bytes`: the read view, or the parse failing.
std::string outcome(std::string_view bytes, bool prompts) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(simdjson::padded_string(bytes)).get(root) != simdjson::SUCCESS) return "invalid";
    return readView(root, prompts);
}

TEST(LineScanTest, FindsThePatternsWhereverTheyAre) {
    const std::vector<std::string> lines = {
        "",
        "\"",
        R"("type":"user")",
        R"(x"type":"user)",  // cut short: no pattern
        R"({"a":"\"aiTitle\""})",
        R"({"customTitle":1,"usage":{},"tool_use":2})",
        R"({"timestamp":"1","timestamp":"2"})",
        std::string(63, ' ') + "\"usage\"",  // a quote at the end of a 64-byte block
        std::string(62, 'x') + "\"tool_use\"" + std::string(100, ' ') + "\"type\":\"user\"",
        std::string(127, 'x') + "\"timestamp\":\"",
        std::string(200, 'a') + "\"a",
        R"(\u)",
        R"({"a":"\\u"})",                               // an escaped backslash before a u
        std::string(15, ' ') + R"(\u)",                  // across the first 16 bytes
        std::string(31, ' ') + R"(\u)" + std::string(40, ' '),  // across 32 bytes
        std::string(64, ' ') + "\\",                   // a backslash last, no u after it
        std::string(99, ' ') + R"("tool\u005fuse")",
    };
    Random random(3);
    std::vector<std::string> all = lines;
    for (const auto& shaped : shapedLines(random)) {
        all.push_back(shaped.line);
        all.push_back(mutate(shaped.line, random));
    }
    for (Instructions instructions : allInstructions()) {
        LineCompactor compactor(instructions);
        for (const auto& line : all) {
            const LineMarks expected = referenceMarks(line);
            EXPECT_EQ(scanLine(line), expected) << line.substr(0, 200);
            // The compactor's scan need not look for \u.
            LineMarks lexed = compactor.scan(line);
            lexed.unicodeEscape = expected.unicodeEscape;
            EXPECT_EQ(lexed, expected) << line.substr(0, 200);
        }
    }
}

TEST(LineScanTest, CompactedLinesParseToTheSameOutcome) {
    Random random(5);
    const std::vector<Shaped> shaped = shapedLines(random);
    std::vector<std::string> mutated;
    for (const auto& line : shaped)
        for (int copies = 0; copies < 6; ++copies) mutated.push_back(mutate(line.line, random));

    for (Instructions instructions : allInstructions()) {
        LineCompactor compactor(instructions);
        if (!compactor.compacts()) continue;
        for (bool prompts : {true, false}) {
            // Compacts when it can, and the copy parses as the line does.
            // Gives the outcome and how many bytes were left out.
            auto check = [&](const std::string& line) {
                compactor.scan(line);
                const auto copy = compactor.compact(line, prompts);
                if (!copy) return std::optional<std::pair<std::string, size_t>>();
                EXPECT_LT(copy->size(), line.size());
                // The parser may read the padding after the copy.
                EXPECT_EQ(std::string(copy->data() + copy->size(), simdjson::SIMDJSON_PADDING),
                          std::string(simdjson::SIMDJSON_PADDING, '\0'));
                const std::string whole = outcome(line, prompts);
                EXPECT_EQ(outcome(*copy, prompts), whole) << prompts << " " << line.substr(0, 300);
                return std::optional(std::pair(whole, line.size() - copy->size()));
            };
            for (const auto& line : shaped) {
                const auto result = check(line.line);
                // The long strings are at least 100 bytes, the short ones less.
                const bool longOnesLeftOut = result && result->second >= 100;
                EXPECT_EQ(longOnesLeftOut, prompts ? line.compacts : line.compactsWithoutPrompts)
                    << prompts << " " << line.line.substr(0, 300);
                if (result) {
                    EXPECT_NE(result->first, "invalid");
                }
            }
            // Broken lines are compacted too when the lexing allows, and they
            // stay broken.
            size_t compacted = 0, invalid = 0;
            for (const auto& line : mutated) {
                const auto result = check(line);
                compacted += result.has_value();
                invalid += result && result->first == "invalid";
            }
            EXPECT_GT(compacted, 0u);
            EXPECT_GT(invalid, 0u);
        }
    }
}

TEST(LineScanTest, JudgesUtf8InLeftOutStringsAtEveryOffset) {
    const std::vector<std::pair<std::string, bool>> sequences = {
        {"\xC3\xA9", true},          {"\xE2\x86\x92", true},     {"\xF0\x9F\x91\x8D", true},
        {"\xF4\x8F\xBF\xBF", true},  {"\xED\x9F\xBF", true},      {"\xC3", false},
        {"\xE2\x86", false},         {"\x80", false},             {"\xC0\x80", false},
        {"\xE0\x80\x80", false},     {"\xED\xA0\x80", false},     {"\xF4\x90\x80\x80", false},
        {"\xF0\x80\x80\x80", false}, {"\xFF", false},             {"\xF0\x9F\x91", false},
    };
    for (Instructions instructions : allInstructions()) {
        LineCompactor compactor(instructions);
        if (!compactor.compacts()) continue;
        for (const auto& [sequence, valid] : sequences) {
            // The sequence at every place of the first three blocks, in a
            // string nothing reads, and once at the very end of the line.
            for (size_t offset = 0; offset < 200; ++offset) {
                const std::string prefix = R"({"type":"user","toolUseResult":")";
                std::string text(offset, 'x');
                text += sequence + std::string(150, 'y');
                const std::string line = prefix + text + R"("})";
                compactor.scan(line);
                const auto copy = compactor.compact(line, true);
                EXPECT_EQ(copy.has_value(), valid) << offset << " " << line;
                if (copy) {
                    EXPECT_EQ(outcome(*copy, true), outcome(line, true));
                }
            }
            const std::string cut = R"({"toolUseResult":")" + std::string(100, 'z') + sequence;
            compactor.scan(cut);
            EXPECT_FALSE(compactor.compact(cut, true).has_value());
        }
    }
}

TEST(LineScanTest, LeavesUnsettledLinesWhole) {
    const std::string big(300, 'x');
    const std::vector<std::string> whole = {
        // \u escapes are the parser's to judge.
        R"({"toolUseResult":")" + big + R"(\u0041"})",
        // A raw control character in a string: invalid, the parser says so.
        R"({"toolUseResult":")" + big + "\x01" + R"("})",
        // A backslash outside any string.
        R"({"toolUseResult":")" + big + R"("\})",
        // The string is never closed.
        R"({"toolUseResult":")" + big,
        // Nothing to leave out: the long string is read.
        R"({"type":"user","message":{"content":")" + big + R"("}})",
        // Something after the record.
        R"({"toolUseResult":")" + big + R"("} {})",
    };
    for (Instructions instructions : allInstructions()) {
        LineCompactor compactor(instructions);
        for (const auto& line : whole) {
            compactor.scan(line);
            EXPECT_FALSE(compactor.compact(line, true).has_value()) << line;
        }
        if (!compactor.compacts()) continue;
        const std::string line = R"({"toolUseResult":")" + big + R"(","type":"user"})";
        compactor.scan(line);
        auto copy = compactor.compact(line, true);
        ASSERT_TRUE(copy.has_value());
        EXPECT_EQ(*copy, R"({"toolUseResult":"","type":"user"})");
    }
}

TEST(LineScanTest, LongPromptTextsAreTakenFromTheLineAsTheParserReadsThem) {
    // A prompt text of a megabyte or more stands in the copy as a
    // placeholder; promptText reads it from the line's bytes and must come
    // to what the parse of the whole line gives, escapes and all.
    const std::string big = "Fix \\\"this\\\"\\n\\tand that\\\\ \\/ \\b\\f\\r caf\xC3\xA9 " + std::string(1u << 20, 'z');
    const std::string itemsLine = R"({"type":"user","message":{"content":[{"type":"text","text":")" + big +
                                  R"("},{"type":"image","text":")" + big + R"("},{"type":"text","text":"short tail"},)"
                                  R"({"type":"text","text":"second )" + big + R"("}]}})";
    const std::vector<std::string> lines = {
        R"({"type":"user","message":{"content":")" + big + R"("}})",
        itemsLine,
        // A noise marker far into a long prompt makes it noise.
        R"({"type":"user","message":{"content":")" + big + R"( <TASK-ID>7</task-id>"}})",
    };
    for (Instructions instructions : allInstructions()) {
        LineCompactor compactor(instructions);
        if (!compactor.compacts()) continue;
        for (const auto& line : lines) {
            SCOPED_TRACE(line.substr(0, 80));
            simdjson::dom::parser parser;
            simdjson::dom::element root;
            ASSERT_EQ(parser.parse(simdjson::padded_string(line)).get(root), simdjson::SUCCESS);
            const std::optional<std::string> expected = promptText(root);

            compactor.scan(line);
            const auto copy = compactor.compact(line, true);
            ASSERT_TRUE(copy.has_value());
            EXPECT_LT(copy->size(), 1000u);
            ASSERT_FALSE(compactor.rawTexts().empty());
            simdjson::dom::parser small;
            simdjson::dom::element compacted;
            ASSERT_EQ(small.parse(simdjson::padded_string(*copy)).get(compacted), simdjson::SUCCESS);
            EXPECT_EQ(promptText(compacted, &compactor.rawTexts()), expected);
        }
    }
    // Each escape the lexing lets through, undone.
    std::string unescaped;
    appendUnescaped(R"(a\"b\\c\/d\b\f\n\r\te)", unescaped);
    EXPECT_EQ(unescaped, "a\"b\\c/d\b\f\n\r\te");
}

// What a compactor makes of a line: its marks, whether it found the line
// lexed and valid UTF-8, and its copy with the prompts read and unread.
struct Verdict {
    LineMarks marks;
    bool checkedUtf8;
    std::optional<std::string> withPrompts;
    std::optional<std::string> withoutPrompts;
    std::vector<std::string> rawTexts;

    friend bool operator==(const Verdict&, const Verdict&) = default;
};

Verdict verdict(LineCompactor& compactor, std::string_view line) {
    Verdict v;
    v.marks = compactor.scan(line);
    v.checkedUtf8 = compactor.checkedUtf8();
    if (auto copy = compactor.compact(line, true)) v.withPrompts = std::string(*copy);
    for (std::string_view raw : compactor.rawTexts()) v.rawTexts.emplace_back(raw);
    if (auto copy = compactor.compact(line, false)) v.withoutPrompts = std::string(*copy);
    return v;
}

std::string describe(const Verdict& v) {
    return "checkedUtf8=" + std::to_string(v.checkedUtf8) + " withPrompts=" + v.withPrompts.value_or("<none>").substr(0, 120) +
           " withoutPrompts=" + v.withoutPrompts.value_or("<none>").substr(0, 120);
}

// Every vector variant judges `lines` as the best one does, and as plain
// searches and simdjson's UTF-8 check do where those settle it.
void expectVariantsAgree(const std::vector<std::string>& lines) {
    LineCompactor best(Instructions::best);
    if (!best.compacts()) GTEST_SKIP() << "this processor has no vector code for the compactor";
    for (Instructions instructions : lowerVectorInstructions()) {
        LineCompactor other(instructions);
        ASSERT_TRUE(other.compacts());
        for (const std::string& line : lines) {
            const Verdict expected = verdict(best, line);
            const Verdict got = verdict(other, line);
            // The compactor's scan need not look for \u.
            LineMarks marks = got.marks;
            const LineMarks reference = referenceMarks(line);
            marks.unicodeEscape = reference.unicodeEscape;
            EXPECT_EQ(marks, reference) << line.substr(0, 200);
            // Only a line found valid UTF-8 may be said to be.
            if (got.checkedUtf8) {
                EXPECT_TRUE(simdjson::validate_utf8(line.data(), line.size())) << line.substr(0, 200);
            }
            EXPECT_TRUE(got == expected) << static_cast<int>(instructions) << " " << line.substr(0, 200) << "\n  got "
                                         << describe(got) << "\n  best " << describe(expected);
        }
    }
}

// UTF-8 as simdjson judges it: each class of error, and the edges of what
// is valid.
const std::vector<std::pair<std::string, bool>>& utf8Sequences() {
    static const std::vector<std::pair<std::string, bool>> sequences = {
        {"\xC2\x80", true},              // U+0080, the first of two bytes
        {"\xDF\xBF", true},              // U+07FF
        {"\xE0\xA0\x80", true},          // U+0800
        {"\xED\x9F\xBF", true},          // U+D7FF, before the surrogates
        {"\xEE\x80\x80", true},          // U+E000, after them
        {"\xEF\xBF\xBF", true},          // U+FFFF
        {"\xF0\x90\x80\x80", true},      // U+10000
        {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF, the last
        {"\xC0\x80", false},             // overlong, two bytes
        {"\xC1\xBF", false},             // overlong, two bytes
        {"\xE0\x80\x80", false},         // overlong, three bytes
        {"\xE0\x9F\xBF", false},         // overlong, three bytes
        {"\xF0\x80\x80\x80", false},     // overlong, four bytes
        {"\xF0\x8F\xBF\xBF", false},     // overlong, four bytes
        {"\xED\xA0\x80", false},         // a surrogate
        {"\xED\xBF\xBF", false},         // a surrogate
        {"\xF4\x90\x80\x80", false},     // above U+10FFFF
        {"\xF5\x80\x80\x80", false},     // above U+10FFFF
        {"\xFF", false},                 // never in UTF-8
        {"\xFE", false},
        {"\x80", false},                 // a continuation alone
        {"\xC3\xA9\xA9", false},         // one continuation too many
        {"\xC3", false},                 // cut short
        {"\xE2\x86", false},
        {"\xF0\x9F\x91", false},
        {"\xE2x\x86", false},            // interrupted
        {"\xF0\x9F\x91\x8D\xF0\x9F\x91\x8D", true},
    };
    return sequences;
}

TEST(LineScanTest, VectorVariantsJudgeUtf8AlikeAtBlockEdges) {
    // Each sequence in a string nobody reads, so placed that it starts or
    // ends on either side of the 32- and 64-byte edges, and once as the last
    // text before the line's end (a line of 64 and of 65 bytes with it).
    std::vector<std::string> lines;
    const std::string head = R"({"toolUseResult":")";
    const std::string end = R"("})";
    for (const auto& [sequence, valid] : utf8Sequences()) {
        for (size_t edge : {31u, 32u, 63u, 64u, 127u, 128u}) {
            for (size_t start : {edge - 1, edge, edge + 1, edge - sequence.size(), edge + 1 - sequence.size()}) {
                if (start < head.size()) continue;
                std::string line = head + std::string(start - head.size(), 'x') + sequence;
                line += std::string(40, 'y') + end;
                lines.push_back(line);
            }
        }
        for (size_t total : {64u, 65u, 128u}) {
            const size_t fill = total - head.size() - sequence.size() - end.size();
            lines.push_back(head + std::string(fill, 'x') + sequence + end);
        }
    }
    expectVariantsAgree(lines);
    // The lexing settles these lines, so it must have judged their UTF-8.
    for (Instructions instructions : lowerVectorInstructions()) {
        LineCompactor compactor(instructions);
        if (!compactor.compacts()) GTEST_SKIP() << "this processor has no AVX2";
        for (const std::string& line : lines) {
            compactor.scan(line);
            EXPECT_EQ(compactor.checkedUtf8(), simdjson::validate_utf8(line.data(), line.size())) << line;
        }
    }
}

TEST(LineScanTest, VectorVariantsAgreeOnEveryEscapeAtBlockEdges) {
    // Every byte after a backslash, the backslash just before and on the
    // 32- and 64-byte edges, and one backslash escaping another across them.
    std::vector<std::string> lines;
    const std::string head = R"({"toolUseResult":")";
    for (size_t at : {30u, 31u, 32u, 62u, 63u, 64u}) {
        for (int byte = 1; byte < 256; ++byte) {
            std::string line = head + std::string(at - head.size(), 'x') + '\\' + static_cast<char>(byte);
            lines.push_back(line + std::string(50, 'y') + R"("})");
        }
        lines.push_back(head + std::string(at - head.size(), 'x') + "\\\\\\\"" + std::string(50, 'y') + R"("})");
        lines.push_back(head + std::string(at + 64 - head.size(), 'x') + "\\\\" + R"(","type":"user"})");
    }
    expectVariantsAgree(lines);
    // The simple escapes alone let the line be compacted.
    LineCompactor compactor(Instructions::avx2);
    if (!compactor.compacts()) GTEST_SKIP() << "this processor has no AVX2";
    for (const std::string& line : lines) {
        compactor.scan(line);
        const size_t slash = line.find('\\');
        const bool simple = std::string_view("\"\\/bfnrt").find(line[slash + 1]) != std::string_view::npos;
        EXPECT_EQ(compactor.compact(line, true).has_value(), simple) << line;
    }
}

TEST(LineScanTest, VectorVariantsAgreeOnLongAndBrokenLines) {
    Random random(11);
    std::vector<std::string> lines;
    for (const Shaped& shaped : shapedLines(random)) {
        lines.push_back(shaped.line);
        for (int copies = 0; copies < 4; ++copies) lines.push_back(mutate(shaped.line, random));
    }
    // Structure, strings and quotes across edges: records cut at every
    // length, so that each of their bytes is once the last; the first gives
    // up on its \u escape and only looks for patterns after it.
    const std::string records[] = {
        R"({"type":"user","message":{"content":[{"type":"tool_result","content":"caf\u00e9 \"x\" \\ )"
        "\xE2\x86\x92"
        R"( done"},{"type":"text","text":"hi"}]},"toolUseResult":{"stdout":"0123456789abcdefghij\n\t"},"timestamp":"2025-03-01T09:05:07Z"})",
        R"({"type":"user","message":{"content":[{"type":"tool_result","content":"caf)"
        "\xC3\xA9"
        R"( \"x\" \\ )"
        "\xF0\x9F\x91\x8D"
        R"( done with it all"},{"type":"text","text":"hi"}]},"toolUseResult":{"stdout":"0123456789abcdefghij\n\t"},"usage":{"a":[1,2]},"timestamp":"2025-03-01T09:05:07Z"})",
    };
    for (const std::string& record : records)
        for (size_t length = 0; length <= record.size(); ++length) lines.push_back(record.substr(0, length));
    expectVariantsAgree(lines);
}

TEST(LineScanTest, FusedUtf8CheckMatchesSimdjsonOnRandomText) {
    // Random bytes, mostly of the shapes UTF-8 takes, inside one string
    // nobody reads: the lexing settles the line, so its judgement of the
    // UTF-8 must be simdjson's.
    static const unsigned char kBytes[] = {'a',  ' ',  'z',  0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                           0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3,
                                           0xF4, 0xF5, 0xFF};
    std::vector<std::string> lines;
    Random random(17);
    size_t valid = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string text(random.below(160), 'x');
        const size_t changes = 1 + random.below(4);
        for (size_t c = 0; c < changes && !text.empty(); ++c) {
            // Either one random byte or a valid character.
            const size_t at = random.below(text.size());
            if (random.below(2) == 0) {
                text[at] = static_cast<char>(kBytes[random.below(std::size(kBytes))]);
            } else {
                const auto& [sequence, ok] = utf8Sequences()[random.below(8)];
                text.replace(at, std::min(sequence.size(), text.size() - at), sequence);
            }
        }
        lines.push_back(R"({"toolUseResult":")" + text + R"("})");
        valid += simdjson::validate_utf8(lines.back().data(), lines.back().size());
    }
    // Both outcomes are well represented.
    ASSERT_GT(valid, 400u);
    ASSERT_LT(valid, 3600u);
    expectVariantsAgree(lines);
    for (Instructions instructions : {Instructions::best, Instructions::avx2, Instructions::avx2WithoutClmul}) {
        LineCompactor compactor(instructions);
        if (!compactor.compacts()) GTEST_SKIP() << "this processor has no vector code for the compactor";
        for (const std::string& line : lines) {
            compactor.scan(line);
            EXPECT_EQ(compactor.checkedUtf8(), simdjson::validate_utf8(line.data(), line.size())) << line;
        }
    }
}

using Found = std::vector<std::pair<std::string, LineMarks>>;

// The lines of a file and their marks, as plain searches find them.
Found referenceLines(std::string_view data) {
    Found found;
    size_t begin = 0;
    while (begin < data.size()) {
        size_t end = data.find('\n', begin);
        if (end == std::string_view::npos) end = data.size();
        const std::string_view line = data.substr(begin, end - begin);
        found.emplace_back(std::string(line), referenceMarks(line));
        begin = end + 1;
    }
    return found;
}

// Feeds a splitter the way the file reader does: `chunk` bytes per read into
// a buffer that keeps the unfinished line, moved to its start.
Found splitInReads(std::string_view data, size_t chunk, LineSplitter::Instructions instructions) {
    LineSplitter splitter(instructions);
    std::string buffer;
    std::vector<LineSplitter::Line> lines;
    Found found;
    auto take = [&] {
        for (const auto& line : lines)
            found.emplace_back(buffer.substr(line.begin, line.end - line.begin), line.marks);
        lines.clear();
    };
    for (size_t at = 0; at < data.size(); at += chunk) {
        buffer.append(data.substr(at, chunk));
        splitter.split(buffer.data(), buffer.size(), false, lines);
        take();
        const size_t begin = splitter.unfinished();
        buffer.erase(0, begin);
        splitter.moved(begin);
    }
    splitter.split(buffer.data(), buffer.size(), true, lines);
    take();
    return found;
}

TEST(LineSplitterTest, FindsTheLinesAndTheirPatternsHoweverTheBytesArrive) {
    Random random(11);
    std::vector<std::string> files = {
        "",
        "\n",
        "\n\n\"usage\"\n\n",
        "\"usage\"",                                              // the last line has no line feed
        "\"usa\nge\"\n\"type\":\"user\"\r\n",                      // a pattern cut by a line feed
        "x\\\nu\"tool_use\"\n\\",                                  // a backslash before a line feed, and last
        std::string(47, ' ') + "\"customTitle\"\n" + std::string(40, 'a') + "\\u\n",
        R"({"a":"\\u"})" "\n" R"("tool\u005fuse")",
    };
    // Every pattern, and a \u pair, at every offset around the edges of the
    // vector blocks (16, 32 and 64 bytes): lines of lengths that step through
    // them.
    {
        std::string file;
        for (size_t k = 0; k < 140; ++k) {
            file += std::string(k, 'x') + "\"tool_use\"\\u" + std::string(k % 7, '\xC3') + "\"usage\"\n";
            file += std::string(k % 67, 'y') + "\"timestamp\":\"2026\",\"type\":\"user\",\"aiTitle\"\\\n";
            // Bytes of 128 or more whose low seven bits spell the letters.
            file += std::string(k % 5, 'z') + "\"\xE1\xE9" "Title\",\"\xF5\xF3" "age\"\n";
        }
        files.push_back(std::move(file));
    }
    // Files of the shaped lines, some cut and spliced, with and without a
    // line feed after the last.
    for (int f = 0; f < 6; ++f) {
        std::string file;
        for (const auto& shaped : shapedLines(random)) {
            file += random.below(3) == 0 ? mutate(shaped.line, random) : shaped.line;
            file += '\n';
        }
        if (f % 2 == 1) file.pop_back();
        files.push_back(std::move(file));
    }
    // Each names the best below it the processor has where it lacks one.
    const LineSplitter::Instructions variants[] = {LineSplitter::Instructions::best, LineSplitter::Instructions::avx512,
                                                   LineSplitter::Instructions::avx2, LineSplitter::Instructions::sse2,
                                                   LineSplitter::Instructions::portable};
    for (const auto& file : files) {
        const Found expected = referenceLines(file);
        for (size_t chunk : {size_t{1}, size_t{2}, size_t{13}, size_t{16}, size_t{31}, size_t{47}, size_t{48},
                             size_t{49}, size_t{97}, size_t{4096}, file.size() + 1}) {
            for (LineSplitter::Instructions instructions : variants) {
                const Found found = splitInReads(file, chunk, instructions);
                ASSERT_EQ(found.size(), expected.size()) << "read size " << chunk << " in " << file.substr(0, 80);
                for (size_t i = 0; i < found.size(); ++i) {
                    EXPECT_EQ(found[i].first, expected[i].first) << "line " << i << ", read size " << chunk;
                    EXPECT_EQ(found[i].second, expected[i].second) << "line " << i << ", read size " << chunk << ": "
                                                                   << expected[i].first.substr(0, 120);
                }
            }
        }
    }
}

}  // namespace
}  // namespace tovik::scan
