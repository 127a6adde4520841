/*
 * Works out whether a requested range reaches back past what the clean-up keeps, and words the
 * warning. cleanupNotice asks cleanupPeriodDays for each folder's period, turns it into a horizon
 * and reports the latest horizon that the range crosses. Settings are read afresh on each call,
 * with no state kept between calls.
 */
#include "extract/cleanup.h"

#include <cmath>
#include <cstdio>

#include <simdjson.h>

#include "extract/day_names.h"
#include "extract/environment.h"

namespace tovik::extract {

namespace {

// A settings file larger than this is not Claude Code's.
constexpr size_t kLargestSettings = 1u << 20;

}  // namespace

double cleanupPeriodDays(const std::string& claudeFolder) {
    const std::string path = joined(claudeFolder, "settings.json");
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file) return kDefaultCleanupDays;
    std::string content;
    char buffer[16384];
    size_t got = 0;
    // Stops soon after the limit is passed, so an oversized file is never held whole; the size
    // check below then rejects it.
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && content.size() <= kLargestSettings)
        content.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed || content.size() > kLargestSettings) return kDefaultCleanupDays;

    // The parser owns the memory that root, settings and value point into, so it has to outlive
    // them.
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(simdjson::padded_string(content)).get(root) != simdjson::SUCCESS) return kDefaultCleanupDays;
    simdjson::dom::object settings;
    simdjson::dom::element value;
    if (root.get_object().get(settings) != simdjson::SUCCESS ||
        settings["cleanupPeriodDays"].get(value) != simdjson::SUCCESS)
        return kDefaultCleanupDays;
    double days = 0;
    // JSON 30 arrives as an integer and 30.5 as a double, so each number type is read by its own
    // getter.
    if (value.is_int64())
        days = static_cast<double>(value.get_int64().value_unsafe());
    else if (value.is_uint64())
        days = static_cast<double>(value.get_uint64().value_unsafe());
    else if (value.is_double())
        days = value.get_double().value_unsafe();
    else
        return kDefaultCleanupDays;
    if (!std::isfinite(days) || days < 0) return kDefaultCleanupDays;
    return days;
}

std::optional<std::string> cleanupNotice(double windowStart, double now, const std::vector<std::string>& claudeFolders) {
    std::optional<double> latest;
    std::string folder;
    double period = 0;
    for (const auto& claude : claudeFolders) {
        const double days = cleanupPeriodDays(claude);
        // A period long enough reaches back before any calendar: it keeps
        // everything.
        const double horizon = now - days * 86400.0;
        // With now at day 100 and a period of 30, the horizon is day 70: a start at day 60 is
        // reported, one exactly at day 70 is not.
        if (!(windowStart < horizon)) continue;
        // On equal horizons the folder listed first stays.
        if (!latest || horizon > *latest) {
            latest = horizon;
            folder = claude;
            period = days;
        }
    }
    if (!latest) return std::nullopt;
    auto date = localDateOf(*latest);
    if (!date) return std::nullopt;
    char days[32];
    // %g drops needless decimals: 30 prints as "30", 0.5 as "0.5".
    std::snprintf(days, sizeof days, "%g", period);
    return "tovik: Claude Code deletes transcripts inactive for " + std::string(days) +
           (period == 1 ? " day" : " days") + ", so this range may miss work before " + formatDayName(*date) +
           "; to keep more, raise cleanupPeriodDays in " + joined(folder, "settings.json");
}

}  // namespace tovik::extract
