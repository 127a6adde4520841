// libFuzzer target: the bytes of one transcript, fed to the line reader line
// by line, parsed both from a copy and in place.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "fuzz/harness.h"

namespace {

const tovik::extract::Window& fixedWindow() {
    // A year, so that mutated timestamps often still land inside it.
    static const tovik::extract::Window window = [] {
        auto made = tovik::extract::window("2025-01-01", "2025-12-31");
        if (!made) std::abort();
        return *made;
    }();
    return window;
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
    return 0;
}
