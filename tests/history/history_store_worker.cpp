// A process that writes to or reads from a history store as the tests tell
// it, so that they can kill it at any moment or run several at once.
//
//   history_store_worker write <folder> <machine> <first> <count> <version> [prepared]
//       puts sources <first> .. <first>+<count>-1, one transaction each of
//       a few sources, and prints "committed <n>" after each commit; with
//       "prepared", a missing store is made with the first put (Store::prepare)
//   history_store_worker read <folder> <machine> <rounds>
//       lists and reads every blob <rounds> times and checks each against
//       its source; prints "read <sources>" per round
//
// The exit status is 0 when all went as it should, 3 when a write or read
// failed (the problem on standard error), 4 when a blob did not match.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "history/history_store.h"
#include "history_fixture.h"

using namespace tovik::history;

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    std::string mode = argv[1], folder = argv[2], machine = argv[3];
    if (mode == "write" && (argc == 7 || argc == 8)) {
        int first = std::atoi(argv[4]), count = std::atoi(argv[5]), version = std::atoi(argv[6]);
        const bool prepared = argc == 8 && std::string(argv[7]) == "prepared";
        Store store = prepared ? Store::prepare(folder, machine) : Store::open(folder, machine);
        if (!store.writable()) {
            std::fprintf(stderr, "%s\n", store.problem().c_str());
            return 3;
        }
        const int perTransaction = 3;
        for (int n = first; n < first + count; n += perTransaction) {
            std::vector<std::pair<Source, std::string>> entries;
            for (int k = n; k < std::min(n + perTransaction, first + count); ++k) {
                Source s = testing::sourceNumber(k);
                std::string blob = testing::blobFor(s, version);
                // Big enough that a write takes a while to kill in the middle of.
                for (int pad = 0; pad < 20; ++pad) blob += blob.substr(0, 4000) + std::to_string(pad);
                entries.emplace_back(s, blob);
            }
            if (!store.put(entries)) {
                std::fprintf(stderr, "%s\n", store.problem().c_str());
                return 3;
            }
            std::printf("committed %d\n", std::min(n + perTransaction, first + count) - 1);
            std::fflush(stdout);
        }
        return 0;
    }
    if (mode == "read") {
        int rounds = std::atoi(argv[4]);
        for (int round = 0; round < rounds; ++round) {
            Library library = Library::open(folder, machine);
            auto sources = library.sources();
            for (const auto& stored : sources) {
                auto blob = library.blob(stored);
                if (!blob) {
                    for (const auto& p : library.problems()) std::fprintf(stderr, "%s\n", p.c_str());
                    return 3;
                }
                if (blob->rfind("{\"file\":\"" + stored.source.file + "\",", 0) != 0) return 4;
            }
            if (!library.problems().empty()) {
                for (const auto& p : library.problems()) std::fprintf(stderr, "%s\n", p.c_str());
                return 3;
            }
            std::printf("read %zu\n", sources.size());
            std::fflush(stdout);
        }
        return 0;
    }
    return 2;
}
