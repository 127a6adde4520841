#pragma once

#include <optional>
#include <string>
#include <vector>

// Claude Code's own clean-up: at its start it deletes the transcripts whose
// last activity is older than its cleanupPeriodDays setting (30 days unless
// settings.json in the Claude folder says otherwise). A range that begins
// before that horizon may miss days that were once recorded.
namespace tovik::extract {

inline constexpr double kDefaultCleanupDays = 30;

// The period of one Claude folder, from <folder>/settings.json, read as
// Claude Code reads it: a missing or malformed file, or a value that is not
// a number of zero or more days, gives the default; of a repeated key the
// last value counts; a number too large for any calendar keeps everything.
struct CleanupPeriod {
    double days = kDefaultCleanupDays;
    // Why the file, which is there, was not read (not a regular file, larger
    // than a settings file can be, a read error): the period it sets is then
    // not known, and `days` is the default.
    std::optional<std::string> problem;
};
CleanupPeriod cleanupPeriod(const std::string& claudeFolder);
double cleanupPeriodDays(const std::string& claudeFolder);

// A period as the notice writes it: whole days as they are, a fraction to
// two places ("1.5", "0.25"), a period under a hundredth of a day as "0".
std::string periodText(double days);

// The one line (without its line feed) that tells the user that the range
// starting at `windowStart` reaches back past the horizon of one of the
// Claude folders, `now` being the current instant, and how to keep more;
// nothing when it does not. Of several folders the one whose horizon is
// latest is named.
std::optional<std::string> cleanupNotice(double windowStart, double now, const std::vector<std::string>& claudeFolders);

}  // namespace tovik::extract
