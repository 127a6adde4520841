// The reading path on lines shaped like Claude Code's: prompts, tool results
// of 1 to 200 KB, replies with usage and tool uses, lines of kinds that are
// never parsed, and lines outside the window. Everything is generated here,
// so the figures do not depend on anybody's transcripts.
//
//   tovik_bench                              all benchmarks
//   tovik_bench --benchmark_filter=ReadLine  one family
//
// The time zone is Europe/Berlin unless TZ is set, so the UTC offset of every
// surviving line is looked up in a zone with daylight saving.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <simdjson.h>

#include "scan/line_scan.h"
#include "extract/reader.h"
#include "extract/store.h"

namespace {

using tovik::extract::FileState;
using tovik::extract::Window;

// A small deterministic generator, so every run sees the same bytes.
struct Random {
    uint64_t state;
    explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }
    template <size_t N>
    const char* pick(const char* const (&items)[N]) {
        return items[below(N)];
    }
};

const char* const kWords[] = {"order",  "cache", "client", "stream", "token", "config",
                              "result", "index", "bundle", "worker", "export", "header",
                              "nonce",  "queue", "region", "filter", "report", "session"};

// One line of source code as a JSON string body: escaped quotes, a tab, the
// arrow Claude Code puts after line numbers (3 bytes of UTF-8) and "\n".
std::string codeLine(Random& random, int number) {
    char head[32];
    std::snprintf(head, sizeof head, "%6d\xE2\x86\x92", number);
    std::string line = head;
    switch (random.below(4)) {
        case 0:
            line += "import { ";
            line += random.pick(kWords);
            line += " } from './";
            line += random.pick(kWords);
            line += "';";
            break;
        case 1:
            line += "  const ";
            line += random.pick(kWords);
            line += " = await ";
            line += random.pick(kWords);
            line += "(\\\"";
            line += random.pick(kWords);
            line += "\\\", { timeout: 270 });";
            break;
        case 2:
            line += "\\tfunc (c *Client) ";
            line += random.pick(kWords);
            line += "(ctx context.Context) error {";
            break;
        default:
            line += "def ";
            line += random.pick(kWords);
            line += "(self, key: int = 85) -> dict:";
    }
    return line + "\\n";
}

std::string textOfSize(Random& random, size_t bytes) {
    std::string text;
    for (int number = 1; text.size() < bytes; ++number) text += codeLine(random, number);
    return text;
}

// The members Claude Code writes around every record.
std::string envelope(Random& random) {
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "%08llx-4e1e-afc2-%012llx",
                  static_cast<unsigned long long>(random.next() & 0xffffffffu),
                  static_cast<unsigned long long>(random.next() & 0xffffffffffffull));
    return std::string(R"({"parentUuid":")") + uuid +
           R"(","isSidechain":false,"userType":"external","entrypoint":"cli","cwd":"/home/user/code/api-gateway",)"
           R"("sessionId":"8a636646-0952-4c59-af89-acd1390221c6","version":"2.1.187","gitBranch":"main",)";
}

std::string timestampAt(int64_t t) {
    time_t when = static_cast<time_t>(t);
    struct tm utc;
    gmtime_r(&when, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.123Z", &utc);
    return text;
}

std::string tail(int64_t t) {
    return R"(,"uuid":"79493e1e-4f4d-45c1-b0a4-890e00747983","timestamp":")" + timestampAt(t) + R"("})";
}

std::string promptLine(Random& random, int64_t t) {
    std::string prompt = "Make the ";
    prompt += random.pick(kWords);
    prompt += " page load faster, it takes 3s on cold start. Check the ";
    prompt += random.pick(kWords);
    prompt += " module first.";
    return envelope(random) + R"("type":"user","message":{"role":"user","content":")" + prompt + "\"}" +
           tail(t);
}

