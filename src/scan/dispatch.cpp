// The choice of vector code: what the processor has, what TOVIK_VECTOR
// allows, and which instruction set's code each scan, split and pass runs.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "scan/lexer.h"
#include "scan/line_scan.h"
#include "scan/split.h"
#include "scan/vector_code.h"

#ifdef TOVIK_SCAN_X86
#include <cpuid.h>
#endif

namespace tovik::scan {

namespace {

// Buffers above these sizes are released before the next line.
constexpr size_t kKeptTokens = 1u << 20;
constexpr size_t kKeptCopy = 4u << 20;

#ifdef TOVIK_SCAN_X86
// The processor's vector instructions, asked for on first use only (asking
// is slow in a virtual machine, and a program that reads nothing should not
// pay for it at start-up).
struct CpuFeatures {
    bool sse2 = true;     // every x86-64 processor
    bool avx2 = false;
    bool clmul = false;   // carry-less multiply, VEX-encoded (with AVX)
    bool avx512 = false;  // with BW and VBMI, and PCLMUL
};

// TOVIK_VECTOR names the best vector code to use ("avx512", "avx2", "sse2",
// "portable"), for measuring and testing the others on a processor that has
// better. It can only take away: what the processor lacks stays unused.
void lowerByEnvironment(CpuFeatures& features) {
    const char* wanted = std::getenv("TOVIK_VECTOR");
    if (wanted == nullptr) return;
    const std::string_view name = wanted;
    if (name == "avx2") {
        features.avx512 = false;
    } else if (name == "sse2") {
        features.avx512 = features.avx2 = false;
    } else if (name == "portable") {
        features.avx512 = features.avx2 = features.sse2 = false;
    }
}

CpuFeatures detectCpuFeatures() {
    CpuFeatures features;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        lowerByEnvironment(features);
        return features;
    }
    const bool pclmul = (ecx & bit_PCLMUL) != 0;
    if ((ecx & bit_OSXSAVE) != 0 && (ecx & bit_AVX) != 0) {
        unsigned xcr0Low = 0, xcr0High = 0;
        __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
        // The system saves the vector registers: YMM (bits 1, 2) and ZMM (5 to 7).
        const bool ymm = (xcr0Low & 0x6) == 0x6;
        const bool zmm = (xcr0Low & 0xe6) == 0xe6;
        if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
            features.avx2 = ymm && (ebx & bit_AVX2) != 0;
            features.clmul = features.avx2 && pclmul;
            features.avx512 = zmm && pclmul && (ebx & bit_AVX512F) != 0 && (ebx & bit_AVX512BW) != 0 &&
                              (ecx & bit_AVX512VBMI) != 0;
        }
    }
    lowerByEnvironment(features);
    return features;
}

const CpuFeatures& cpuFeatures() {
    static const CpuFeatures features = detectCpuFeatures();
    return features;
}

bool haveSse2() { return cpuFeatures().sse2; }
bool haveAvx2() { return cpuFeatures().avx2; }
bool haveClmul() { return cpuFeatures().clmul; }
bool haveAvx512() { return cpuFeatures().avx512; }
#endif

}  // namespace

LineMarks scanLine(std::string_view line) {
    LineMarks marks;
#ifdef TOVIK_SCAN_X86
    if (haveAvx2())
        scanAvx2(line.data(), line.size(), marks);
    else if (haveSse2())
        scanSse2(line.data(), line.size(), marks);
    else
        scanScalar(line.data(), 0, line.size(), marks);
#else
    scanScalar(line.data(), 0, line.size(), marks);
#endif
    return marks;
}

const char* vectorPathName() {
#ifdef TOVIK_SCAN_X86
    if (haveAvx512()) return "avx512";
    if (haveAvx2()) return haveClmul() ? "avx2" : "avx2 without pclmul";
    if (haveSse2()) return "sse2";
#endif
    return "portable";
}

LineCompactor::LineCompactor(Instructions instructions) : variant_(Variant::none) {
#ifdef TOVIK_SCAN_X86
    if (instructions == Instructions::best && haveAvx512())
        variant_ = Variant::avx512;
    else if (instructions != Instructions::portable && haveAvx2())
        variant_ = instructions != Instructions::avx2WithoutClmul && haveClmul() ? Variant::avx2Clmul : Variant::avx2;
#else
    (void)instructions;
#endif
}

LineMarks LineCompactor::scan(std::string_view line) {
    lexed_ = false;
    if (variant_ == Variant::none) return scanLine(line);
    // One huge line does not pin its buffers for the thread's life.
    if (tokens_.size() > kKeptTokens) std::vector<uint32_t>().swap(tokens_);
    if (copyCapacity_ > kKeptCopy) {
        copy_.reset();
        copyCapacity_ = 0;
    }
    LinePass pass;
    LineMarks marks;
    pass.line = line.data();
    pass.size = line.size();
    // Token positions are 32 bits wide.
    pass.lexing = line.size() < (uint64_t{1} << 32);
    pass.tokens = tokens_.data();
    pass.capacity = tokens_.size();
    pass.owner = this;
#ifdef TOVIK_SCAN_X86
    if (variant_ == Variant::avx512)
        passAvx512(pass, marks);
    else if (variant_ == Variant::avx2Clmul)
        passAvx2Clmul(pass, marks);
    else
        passAvx2Shifts(pass, marks);
#endif
    lexed_ = pass.lexing && pass.inString == 0;
    utf8Checked_ = pass.utf8Checked;
    tokenCount_ = pass.count;
    return marks;
}

LineSplitter::LineSplitter(Instructions instructions) : variant_(Variant::portable) {
#ifdef TOVIK_SCAN_X86
    // Each choice falls back to the best below it that the processor has.
    const bool upToAvx512 = instructions == Instructions::best || instructions == Instructions::avx512;
    const bool upToAvx2 = upToAvx512 || instructions == Instructions::avx2;
    if (upToAvx512 && haveAvx512())
        variant_ = Variant::avx512;
    else if (upToAvx2 && haveAvx2())
        variant_ = Variant::avx2;
    else if (instructions == Instructions::sse2 || (upToAvx2 && haveSse2()))
        variant_ = Variant::sse2;
#else
    (void)instructions;
#endif
}

void LineSplitter::split(const char* buffer, size_t end, bool atEnd, std::vector<Line>& lines) {
    Splitting s{buffer, end, begin_, marks_, &lines};
    size_t i = next_;
#ifdef TOVIK_SCAN_X86
    if (variant_ == Variant::avx512)
        i = splitAvx512(s, i);
    else if (variant_ == Variant::avx2)
        i = splitAvx2(s, i);
    else if (variant_ == Variant::sse2)
        i = splitSse2(s, i);
#endif
    next_ = s.tail(i, atEnd);
    begin_ = s.begin;
    marks_ = s.marks;
    if (atEnd && begin_ < end) {
        lines.push_back({begin_, end, marks_});
        restart(end);
    }
}

}  // namespace tovik::scan
