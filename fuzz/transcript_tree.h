#pragma once

// The temporary home of the fuzz targets that take their input as one
// transcript file: made once at start-up, removed at exit.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "extract/store.h"

namespace tovik::fuzz {

struct TranscriptTree {
    std::string home;
    std::string root;        // home/.claude/projects
    std::string transcript;  // the one file, in one project
    extract::Window window;  // the year 2025

    // Writes the input as the transcript; aborts when it cannot.
    void write(const uint8_t* data, size_t size) const {
        FILE* out = std::fopen(transcript.c_str(), "wb");
        if (!out) std::abort();
        if (size && std::fwrite(data, 1, size, out) != size) std::abort();
        if (std::fclose(out) != 0) std::abort();
    }
};

// The process's tree, made on first use in the time zone Europe/Berlin (a
// zone with daylight saving, so local days of 23 and 25 hours occur).
inline const TranscriptTree& transcriptTree() {
    static TranscriptTree* tree = [] {
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        std::string pattern = (std::filesystem::temp_directory_path() / "tovik-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        auto* made = new TranscriptTree;
        made->home = pattern;
        // Project names strip the encoded home; keep the process's HOME
        // apart from the tree so the name stays the same whatever HOME is.
        made->root = made->home + "/.claude/projects";
        std::filesystem::create_directories(made->root + "/-home-user-shop");
        made->transcript = made->root + "/-home-user-shop/session.jsonl";
        auto window = extract::window("2025-01-01", "2025-12-31");
        if (!window) std::abort();
        made->window = *window;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(transcriptTree().home, ignored);
        });
        return made;
    }();
    return *tree;
}

}  // namespace tovik::fuzz