// A tool's result: the text twice, as Claude Code keeps it in the message
// and again in "toolUseResult".
std::string toolResultLine(Random& random, int64_t t, size_t bytes) {
    std::string text = textOfSize(random, bytes / 2);
    return envelope(random) +
           R"("type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_01Ka7ftEqrNLYJuBktXPA4ee",)"
           R"("type":"tool_result","content":")" +
           text + R"("}]},"toolUseResult":{"type":"text","file":{"filePath":"/home/user/code/api-gateway/src/a.ts",)"
                  R"("content":")" +
           text + R"(","numLines":132,"startLine":1,"totalLines":132}})" + tail(t);
}

std::string usage() {
    return R"("usage":{"input_tokens":3,"cache_creation_input_tokens":8216,"cache_read_input_tokens":17842,)"
           R"("cache_creation":{"ephemeral_5m_input_tokens":8216,"ephemeral_1h_input_tokens":0},"output_tokens":9,)"
           R"("service_tier":"standard"})";
}

// A model reply with one tool use and its usage.
std::string toolUseReply(Random& random, int64_t t, int id) {
    static const char* const uses[] = {
        R"({"type":"tool_use","id":"toolu_01","name":"Edit","input":{"file_path":"/home/user/code/api-gateway/src/handlers.go","old_string":"return nil","new_string":"return err"}})",
        R"({"type":"tool_use","id":"toolu_02","name":"Read","input":{"file_path":"/home/user/code/api-gateway/src/errors.go"}})",
        R"({"type":"tool_use","id":"toolu_03","name":"Bash","input":{"command":"go test ./...","description":"Run the gateway tests"}})",
        R"({"type":"tool_use","id":"toolu_04","name":"Grep","input":{"pattern":"rateLimit","path":"src"}})",
    };
    char messageId[48];
    std::snprintf(messageId, sizeof messageId, "msg_01AaarvLNbpJdCqq%06d", id);
    return envelope(random) + R"("message":{"model":"claude-opus-4-5-20251101","id":")" + messageId +
           R"(","type":"message","role":"assistant","content":[)" + random.pick(uses) +
           R"(],"stop_reason":null,"stop_sequence":null,)" + usage() + R"(},"requestId":"req_011CV)" +
           std::to_string(id) + R"(","type":"assistant")" + tail(t);
}

// A model reply with thinking text and usage, no tool use.
std::string thinkingReply(Random& random, int64_t t, int id) {
    std::string thinking;
    while (thinking.size() < 1200) {
        thinking += "The ";
        thinking += random.pick(kWords);
        thinking += " filter is computed before the ";
        thinking += random.pick(kWords);
        thinking += " is loaded, so the first request sees a stale value. ";
    }
    char messageId[48];
    std::snprintf(messageId, sizeof messageId, "msg_01AaarvLNbpJdCqq%06d", id);
    return envelope(random) + R"("message":{"model":"claude-opus-4-5-20251101","id":")" + messageId +
           R"(","type":"message","role":"assistant","content":[{"type":"thinking","thinking":")" + thinking +
           R"(","signature":"tk3TbASkLOHuE78ifdaxzS"}],"stop_reason":null,)" + usage() +
           R"(},"requestId":"req_011CV)" + std::to_string(id) + R"(","type":"assistant")" + tail(t);
}

// A record of a kind the reader never parses.
std::string progressLine(Random& random, int64_t t) {
    return envelope(random) +
           R"("type":"progress","data":{"type":"hook_progress","hookEvent":"SessionStart","hookName":"SessionStart:startup",)"
           R"("command":"/home/user/.claude/hooks/waiting.sh clear"},"parentToolUseID":"45cc23f5")" +
           tail(t);
}

std::string titleLine(Random&) {
    return R"({"type":"ai-title","sessionId":"8a636646-0952-4c59-af89-acd1390221c6","aiTitle":"Add rate limiting to the public endpoints"})";
}

void useTimeZone() {
    setenv("TZ", "Europe/Berlin", 0);
    tzset();
}

