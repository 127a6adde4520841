// Replays the fuzz targets' findings and their seed corpus through the same
// checks the targets make, so every build (the sanitizer one above all)
// keeps them fixed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/harness.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using tovik::testing::ScopedTimeZone;
using tovik::testing::TempHome;

std::vector<fs::path> inputsIn(const fs::path& folder) {
    std::vector<fs::path> inputs;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        // The folder's own notes are no input.
        if (entry.is_regular_file() && entry.path().extension() != ".md") inputs.push_back(entry.path());
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string joined(const tovik::fuzz::Problems& problems) {
    std::string all;
    for (const auto& p : problems) all += "\n  " + p;
    return all;
}

// As the line-reader target: UTC, a year's window, every line read from a
// copy and in place.
void replayLineReader(const fs::path& input) {
    ScopedTimeZone utc("UTC");
    auto window = tovik::extract::window("2025-01-01", "2025-12-31");
    ASSERT_TRUE(window);
    auto problems = tovik::fuzz::checkLineReader(contentOf(input), *window);
    EXPECT_TRUE(problems.empty()) << input.filename() << joined(problems);
}

// As the transcript and text extraction targets: a zone with daylight
// saving, the bytes as the one transcript of a temporary tree, through the
// day pipeline.
void replayPipeline(const fs::path& input) {
    ScopedTimeZone berlin("Europe/Berlin");
    TempHome home;
    const std::string bytes = contentOf(input);
    const std::string path = home.writeFile(".claude/projects/-home-user-shop/session.jsonl", bytes);
    auto window = tovik::extract::window("2025-01-01", "2025-12-31");
    ASSERT_TRUE(window);
    auto problems = tovik::fuzz::checkPipeline(bytes, path, {home.projectsRoot()}, *window);
    EXPECT_TRUE(problems.empty()) << input.filename() << joined(problems);
    // As the text extraction target, in the same tree.
    auto text = tovik::fuzz::checkTextExtraction(bytes, path, {home.projectsRoot()}, *window);
    EXPECT_TRUE(text.empty()) << input.filename() << joined(text);
}

TEST(FuzzRegressions, FindingsStayFixed) {
    for (const auto& input : inputsIn(fs::path(TOVIK_TEST_DATA) / "fuzz-regressions")) {
        SCOPED_TRACE(input.filename().string());
        replayLineReader(input);
        replayPipeline(input);
    }
}

TEST(FuzzRegressions, SeedCorpusPassesTheTargetsChecks) {
    const auto seeds = inputsIn(fs::path(TOVIK_TEST_DATA) / ".." / ".." / "fuzz" / "corpus");
    ASSERT_FALSE(seeds.empty()) << "the seed corpus is missing";
    for (const auto& input : seeds) {
        SCOPED_TRACE(input.filename().string());
        replayLineReader(input);
        replayPipeline(input);
    }
}

// The checks themselves must be able to fail, or the targets find nothing.
TEST(FuzzRegressions, ChecksReportBrokenRules) {
    ScopedTimeZone utc("UTC");
    auto window = tovik::extract::window("2025-03-01", "2025-03-01");
    ASSERT_TRUE(window);
    tovik::extract::BucketMap buckets;
    auto& bucket = buckets["2025-03-02"];  // outside the window
    bucket.promptCount = 1;                  // without a time or a key
    bucket.activity.files.insert("a/b");
    bucket.activity.commits.push_back("two\nlines");
    bucket.activity.notes = {"same", "same"};
    bucket.title = std::string("\xff");
    auto problems = tovik::fuzz::checkBuckets(buckets, *window);
    const std::string all = joined(problems);
    for (const char* rule : {"outside the window", "prompt count differs", "fewer hour counts", "title is not valid",
                             "file name with a slash", "commit message spans lines", "repeated note"})
        EXPECT_NE(all.find(rule), std::string::npos) << rule;
    EXPECT_EQ(problems.size(), 7u) << all;
}

}  // namespace
