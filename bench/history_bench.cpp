// The history store's fixed costs on a store of many sources, against the
// floor every run pays anyway: listing the live transcript folders and
// stat-ing each file (the change check needs that listing whatever the
// store costs).
//
//   bench_history [--sources N] [--rounds R] [--blobs DIR]
//
// Rows, each the median over R interleaved rounds of the ratio to the floor
// of the same round:
//   Store::open + sources()      what a run pays to know what is stored
//   Library::open + sources()    the same for reading every machine's file
//   Library::open + summaries()  the facts of `tovik --history`
//   every blob through Library::blob  (one thread) against reading the
//                                same raw bytes from a plain file
// and, once: one put of all N sources (the first run's write), the store's
// size against the blobs' raw size. Blobs are synthetic transcript-like
// lines, or the files of DIR (cycled) when given.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "history/history_store.h"

namespace fs = std::filesystem;
using namespace tovik::history;
using Clock = std::chrono::steady_clock;

namespace {

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Lists every project folder of the root and stats each file in it.
size_t listLive(const std::string& root) {
    size_t files = 0;
    DIR* top = opendir(root.c_str());
    if (!top) return 0;
    while (dirent* folder = readdir(top)) {
        if (folder->d_name[0] == '.') continue;
        int fd = openat(dirfd(top), folder->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        DIR* inner = fdopendir(fd);
        while (dirent* file = readdir(inner)) {
            if (file->d_name[0] == '.') continue;
            struct stat info;
            if (fstatat(dirfd(inner), file->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) ++files;
        }
        closedir(inner);
    }
    closedir(top);
    return files;
}

std::string syntheticBlob(std::mt19937& random, int n) {
    static const char* tools[] = {"Edit", "Read", "Bash", "Write", "Grep"};
    std::string blob;
    int lines = 20 + int(random() % 80);
    for (int i = 0; i < lines; ++i) {
        blob += "{\"type\":\"assistant\",\"timestamp\":\"2026-11-" + std::to_string(10 + n % 18) + "T" +
                std::to_string(10 + i % 12) + ":" + std::to_string(10 + i % 50) +
                ":00.000Z\",\"message\":{\"model\":\"claude-sonnet-4\",\"usage\":{\"input_tokens\":" +
                std::to_string(random() % 5000) + ",\"output_tokens\":" + std::to_string(random() % 2000) +
                "},\"content\":[{\"type\":\"tool_use\",\"name\":\"" + tools[random() % 5] +
                "\",\"input\":{\"file_path\":\"/home/ann/shop/src/module" + std::to_string(random() % 300) +
                ".ts\"}}]}}\n";
    }
    return blob;
}

}  // namespace

int main(int argc, char** argv) {
    int sources = 5000, rounds = 15;
    std::string blobDir;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--sources" && i + 1 < argc) sources = std::atoi(argv[++i]);
        else if (arg == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (arg == "--blobs" && i + 1 < argc) blobDir = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_history [--sources N] [--rounds R] [--blobs DIR]\n");
            return 2;
        }
    }
    std::string work = (fs::temp_directory_path() / "tovik-history-bench-XXXXXX").string();
    if (!mkdtemp(work.data())) return 1;
    const std::string root = work + "/projects", history = work + "/history";

    std::vector<std::string> samples;
    if (!blobDir.empty()) {
        for (const auto& entry : fs::recursive_directory_iterator(blobDir)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".jsonl") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            samples.push_back(content.str());
        }
    }
    std::mt19937 random(5);
    std::vector<std::pair<Source, std::string>> entries;
    uint64_t rawBytes = 0;
    for (int n = 0; n < sources; ++n) {
        Source s;
        s.root = "/home/ann/.claude/projects";
        s.folder = "-home-ann-project" + std::to_string(n % 60);
        s.file = "session-" + std::to_string(n) + ".jsonl";
        s.home = "/home/ann";
        s.size = 50000 + uint64_t(n);
        s.mtimeNs = 1'760'000'000'000'000'000 + n;
        s.inode = uint64_t(n) + 1;
        s.reduction = 1;
        s.firstInstant = 1'760'000'000 + int64_t(n) * 1200;
        s.lastInstant = s.firstInstant + 3600;
        std::string blob = samples.empty() ? syntheticBlob(random, n) : samples[size_t(n) % samples.size()];
        rawBytes += blob.size();
        entries.emplace_back(s, std::move(blob));
        fs::create_directories(root + "/" + s.folder);
        std::ofstream(root + "/" + s.folder + "/" + s.file) << "x";
    }