Window dayWindow() {
    useTimeZone();
    return *tovik::extract::window("2026-12-15", "2026-12-15");
}

// 10:00 UTC on the day asked for, and the same time a week before it.
int64_t inside() { return dayWindow().start + 10 * 3600; }
int64_t outside() { return dayWindow().start - 7 * 86400 + 10 * 3600; }

enum Kind { kPrompt, kToolResult, kToolUse, kThinking, kProgress, kTitle, kToolResultOutside, kToolUseOutside };

std::string lineOf(Kind kind, size_t bytes) {
    Random random(7);
    switch (kind) {
        case kPrompt: return promptLine(random, inside());
        case kToolResult: return toolResultLine(random, inside(), bytes);
        case kToolUse: return toolUseReply(random, inside(), 1);
        case kThinking: return thinkingReply(random, inside(), 1);
        case kProgress: return progressLine(random, inside());
        case kTitle: return titleLine(random);
        case kToolResultOutside: return toolResultLine(random, outside(), bytes);
        case kToolUseOutside: return toolUseReply(random, outside(), 1);
    }
    return {};
}

// One line read again and again into one file's state. The lines are chosen
// so that the state does not grow (the prompt is counted once, the reply's
// usage is kept once under its id, the notes and file names repeat).
void BM_ReadLine(benchmark::State& benchState, Kind kind, size_t bytes) {
    const Window window = dayWindow();
    const std::string text = lineOf(kind, bytes);
    const simdjson::padded_string line(text);
    FileState fileState;
    for (auto _ : benchState) {
        tovik::extract::readLine(std::string_view(line.data(), line.size()), fileState, window, true);
        benchmark::ClobberMemory();
    }
    benchState.SetBytesProcessed(static_cast<int64_t>(benchState.iterations()) * static_cast<int64_t>(line.size()));
    benchState.counters["line_bytes"] = static_cast<double>(line.size());
}

BENCHMARK_CAPTURE(BM_ReadLine, prompt, kPrompt, 0);
BENCHMARK_CAPTURE(BM_ReadLine, tool_result_1k, kToolResult, 1 << 10);
BENCHMARK_CAPTURE(BM_ReadLine, tool_result_16k, kToolResult, 16 << 10);
BENCHMARK_CAPTURE(BM_ReadLine, tool_result_200k, kToolResult, 200 << 10);
BENCHMARK_CAPTURE(BM_ReadLine, reply_tool_use_usage, kToolUse, 0);
BENCHMARK_CAPTURE(BM_ReadLine, reply_thinking_usage, kThinking, 0);
BENCHMARK_CAPTURE(BM_ReadLine, progress_never_parsed, kProgress, 0);
BENCHMARK_CAPTURE(BM_ReadLine, title, kTitle, 0);
BENCHMARK_CAPTURE(BM_ReadLine, outside_tool_result_16k, kToolResultOutside, 16 << 10);
BENCHMARK_CAPTURE(BM_ReadLine, outside_tool_result_200k, kToolResultOutside, 200 << 10);
BENCHMARK_CAPTURE(BM_ReadLine, outside_reply, kToolUseOutside, 0);

// The byte pass alone, then with the compacted copy, per byte: the lexing of
// a long line (strings, escapes, structure, UTF-8) and, after it, the copy
// without the strings nobody reads.
using Instructions = tovik::scan::LineCompactor::Instructions;

void BM_Lex(benchmark::State& benchState, Instructions instructions, Kind kind, size_t bytes) {
    const std::string line = lineOf(kind, bytes);
    tovik::scan::LineCompactor compactor(instructions);
    if (!compactor.compacts()) {
        benchState.SkipWithError("this processor has no vector code for the compactor");
        return;
    }
    for (auto _ : benchState) benchmark::DoNotOptimize(compactor.scan(line));
    benchState.SetBytesProcessed(static_cast<int64_t>(benchState.iterations()) * static_cast<int64_t>(line.size()));
}

