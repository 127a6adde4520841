#pragma once

#include <cstddef>

#include "scan/line_scan.h"

// The vector code of the byte scans, one file per instruction set: what
// each one has, for dispatch.cpp to choose from. Internal to the scanner.
#if defined(__x86_64__) || defined(__i386__)
#define TOVIK_SCAN_X86 1
#endif

namespace tovik::scan {

struct Splitting;
struct LinePass;

// The patterns of a line from byte `i` on, byte by byte; also the tail
// after the vector loops (split_portable.cpp).
void scanScalar(const char* s, size_t i, size_t size, LineMarks& marks);

#ifdef TOVIK_SCAN_X86
// SSE2, every x86-64 processor (split_sse2.cpp): the patterns of a line,
// and the line split from `i` on, returning where it stopped.
void scanSse2(const char* s, size_t size, LineMarks& marks);
size_t splitSse2(Splitting& s, size_t i);

// AVX2 (split_avx2.cpp, lexer_avx2.cpp): the same, and the compactor's
// pass with and without carry-less multiplication.
void scanAvx2(const char* s, size_t size, LineMarks& marks);
size_t splitAvx2(Splitting& s, size_t i);
void passAvx2Clmul(LinePass& p, LineMarks& marks);
void passAvx2Shifts(LinePass& p, LineMarks& marks);

// AVX-512 with BW and VBMI (split_avx512.cpp), and PCLMUL for the
// compactor's pass (lexer_avx512.cpp).
size_t splitAvx512(Splitting& s, size_t i);
void passAvx512(LinePass& p, LineMarks& marks);
// The instructions of the compactor's AVX-512 pass.
#define TOVIK_AVX512 "avx512f,avx512bw,avx512vbmi,pclmul"
#endif

}  // namespace tovik::scan
