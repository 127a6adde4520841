// libFuzzer target: the bytes of one transcript, fed to the line reader line
// by line, parsed both from a copy and in place; the input as one line to
// each vector variant of the compactor, which must judge it alike; and the
// input as a file to each variant of the line splitter, which must split it
// alike however the bytes arrive.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "scan/line_scan.h"
#include "fuzz/harness.h"

namespace {

using tovik::scan::LineCompactor;
using Instructions = LineCompactor::Instructions;

const tovik::extract::Window& fixedWindow() {
    // A year, so that mutated timestamps often still land inside it.
    static const tovik::extract::Window window = [] {
        auto made = tovik::extract::window("2025-01-01", "2025-12-31");
        if (!made) std::abort();
        return *made;
    }();
    return window;
}

struct Verdict {
    tovik::scan::LineMarks marks;
    bool checkedUtf8 = false;
    std::optional<std::string> copies[2];  // with the prompts read, and without
    std::vector<std::string> rawTexts;

    friend bool operator==(const Verdict&, const Verdict&) = default;
};

bool parses(std::string_view bytes) {
    static simdjson::dom::parser parser;
    simdjson::dom::element root;
    return parser.parse(simdjson::padded_string(bytes)).get(root) == simdjson::SUCCESS;
}

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

Verdict judge(LineCompactor& compactor, std::string_view line) {
    Verdict v;
    v.marks = compactor.scan(line);
    v.checkedUtf8 = compactor.checkedUtf8();
    if (v.checkedUtf8 && !simdjson::validate_utf8(line.data(), line.size()))
        broken("the lexing found a line valid UTF-8 that is not");
    for (bool prompts : {true, false}) {
        const auto copy = compactor.compact(line, prompts);
        if (!copy) continue;
        v.copies[prompts ? 0 : 1] = std::string(*copy);
        if (prompts)
            for (std::string_view raw : compactor.rawTexts()) v.rawTexts.emplace_back(raw);
    }
    return v;
}

// Every vector variant of the compactor gives the same marks, the same
// judgement of the line and the same copies; a copy parses exactly when the
// line does.
void checkCompactors(std::string_view line) {
    static LineCompactor best(Instructions::best);
    static LineCompactor avx2(Instructions::avx2);
    static LineCompactor avx2Shifts(Instructions::avx2WithoutClmul);
    if (!best.compacts()) return;
    const Verdict expected = judge(best, line);
    for (const auto& copy : expected.copies)
        if (copy && parses(*copy) != parses(line)) broken("a compacted copy parses otherwise than its line");
    for (LineCompactor* other : {&avx2, &avx2Shifts}) {
        if (!other->compacts()) continue;
        if (!(judge(*other, line) == expected)) broken("the AVX2 and the best compactor judge a line differently");
    }
}

using tovik::scan::LineSplitter;

// The lines (as positions in the input) and their marks, the input handed
// over `read` bytes more at a time, the buffer kept whole.
std::vector<LineSplitter::Line> splitInReads(std::string_view data, size_t read, LineSplitter::Instructions which) {
    LineSplitter splitter(which);
    std::vector<LineSplitter::Line> lines;
    for (size_t end = read; end < data.size(); end += read) splitter.split(data.data(), end, false, lines);
    splitter.split(data.data(), data.size(), true, lines);
    return lines;
}

bool sameLines(const std::vector<LineSplitter::Line>& a, const std::vector<LineSplitter::Line>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].begin != b[i].begin || a[i].end != b[i].end || !(a[i].marks == b[i].marks)) return false;
    return true;
}

// Every variant of the splitter finds the same lines and marks as the
// portable one, in one read and in reads of a size the input chooses.
void checkSplitters(std::string_view data) {
    using Which = LineSplitter::Instructions;
    const auto expected = splitInReads(data, data.size() + 1, Which::portable);
    const size_t read = 1 + (data.empty() ? 0 : static_cast<unsigned char>(data[0]) % 97);
    for (Which which : {Which::avx512, Which::avx2, Which::sse2})
        for (size_t size : {data.size() + 1, read})
            if (!sameLines(splitInReads(data, size, which), expected))
                broken("a vector variant of the splitter splits otherwise than the portable one");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "UTC", 1);
    tzset();
    fixedWindow();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    tovik::fuzz::abortOn(tovik::fuzz::checkLineReader(bytes, fixedWindow()));
    checkCompactors(bytes);
    checkSplitters(bytes);
    return 0;
}