void BM_LexCompact(benchmark::State& benchState, Instructions instructions, Kind kind, size_t bytes) {
    const std::string line = lineOf(kind, bytes);
    tovik::scan::LineCompactor compactor(instructions);
    if (!compactor.compacts()) {
        benchState.SkipWithError("this processor has no vector code for the compactor");
        return;
    }
    for (auto _ : benchState) {
        benchmark::DoNotOptimize(compactor.scan(line));
        const auto copy = compactor.compact(line, true);
        if (!copy) {
            benchState.SkipWithError("the line was not compacted");
            return;
        }
        benchmark::DoNotOptimize(copy->data());
    }
    benchState.SetBytesProcessed(static_cast<int64_t>(benchState.iterations()) * static_cast<int64_t>(line.size()));
}

BENCHMARK_CAPTURE(BM_Lex, best_tool_result_16k, Instructions::best, kToolResult, 16 << 10);
BENCHMARK_CAPTURE(BM_Lex, avx2_tool_result_16k, Instructions::avx2, kToolResult, 16 << 10);
BENCHMARK_CAPTURE(BM_Lex, best_tool_result_200k, Instructions::best, kToolResult, 200 << 10);
BENCHMARK_CAPTURE(BM_Lex, avx2_tool_result_200k, Instructions::avx2, kToolResult, 200 << 10);
BENCHMARK_CAPTURE(BM_Lex, avx2_shifts_tool_result_200k, Instructions::avx2WithoutClmul, kToolResult, 200 << 10);
BENCHMARK_CAPTURE(BM_Lex, best_reply_thinking, Instructions::best, kThinking, 0);
BENCHMARK_CAPTURE(BM_Lex, avx2_reply_thinking, Instructions::avx2, kThinking, 0);
BENCHMARK_CAPTURE(BM_Lex, avx2_shifts_reply_thinking, Instructions::avx2WithoutClmul, kThinking, 0);
BENCHMARK_CAPTURE(BM_LexCompact, best_tool_result_16k, Instructions::best, kToolResult, 16 << 10);
BENCHMARK_CAPTURE(BM_LexCompact, avx2_tool_result_16k, Instructions::avx2, kToolResult, 16 << 10);
BENCHMARK_CAPTURE(BM_LexCompact, best_tool_result_200k, Instructions::best, kToolResult, 200 << 10);
BENCHMARK_CAPTURE(BM_LexCompact, avx2_tool_result_200k, Instructions::avx2, kToolResult, 200 << 10);

// The parse alone, for reference: what readLine costs beyond it is the byte
// searches, the timestamp, the local time and the bookkeeping.
void BM_ParseOnly(benchmark::State& benchState, Kind kind, size_t bytes) {
    const simdjson::padded_string line(lineOf(kind, bytes));
    simdjson::dom::parser parser;
    for (auto _ : benchState) {
        simdjson::dom::element root;
        auto error = parser.parse(line).get(root);
        benchmark::DoNotOptimize(error);
    }
    benchState.SetBytesProcessed(static_cast<int64_t>(benchState.iterations()) * static_cast<int64_t>(line.size()));
}

BENCHMARK_CAPTURE(BM_ParseOnly, prompt, kPrompt, 0);
BENCHMARK_CAPTURE(BM_ParseOnly, tool_result_16k, kToolResult, 16 << 10);
BENCHMARK_CAPTURE(BM_ParseOnly, tool_result_200k, kToolResult, 200 << 10);
BENCHMARK_CAPTURE(BM_ParseOnly, reply_tool_use_usage, kToolUse, 0);

// The local day, hour and minute of a record, as every surviving line needs
// them: instants a few seconds apart, as consecutive records are.
void BM_LocalTime(benchmark::State& benchState) {
    const int64_t start = static_cast<int64_t>(dayWindow().start);
    int64_t t = start;
    for (auto _ : benchState) {
        benchmark::DoNotOptimize(tovik::extract::localTime(t));
        t = t + 7 < start + 86400 ? t + 7 : start;
    }
}
BENCHMARK(BM_LocalTime);

