/*
 * Renders records as text for reading, with one flag choosing between Markdown and plain text. A
 * day or a statement is gathered as a list of lines in a fixed order: heading, optional note about
 * the prompt history, project blocks, commits. The helpers append to that list and put in blank
 * lines freely, and finish joins it and trims the ends. Ranges and days without activity return
 * early with a fixed message that is the same in both styles.
 */
#include "output/text_output.h"

#include <optional>
#include <vector>

#include "extract/day_names.h"
#include "extract/statements.h"
#include "extract/work_items.h"

namespace tovik::output {

namespace {

constexpr std::string_view kBullet = "  \u2022 ";
constexpr std::string_view kTimes = " \u00D7";
constexpr std::string_view kEmptyDayLead = "Tovik \u00B7 ";
constexpr std::string_view kEmptyDayTail = "\nNo Claude Code activity recorded for this day.\n";
constexpr std::string_view kEmptyRangeTail = "\nNo Claude Code activity recorded in this range.\n";
// Under the heading, when some sessions are known from the prompt history
// alone (their transcripts were deleted).
constexpr std::string_view kDayFromPromptHistory = "Some of this day comes from Claude Code's prompt history only.";
constexpr std::string_view kRangeFromPromptHistory = "Some of this range comes from Claude Code's prompt history only.";

// Sunday comes first to match the weekday number worked out in displayDate, where Thursday is 4.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Length of the line break that ends `s`, in bytes, or 0. Line breaks are
// LF, VT, FF, CR, NEL, LS and PS.
size_t trailingBreak(std::string_view s) {
    if (s.empty()) return 0;
    unsigned char last = static_cast<unsigned char>(s.back());
    if (last >= 0x0A && last <= 0x0D) return 1;
    // The size test must come first: with fewer than two bytes the subtraction would wrap around
    // and substr would throw.
    if (s.size() >= 2 && s.substr(s.size() - 2) == "\u0085") return 2;
    if (s.size() >= 3) {
        std::string_view tail = s.substr(s.size() - 3);
        if (tail == "\u2028" || tail == "\u2029") return 3;
    }
    return 0;
}

size_t leadingBreak(std::string_view s) {
    if (s.empty()) return 0;
    unsigned char first = static_cast<unsigned char>(s.front());
    if (first >= 0x0A && first <= 0x0D) return 1;
    if (s.starts_with("\u0085")) return 2;
    if (s.starts_with("\u2028") || s.starts_with("\u2029")) return 3;
    return 0;
}

// Joins the lines with line feeds, strips line breaks from both ends of the
// whole and ends it with exactly one line feed. The stripping removes the
// blank line after the last block when nothing follows it.
std::string finish(const std::vector<std::string>& lines) {
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += lines[i];
    }
    // The view only narrows over `joined`, so trimming copies nothing until the end. CR LF goes as
    // two single breaks, and breaks between the remaining lines stay. Lines that are all empty
    // still give one line feed.
    std::string_view view = joined;
    while (size_t n = leadingBreak(view)) view.remove_prefix(n);
    while (size_t n = trailingBreak(view)) view.remove_suffix(n);
    std::string out(view);
    out += '\n';
    return out;
}

std::string heading(std::string_view name, bool markdown) {
    return markdown ? "### " + std::string(name) : std::string(name);
}

void appendBlock(std::vector<std::string>& lines, std::string_view name,
                 const std::vector<WorkItem>& items, bool markdown) {
    lines.push_back(heading(name, markdown));
    for (const auto& item : items) lines.push_back(lineText(item, markdown));
}

void appendCommits(std::vector<std::string>& lines, const std::vector<std::string>& commits,
                   bool markdown) {
    // Without this the heading would stand over an empty list.
    if (commits.empty()) return;
    lines.push_back(heading("Commits", markdown));
    for (const auto& message : commits)
        lines.push_back((markdown ? std::string("- ") : std::string(kBullet)) + message);
}

void appendPromptHistoryNote(std::vector<std::string>& lines, const Activity& activity, std::string_view note,
                             bool markdown) {
    if (activity.promptHistorySessions == 0) return;
    lines.push_back(markdown ? "_" + std::string(note) + "_" : std::string(note));
}

}  // namespace

