#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Day names ("yyyy-MM-dd") and the local calendar, in the process's time
// zone (the TZ variable, as libc reads it).
namespace tovik::extract {

// a / b rounded towards negative infinity (b != 0).
int64_t floorDiv(int64_t a, int64_t b);

struct CivilDate {
    int64_t year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31

    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Days since 1970-01-01 in the proleptic Gregorian calendar, and back.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day);
CivilDate civilFromDays(int64_t days);

// "%04d-%02d-%02d".
std::string formatDayName(const CivilDate& date);

// Reads a day name the way the shared formatter does: digits, "-", digits,
// "-", digits, with a real calendar date (2025-02-30 is not one). Padding is
// not required (2025-3-1 reads as 1 March 2025).
std::optional<CivilDate> parseDayName(std::string_view text);

// Offset of local time from UTC, in seconds, at instant t.
std::optional<int64_t> utcOffsetAt(int64_t t);

// Makes utcOffsetAt ask the C library again on every thread (it keeps an
// hour's offset per thread): called as a day or a range is begun, so that a
// change of the system's zone (followed by tzset) counts from the next one.
void freshLocalOffsets();

// The first instant (seconds since 1970 UTC) of the given local day.
std::optional<double> startOfLocalDay(const CivilDate& date);

// The local calendar date of instant t.
std::optional<CivilDate> localDateOf(double t);

// Orders day names as the dates they stand for: as text, "10000-01-01"
// would come before "9999-12-31". Names that do not read as dates come after
// every date, in text order among themselves.
bool dayNameLess(std::string_view a, std::string_view b);

struct DayOrder {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return dayNameLess(a, b); }
};

// The local clock time "HH:MM" of the given day as ISO 8601 with the UTC
// offset in force then ("2026-12-15T09:05:00+01:00"); nothing when the day
// or the clock time does not read. A clock time that a change of offset
// shows twice is taken at its first showing.
std::optional<std::string> isoLocalTime(std::string_view dayName, std::string_view clock);

// The name of the process's time zone: $TZ when set (without a leading
// ":"), else the zone /etc/localtime links to, else the content of
// /etc/timezone, else "UTC".
std::string timeZoneName();

// Today's day name.
std::string todayName();

// The day name n calendar days away from the given one, or nothing.
std::optional<std::string> addDays(std::string_view dayName, int64_t n);

}  // namespace tovik::extract