// A transcript of about 8 MB in the proportions of real ones (by bytes, four
// fifths tool results), spread over two days of which one is asked for.
std::string transcriptContent() {
    useTimeZone();
    const int64_t dayStart = static_cast<int64_t>(dayWindow().start);
    Random random(11);
    std::string content;
    int id = 0;
    // The first half of the file falls on the day before, the rest on the
    // day asked for.
    int64_t t = dayStart - 86400 + 8 * 3600;
    content += titleLine(random) + "\n";
    while (content.size() < (8u << 20)) {
        content += promptLine(random, t) + "\n";
        for (int step = 0; step < 6; ++step) {
            content += thinkingReply(random, t, ++id) + "\n";
            content += toolUseReply(random, t, ++id) + "\n";
            const size_t size =
                random.below(10) == 0 ? (64u << 10) + random.below(128u << 10) : 1024 + random.below(12u << 10);
            content += toolResultLine(random, t, size) + "\n";
            content += progressLine(random, t) + "\n";
            t += 20;
        }
        t += 300;
        if (content.size() > (4u << 20) && t < dayStart) t = dayStart + 8 * 3600;
    }
    return content;
}

// The line splitter alone, per byte of that transcript, fed in reads of
// 512 KB as the file reader does.
using SplitInstructions = tovik::scan::LineSplitter::Instructions;

void BM_Split(benchmark::State& benchState, SplitInstructions instructions) {
    static const std::string content = transcriptContent();
    constexpr size_t kRead = 512u << 10;
    std::vector<tovik::scan::LineSplitter::Line> lines;
    size_t count = 0;
    for (auto _ : benchState) {
        tovik::scan::LineSplitter splitter(instructions);
        count = 0;
        for (size_t at = 0; at < content.size(); at += kRead) {
            const size_t end = std::min(at + kRead, content.size());
            splitter.split(content.data(), end, end == content.size(), lines);
            count += lines.size();
            lines.clear();
        }
        benchmark::DoNotOptimize(count);
    }
    benchState.SetBytesProcessed(static_cast<int64_t>(benchState.iterations()) * static_cast<int64_t>(content.size()));
    benchState.counters["lines"] = static_cast<double>(count);
}

BENCHMARK_CAPTURE(BM_Split, best, SplitInstructions::best)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Split, avx2, SplitInstructions::avx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Split, sse2, SplitInstructions::sse2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Split, portable, SplitInstructions::portable)->Unit(benchmark::kMillisecond);

class TranscriptFile : public benchmark::Fixture {
public:
    void SetUp(const benchmark::State&) override {
        if (!path.empty()) return;
        const std::string content = transcriptContent();
        std::string folder = (std::filesystem::temp_directory_path() / "tovik-bench-XXXXXX").string();
        if (!mkdtemp(folder.data())) std::abort();
        directory = folder;
        path = directory + "/transcript.jsonl";
        std::ofstream(path, std::ios::binary) << content;
        bytes = content.size();
    }

    static void removeFile() {
        if (directory.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }

    static inline std::string directory;
    static inline std::string path;
    static inline size_t bytes = 0;
};

BENCHMARK_DEFINE_F(TranscriptFile, ReadTranscript)(benchmark::State& benchState) {
    const Window window = dayWindow();
    size_t days = 0;
    for (auto _ : benchState) {
        auto buckets = tovik::extract::readTranscript(path, window);
        days = buckets.size();
        benchmark::DoNotOptimize(buckets);
    }
    if (days != 1) benchState.SkipWithError("the generated transcript should give one day");
    benchState.SetBytesProcessed(static_cast<int64_t>(benchState.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK_REGISTER_F(TranscriptFile, ReadTranscript)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("vector_path", tovik::scan::vectorPathName());
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TranscriptFile::removeFile();
    return 0;
}
