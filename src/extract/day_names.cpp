#include "extract/day_names.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include <limits.h>
#include <unistd.h>

namespace tovik::extract {

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

namespace {

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int64_t y, int m) {
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : lengths[m - 1];
}

// Reads 1 to `maxDigits` ASCII digits.
bool readNumber(std::string_view text, size_t& pos, int maxDigits, int64_t& value) {
    size_t begin = pos;
    value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' &&
           pos - begin < static_cast<size_t>(maxDigits)) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    return pos > begin;
}

// Years of up to six digits are read. The day after the last of them still
// needs a window, so instants are formed up to the year after; time_t and
// struct tm cope with both.
constexpr int64_t kMaxYear = 999999;
constexpr int64_t kMaxInstantYear = kMaxYear + 1;

}  // namespace

int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
    int64_t y = month <= 2 ? year - 1 : year;
    int64_t m = month <= 2 ? month + 9 : month - 3;
    int64_t era = floorDiv(y, 400);
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * m + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilDate civilFromDays(int64_t days) {
    int64_t z = days + 719468;
    int64_t era = floorDiv(z, 146097);
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return CivilDate{y, static_cast<int>(m), static_cast<int>(d)};
}

std::string formatDayName(const CivilDate& date) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(date.year), date.month,
                  date.day);
    return buf;
}

std::optional<CivilDate> parseDayName(std::string_view text) {
    size_t pos = 0;
    int64_t year = 0, month = 0, day = 0;
    if (!readNumber(text, pos, 6, year) || pos >= text.size() || text[pos++] != '-') return std::nullopt;
    if (!readNumber(text, pos, 2, month) || pos >= text.size() || text[pos++] != '-') return std::nullopt;
    if (!readNumber(text, pos, 2, day) || pos != text.size()) return std::nullopt;
    if (year < 1 || year > kMaxYear || month < 1 || month > 12) return std::nullopt;
    if (day < 1 || day > daysInMonth(year, static_cast<int>(month))) return std::nullopt;
    return CivilDate{year, static_cast<int>(month), static_cast<int>(day)};
}

namespace {

// Bumped by freshLocalOffsets(): the offsets kept by every thread are asked
// for again.
std::atomic<uint64_t> offsetsGeneration{0};

std::optional<int64_t> offsetFromLibrary(int64_t t) {
    time_t when = static_cast<time_t>(t);
    struct tm local;
    if (!localtime_r(&when, &local)) return std::nullopt;
    return static_cast<int64_t>(local.tm_gmtoff);
}

}  // namespace

std::optional<int64_t> utcOffsetAt(int64_t t) {
    // localtime_r takes the C library's one time-zone lock on every call:
    // with every core reading records at once, most of their time went
    // into waiting for it. Each thread keeps the offset of the last hour it
    // asked about, when the offset is the same at both ends of that hour
    // (no zone changes its offset twice within an hour), for the zone
    // named by TZ then (a process may change TZ and call tzset) and until
    // freshLocalOffsets() (the system's zone may change under a long-lived
    // process).
    struct Kept {
        bool valid = false;
        bool haveZone = false;
        std::string zone;
        uint64_t generation = 0;
        int64_t hour = 0;
        int64_t offset = 0;
    };
    thread_local Kept kept;
    const char* zone = std::getenv("TZ");
    const uint64_t generation = offsetsGeneration.load(std::memory_order_acquire);
    const bool sameZone = kept.valid && kept.generation == generation && kept.haveZone == (zone != nullptr) &&
                          (!zone || kept.zone == zone);
    const int64_t hour = (t >= 0 ? t / 3600 : -((-t + 3599) / 3600)) * 3600;
    if (sameZone && kept.hour == hour) return kept.offset;
    auto first = offsetFromLibrary(hour);
    auto last = offsetFromLibrary(hour + 3599);
    if (!first || !last || *first != *last) return offsetFromLibrary(t);
    kept.valid = true;
    kept.generation = generation;
    kept.haveZone = zone != nullptr;
    kept.zone = zone ? zone : "";
    kept.hour = hour;
    kept.offset = *first;
    return *first;
}