    auto start = Clock::now();
    {
        Store store = Store::open(history);
        if (!store.put(entries)) {
            std::fprintf(stderr, "put failed: %s\n", store.problem().c_str());
            return 1;
        }
    }
    double putMs = millisecondsSince(start);
    uint64_t storeBytes = 0;
    for (const auto& entry : fs::directory_iterator(history)) storeBytes += entry.file_size();

    std::vector<double> floorMs, storeMs, libraryMs, summaryMs, storeRatio, libraryRatio, summaryRatio;
    for (int round = 0; round < rounds; ++round) {
        start = Clock::now();
        size_t listed = listLive(root);
        floorMs.push_back(millisecondsSince(start));
        if (listed != size_t(sources)) return 1;

        start = Clock::now();
        {
            Store store = Store::open(history);
            if (store.sources().size() != size_t(sources)) return 1;
        }
        storeMs.push_back(millisecondsSince(start));

        start = Clock::now();
        {
            Library library = Library::open(history);
            if (library.sources().size() != size_t(sources)) return 1;
        }
        libraryMs.push_back(millisecondsSince(start));

        start = Clock::now();
        {
            Library library = Library::open(history);
            if (library.summaries().empty()) return 1;
        }
        summaryMs.push_back(millisecondsSince(start));

        storeRatio.push_back(storeMs.back() / floorMs.back());
        libraryRatio.push_back(libraryMs.back() / floorMs.back());
        summaryRatio.push_back(summaryMs.back() / floorMs.back());
    }

    // Reading every blob back (one thread), against reading the same raw
    // bytes from one plain file of them in the page cache.
    const std::string rawFile = work + "/raw";
    {
        std::ofstream out(rawFile, std::ios::binary);
        for (const auto& entry : entries) out << entry.second;
    }
    std::vector<double> readFloorMs, blobMs, blobRatio;
    Library reading = Library::open(history);
    auto stored = reading.sources();
    for (int round = 0; round < std::max(3, rounds / 3); ++round) {
        start = Clock::now();
        {
            int fd = ::open(rawFile.c_str(), O_RDONLY | O_CLOEXEC);
            std::string buffer(size_t(1) << 20, '\0');
            uint64_t got = 0;
            ssize_t n;
            while ((n = read(fd, buffer.data(), buffer.size())) > 0) got += uint64_t(n);
            close(fd);
            if (got != rawBytes) return 1;
        }
        readFloorMs.push_back(millisecondsSince(start));
        start = Clock::now();
        uint64_t got = 0;
        for (const auto& s : stored)
            if (auto blob = reading.blob(s)) got += blob->size();
        blobMs.push_back(millisecondsSince(start));
        if (got != rawBytes) return 1;
        blobRatio.push_back(blobMs.back() / readFloorMs.back());
    }

    std::printf("history store: %d sources, %d rounds, blobs %s\n", sources, rounds,
                samples.empty() ? "synthetic" : blobDir.c_str());
    std::printf("  %-34s %9.2f ms\n", "floor: list + stat live files", median(floorMs));
    std::printf("  %-34s %9.2f ms  %6.2f x floor\n", "Store::open + sources()", median(storeMs), median(storeRatio));
    std::printf("  %-34s %9.2f ms  %6.2f x floor\n", "Library::open + sources()", median(libraryMs),
                median(libraryRatio));
    std::printf("  %-34s %9.2f ms  %6.2f x floor\n", "Library::open + summaries()", median(summaryMs),
                median(summaryRatio));
    std::printf("  %-34s %9.2f ms\n", "floor: read the raw blobs' bytes", median(readFloorMs));
    std::printf("  %-34s %9.2f ms  %6.2f x floor (%.0f MB/s)\n", "every blob through Library::blob", median(blobMs),
                median(blobRatio), rawBytes / 1e6 / (median(blobMs) / 1000));
    std::printf("  %-34s %9.1f ms  (%.1f MB raw, %.0f MB/s)\n", "one put of every source", putMs, rawBytes / 1e6,
                rawBytes / 1e6 / (putMs / 1000));
    std::printf("  %-34s %9.1f MB  %6.1f %% of the raw blobs\n", "store size", storeBytes / 1e6,
                100.0 * double(storeBytes) / double(rawBytes));
    fs::remove_all(work);
    return 0;
}
