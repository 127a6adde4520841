// libFuzzer target: the bytes of one transcript file, read by the whole
// extraction and by the lighter one of the text commands. Whatever the
// bytes, both must print the same receipts and statement.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/harness.h"

namespace {

namespace fs = std::filesystem;

struct Tree {
    std::string home;
    std::string root;
    std::string transcript;
    tovik::extract::Window window;
};

Tree* tree = nullptr;

void removeTree() {
    if (!tree) return;
    std::error_code ignored;
    fs::remove_all(tree->home, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A zone with daylight saving, so local days of 23 and 25 hours occur.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    std::string pattern = (fs::temp_directory_path() / "tovik-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    tree = new Tree;
    tree->home = pattern;
    tree->root = tree->home + "/.claude/projects";
    fs::create_directories(tree->root + "/-home-user-shop");
    tree->transcript = tree->root + "/-home-user-shop/session.jsonl";
    auto made = tovik::extract::window("2025-01-01", "2025-12-31");
    if (!made) std::abort();
    tree->window = *made;
    std::atexit(removeTree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    FILE* out = std::fopen(tree->transcript.c_str(), "wb");
    if (!out) std::abort();
    if (size && std::fwrite(data, 1, size, out) != size) std::abort();
    if (std::fclose(out) != 0) std::abort();
    tovik::fuzz::abortOn(tovik::fuzz::checkTextExtraction(bytes, tree->transcript, {tree->root}, tree->window));
    return 0;
}