void freshLocalOffsets() { offsetsGeneration.fetch_add(1, std::memory_order_acq_rel); }

std::optional<CivilDate> localDateOf(double t) {
    int64_t whole = static_cast<int64_t>(std::floor(t));
    auto offset = utcOffsetAt(whole);
    if (!offset) return std::nullopt;
    return civilFromDays(floorDiv(whole + *offset, 86400));
}

std::optional<double> startOfLocalDay(const CivilDate& date) {
    if (date.year < 1 || date.year > kMaxInstantYear) return std::nullopt;
    // The local day begins at the first instant whose local date is `date`.
    // Local midnight lies within a day and a bit of UTC midnight for every
    // real zone offset; search that span. Local dates only move forward
    // there except across a backward shift at midnight, which the search
    // settles on the first of the two candidates.
    const int64_t target = daysFromCivil(date.year, date.month, date.day);
    const int64_t utcMidnight = target * 86400;
    int64_t lo = utcMidnight - 2 * 86400, hi = utcMidnight + 2 * 86400;
    auto dayOf = [](int64_t t) -> std::optional<int64_t> {
        auto offset = utcOffsetAt(t);
        if (!offset) return std::nullopt;
        return floorDiv(t + *offset, 86400);
    };
    auto atLo = dayOf(lo), atHi = dayOf(hi);
    if (!atLo || !atHi || *atLo >= target || *atHi < target) return std::nullopt;
    while (hi - lo > 1) {  // invariant: day(lo) < target <= day(hi)
        int64_t mid = lo + (hi - lo) / 2;
        auto d = dayOf(mid);
        if (!d) return std::nullopt;
        if (*d < target)
            lo = mid;
        else
            hi = mid;
    }
    auto found = dayOf(hi);
    if (!found || *found != target) return std::nullopt;
    return static_cast<double>(hi);
}

bool dayNameLess(std::string_view a, std::string_view b) {
    const auto da = parseDayName(a);
    const auto db = parseDayName(b);
    if (da && db) {
        const int64_t na = daysFromCivil(da->year, da->month, da->day);
        const int64_t nb = daysFromCivil(db->year, db->month, db->day);
        if (na != nb) return na < nb;
        return a < b;  // 2025-3-1 and 2025-03-01: one order, whichever
    }
    if (da || db) return da.has_value();
    return a < b;
}

std::optional<std::string> isoLocalTime(std::string_view dayName, std::string_view clock) {
    auto date = parseDayName(dayName);
    if (!date || clock.size() != 5 || clock[2] != ':') return std::nullopt;
    for (size_t i : {0, 1, 3, 4})
        if (clock[i] < '0' || clock[i] > '9') return std::nullopt;
    const int hour = (clock[0] - '0') * 10 + (clock[1] - '0');
    const int minute = (clock[3] - '0') * 10 + (clock[4] - '0');
    if (hour > 23 || minute > 59) return std::nullopt;
    const int64_t local = daysFromCivil(date->year, date->month, date->day) * 86400 + hour * 3600 + minute * 60;
    // The instant whose local time this is: of the offsets around it, the
    // one that maps back onto `local`, the larger (earlier instant) first.
    std::optional<int64_t> found;
    for (int64_t probe : {local - 86400, local + 86400}) {
        auto offset = utcOffsetAt(probe);
        if (!offset) return std::nullopt;
        const int64_t t = local - *offset;
        auto actual = utcOffsetAt(t);
        if (actual && t + *actual == local && (!found || t < *found)) found = t;
    }
    if (!found) {
        // In a gap (the clocks jumped over this time): read with the offset
        // from before the change, as a clock that was not moved would.
        auto offset = utcOffsetAt(local - 86400);
        if (!offset) return std::nullopt;
        found = local - *offset;
    }
    auto offset = utcOffsetAt(*found);
    if (!offset) return std::nullopt;
    const int64_t shown = *found + *offset;
    const CivilDate day = civilFromDays(floorDiv(shown, 86400));
    const int64_t seconds = shown - floorDiv(shown, 86400) * 86400;
    const int64_t magnitude = *offset < 0 ? -*offset : *offset;
    char buf[96];
    // ISO 8601 writes years past 9999 with a sign.
    const char* sign = day.year > 9999 ? "+" : "";
    int n = std::snprintf(buf, sizeof buf, "%s%04lld-%02d-%02dT%02lld:%02lld:%02lld%c%02lld:%02lld", sign,
                          static_cast<long long>(day.year), day.month, day.day,
                          static_cast<long long>(seconds / 3600), static_cast<long long>(seconds % 3600 / 60),
                          static_cast<long long>(seconds % 60), *offset < 0 ? '-' : '+',
                          static_cast<long long>(magnitude / 3600), static_cast<long long>(magnitude % 3600 / 60));
    std::string out(buf, static_cast<size_t>(n));
    if (magnitude % 60 != 0) {
        std::snprintf(buf, sizeof buf, ":%02lld", static_cast<long long>(magnitude % 60));
        out += buf;
    }
    return out;
}