std::string displayDate(std::string_view dayName) {
    std::optional<extract::CivilDate> date = extract::parseDayName(dayName);
    if (!date) return std::string(dayName);
    // Day 0 is 1 January 1970, and earlier dates are negative. The second remainder below brings
    // those back into 0 to 6: day -5 gives -1, then 6, "Sat".
    int64_t days = extract::daysFromCivil(date->year, date->month, date->day);
    // 1 January 1970 was a Thursday.
    int64_t weekday = ((days + 4) % 7 + 7) % 7;
    std::string year = std::to_string(date->year);
    // Pads to four digits, so year 33 reads "0033"; a negative year keeps its own form.
    if (date->year >= 0 && year.size() < 4) year.insert(0, 4 - year.size(), '0');
    std::string out = kWeekdays[weekday];
    out += ", ";
    // Months count from 1 and the table from 0, so month 12 takes entry 11, "Dec".
    out += kMonths[date->month - 1];
    out += ' ';
    out += std::to_string(date->day);
    out += ' ';
    out += year;
    return out;
}

std::string lineText(const WorkItem& item, bool markdown) {
    if (!item.title) {
        // A merged untitled line stands for unlike pieces of work, so a count
        // would mean nothing; it never gets one.
        std::string name = extract::lineName(item.activity);
        return markdown ? "- _" + name + "_" : std::string(kBullet) + name;
    }
    std::string out = markdown ? "- " + *item.title : std::string(kBullet) + *item.title;
    // A single occurrence shows no count; three give the title followed by " ×3".
    if (item.occurrences >= 2) {
        out += kTimes;
        out += std::to_string(item.occurrences);
    }
    return out;
}

// Ends each line with its own line feed and does not go through finish, so line breaks at either
// end of the text are kept. A project without items gives its heading alone.
std::string projectText(const Project& project, bool markdown) {
    std::string out = heading(project.name, markdown);
    out += '\n';
    for (const auto& item : project.items) {
        out += lineText(item, markdown);
        out += '\n';
    }
    return out;
}

std::string dayText(const Day& day, bool markdown) {
    // Decided by projects alone: a day with commits but no project still gets the empty message.
    if (day.projects.empty())
        return std::string(kEmptyDayLead) + displayDate(day.date) + std::string(kEmptyDayTail);

    std::vector<std::string> lines;
    lines.push_back(markdown ? "## " + displayDate(day.date) : displayDate(day.date));
    appendPromptHistoryNote(lines, day.activity, kDayFromPromptHistory, markdown);
    lines.emplace_back();
    for (const auto& project : day.projects) {
        appendBlock(lines, project.name, project.items, markdown);
        // This blank line parts the block from the next one or from the commits. After the last
        // block of a day without commits nothing follows, and finish strips it.
        lines.emplace_back();
    }
    appendCommits(lines, day.activity.commits, markdown);
    return finish(lines);
}

std::string statementText(const Statement& statement, bool markdown) {
    std::string header = displayDate(statement.from) + " to " + displayDate(statement.to);
    // The test looks at the days, not at the groups made from them below. The dates stand in the
    // order they were asked for, even when the later one comes first.
    if (statement.days.empty()) return header + std::string(kEmptyRangeTail);

    std::vector<std::string> lines;
    lines.push_back(markdown ? "## " + header : header);
    appendPromptHistoryNote(lines, statement.activity, kRangeFromPromptHistory, markdown);
    lines.emplace_back();
    // Blocks come from lines grouped over the whole statement rather than day by day, while the
    // commits below come from the statement's own activity.
    for (const auto& group : extract::projectLines(statement)) {
        appendBlock(lines, group.name, group.items, markdown);
        lines.emplace_back();
    }
    appendCommits(lines, statement.activity.commits, markdown);
    return finish(lines);
}

}  // namespace tovik::output
