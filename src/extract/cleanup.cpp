#include "extract/cleanup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <simdjson.h>

#include "extract/day_names.h"
#include "extract/environment.h"
#include "extract/file_descriptor.h"

namespace tovik::extract {

namespace {

// A settings file larger than this is not Claude Code's.
constexpr size_t kLargestSettings = 1u << 20;

// Whether a token is a number by JSON's grammar.
bool isJsonNumber(std::string_view token) {
    size_t at = 0;
    auto digits = [&] {
        const size_t from = at;
        while (at < token.size() && token[at] >= '0' && token[at] <= '9') ++at;
        return at > from;
    };
    if (at < token.size() && token[at] == '-') ++at;
    if (at < token.size() && token[at] == '0') ++at;
    else if (!digits()) return false;
    if (at < token.size() && token[at] == '.') {
        ++at;
        if (!digits()) return false;
    }
    if (at < token.size() && (token[at] == 'e' || token[at] == 'E')) {
        ++at;
        if (at < token.size() && (token[at] == '+' || token[at] == '-')) ++at;
        if (!digits()) return false;
    }
    return at == token.size();
}

// The file's bytes, or why they cannot be had. Only a regular file is read:
// a pipe or a device in its place is never opened for reading (a pipe with
// no writer would block, a device may never end), a link to a regular file
// is followed as Claude Code follows it.
std::optional<std::string> readSettings(const std::string& path, std::string& content) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? std::nullopt : std::optional<std::string>(std::strerror(errno));
    if (S_ISDIR(info.st_mode)) return std::string("it is a folder");
    if (!S_ISREG(info.st_mode)) return std::string("it is not a regular file");
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return errno == ENOENT ? std::nullopt : std::optional<std::string>(std::strerror(errno));
    // Swapped for something else after the check.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::string("it is not a regular file");
    const std::string tooLarge = "it is larger than 1 MiB";
    if (static_cast<uint64_t>(info.st_size) > kLargestSettings) return tooLarge;
    content.resize(kLargestSettings + 1);
    size_t held = 0;
    while (held < content.size()) {
        const ssize_t got = ::read(fd.get(), content.data() + held, content.size() - held);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::string(std::strerror(errno));
        if (got == 0) break;
        held += static_cast<size_t>(got);
    }
    // Grown while it was read.
    if (held > kLargestSettings) return tooLarge;
    content.resize(held);
    return std::nullopt;
}

// A JSON number as JavaScript reads it: one past the largest double is
// Infinity, one below the smallest is 0. Nothing for a token that is not
// a number.
std::optional<double> numberOf(std::string_view token) {
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                              token.back() == '\r'))
        token.remove_suffix(1);
    if (!isJsonNumber(token)) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (end != token.data() + token.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        const size_t exponent = token.find_first_of("eE");
        const bool tiny = exponent != std::string_view::npos && exponent + 1 < token.size() &&
                          token[exponent + 1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        if (token[0] == '-') value = -value;
    } else if (error != std::errc()) {
        return std::nullopt;
    }
    return value;
}

// The text with every number written as 0, padded to its length: the parser
// then checks the rest, and a number that it cannot hold (JSON all the
// same, which JavaScript reads) is no error.
std::string withinDoubles(std::string text) {
    auto isNumberByte = [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; };
    for (size_t at = 0; at < text.size();) {
        if (text[at] == '"') {
            for (++at; at < text.size() && text[at] != '"'; ++at)
                if (text[at] == '\\') ++at;
            ++at;
            continue;
        }
        if (text[at] != '-' && !(text[at] >= '0' && text[at] <= '9')) {
            ++at;
            continue;
        }
        const size_t from = at;
        while (at < text.size() && isNumberByte(text[at])) ++at;
        const std::string_view token(text.data() + from, at - from);
        if (isJsonNumber(token)) text.replace(from, token.size(), "0" + std::string(token.size() - 1, ' '));
    }
    return text;
}

double periodOf(const std::string& content) {
    // The whole document must be JSON.
    {
        simdjson::dom::parser parser;
        simdjson::dom::element root;
        if (parser.parse(simdjson::padded_string(withinDoubles(content))).get(root) != simdjson::SUCCESS)
            return kDefaultCleanupDays;
    }
    simdjson::ondemand::parser parser;
    const simdjson::padded_string json(content);
    simdjson::ondemand::document document;
    simdjson::ondemand::object settings;
    if (parser.iterate(json).get(document) != simdjson::SUCCESS ||
        document.get_object().get(settings) != simdjson::SUCCESS)
        return kDefaultCleanupDays;
    std::optional<double> days;
    bool found = false;
    for (auto field : settings) {
        std::string_view key;
        if (field.unescaped_key().get(key) != simdjson::SUCCESS) return kDefaultCleanupDays;
        if (key != "cleanupPeriodDays") continue;
        // As in JavaScript, the last of repeated keys counts.
        found = true;
        simdjson::ondemand::value value;
        simdjson::ondemand::json_type type;
        if (field.value().get(value) != simdjson::SUCCESS || value.type().get(type) != simdjson::SUCCESS)
            return kDefaultCleanupDays;
        days = type == simdjson::ondemand::json_type::number ? numberOf(value.raw_json_token()) : std::nullopt;
    }
    if (!found || !days || std::isnan(*days) || *days < 0) return kDefaultCleanupDays;
    return *days;
}

}  // namespace

CleanupPeriod cleanupPeriod(const std::string& claudeFolder) {
    CleanupPeriod period;
    std::string content;
    period.problem = readSettings(joined(claudeFolder, "settings.json"), content);
    if (!period.problem) period.days = periodOf(content);
    return period;
}

double cleanupPeriodDays(const std::string& claudeFolder) {
    return cleanupPeriod(claudeFolder).days;
}

std::string periodText(double days) {
    char text[64];
    if (days >= 1e15 || days == std::floor(days)) {
        std::snprintf(text, sizeof text, "%.0f", days);
        return text;
    }
    std::snprintf(text, sizeof text, "%.2f", days);
    std::string out = text;
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
    return out;
}

std::optional<std::string> cleanupNotice(double windowStart, double now, const std::vector<std::string>& claudeFolders) {
    std::optional<double> latest;
    std::string folder;
    CleanupPeriod period;
    for (const auto& claude : claudeFolders) {
        CleanupPeriod read = cleanupPeriod(claude);
        // A period long enough reaches back before any calendar: it keeps
        // everything.
        const double horizon = now - read.days * 86400.0;
        if (!(windowStart < horizon)) continue;
        if (!latest || horizon > *latest) {
            latest = horizon;
            folder = claude;
            period = std::move(read);
        }
    }
    if (!latest) return std::nullopt;
    auto date = localDateOf(*latest);
    if (!date) return std::nullopt;
    const std::string settings = joined(folder, "settings.json");
    const std::string days = periodText(period.days);
    std::string line = "tovik: Claude Code deletes transcripts inactive for " + days + (days == "1" ? " day" : " days");
    // What the file says is not known: the default is all that can be told.
    if (period.problem) line += " unless " + settings + " says otherwise (it was not read: " + *period.problem + ")";
    return line + ", so this range may miss work before " + formatDayName(*date) +
           "; to keep more, raise cleanupPeriodDays in " + settings;
}

}  // namespace tovik::extract