namespace {

// Whether `path` is a compiled time zone file (they all start "TZif").
bool isZoneFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char magic[4] = {};
    return file.read(magic, sizeof magic) && std::string_view(magic, sizeof magic) == "TZif";
}

// Whether `rule` reads as a POSIX time zone rule: a name (three letters or
// more, or anything in angle brackets) and an offset, as in "EST5EDT" or
// "<+03>-3"; what follows is the summer time's part.
bool isZoneRule(std::string_view rule) {
    size_t at = 0;
    if (!rule.empty() && rule[0] == '<') {
        at = rule.find('>');
        if (at == std::string_view::npos || at < 4) return false;
        ++at;
    } else {
        while (at < rule.size() && ((rule[at] >= 'A' && rule[at] <= 'Z') || (rule[at] >= 'a' && rule[at] <= 'z'))) ++at;
        if (at < 3) return false;
    }
    if (at < rule.size() && (rule[at] == '+' || rule[at] == '-')) ++at;
    return at < rule.size() && rule[at] >= '0' && rule[at] <= '9';
}

}  // namespace

std::string timeZoneName() {
    if (const char* tz = std::getenv("TZ")) {
        // The C library reads the zone from a file of that name, else as a
        // rule; a value that is neither (or none at all) gives UTC, and so
        // the days are UTC's.
        const std::string name = *tz == ':' ? std::string(tz + 1) : std::string(tz);
        if (name.empty()) return "UTC";
        if (name[0] == '/') return isZoneFile(name) ? name : "UTC";
        const char* folder = std::getenv("TZDIR");
        const std::string zones = folder && *folder ? folder : "/usr/share/zoneinfo";
        if (name.find("..") == std::string::npos && isZoneFile(zones + "/" + name)) return name;
        return isZoneRule(name) ? name : "UTC";
    }
    char target[PATH_MAX];
    const ssize_t length = ::readlink("/etc/localtime", target, sizeof target - 1);
    if (length > 0) {
        const std::string_view link(target, static_cast<size_t>(length));
        const size_t at = link.find("zoneinfo/");
        if (at != std::string_view::npos) return std::string(link.substr(at + 9));
    }
    std::ifstream file("/etc/timezone");
    std::string name;
    if (std::getline(file, name) && !name.empty()) return name;
    return "UTC";
}

std::string todayName() {
    freshLocalOffsets();
    auto date = localDateOf(static_cast<double>(std::time(nullptr)));
    return date ? formatDayName(*date) : formatDayName(CivilDate{});
}

std::optional<std::string> addDays(std::string_view dayName, int64_t n) {
    auto date = parseDayName(dayName);
    if (!date) return std::nullopt;
    CivilDate moved = civilFromDays(daysFromCivil(date->year, date->month, date->day) + n);
    if (moved.year < 1 || moved.year > kMaxYear) return std::nullopt;
    return formatDayName(moved);
}

}  // namespace tovik::extract
