// The least work an exact reader of these files has to do, as a reference
// for scripts/bench.sh: read every file with read(2) in pieces, find its
// lines and run the line lexer over each (the pass that checks strings,
// escapes and UTF-8 before a line is parsed), on all cores, largest file
// first. Nothing is parsed and nothing is extracted. Prints the number of
// lines that carry the user pattern, so that the work cannot be skipped.
//
//   bench_read_floor FILE...
//   bench_read_floor --vector-path   the vector code the reading uses (see
//                                    TOVIK_VECTOR in docs/performance.md)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tbb/parallel_for.h>

#include "scan/line_scan.h"

namespace {

using tovik::scan::LineCompactor;

// The reader's sizes: its read piece and the length from which it lexes a
// line rather than only scanning it.
constexpr size_t kPiece = 512u << 10;
constexpr size_t kLexFrom = 2048;

size_t lexLine(std::string_view line, LineCompactor& compactor) {
    const auto marks = line.size() >= kLexFrom ? compactor.scan(line) : tovik::scan::scanLine(line);
    return marks.user ? 1 : 0;
}

size_t readFile(const std::string& path, LineCompactor& compactor, std::vector<char>& buffer) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    size_t found = 0;
    size_t kept = 0;
    while (true) {
        if (buffer.size() - kept < kPiece) buffer.resize(kept + kPiece);
        const ssize_t got = read(fd, buffer.data() + kept, kPiece);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        const size_t end = kept + static_cast<size_t>(got);
        size_t begin = 0;
        while (const void* newline = std::memchr(buffer.data() + begin, '\n', end - begin)) {
            const size_t at = static_cast<size_t>(static_cast<const char*>(newline) - buffer.data());
            found += lexLine(std::string_view(buffer.data() + begin, at - begin), compactor);
            begin = at + 1;
        }
        kept = end - begin;
        std::memmove(buffer.data(), buffer.data() + begin, kept);
    }
    close(fd);
    if (kept > 0) found += lexLine(std::string_view(buffer.data(), kept), compactor);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--vector-path") {
        std::printf("%s\n", tovik::scan::vectorPathName());
        return 0;
    }
    struct File {
        std::string path;
        off_t size;
    };
    std::vector<File> files;
    for (int i = 1; i < argc; ++i) {
        struct stat info;
        files.push_back({argv[i], stat(argv[i], &info) == 0 ? info.st_size : 0});
    }
    std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.size > b.size; });
    std::atomic<size_t> next{0};
    std::atomic<size_t> found{0};
    tbb::parallel_for(size_t{0}, files.size(), [&](size_t) {
        thread_local LineCompactor compactor;
        thread_local std::vector<char> buffer;
        found += readFile(files[next.fetch_add(1)].path, compactor, buffer);
    }, tbb::simple_partitioner());
    std::printf("%zu\n", found.load());
    return 0;
}
