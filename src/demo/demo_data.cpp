/*
 * Builds fixed sample records from literal tables. Each row becomes a session, the rows of a table
 * become a project, and the projects become one day through the extract functions. The statement
 * is that same day repeated under several dates, with its totals merged from the copies.
 */
#include "demo/demo_data.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "extract/day_names.h"
#include "extract/pipeline.h"

namespace tovik::demo {

namespace {

struct BusyHour {
    int hour;
    int64_t count;
};

// Rows are filled by position, so the field order must match the tables in demoProjects. The lists
// do not own their names: a row is valid only within the expression that spells it out, and
// makeProject consumes it there.
struct DemoSession {
    const char* title;  // nullptr: untitled
    const char* start;
    const char* end;
    std::initializer_list<const char*> files;
    std::initializer_list<const char*> readFiles;
    int64_t edits, writes, reads, commands, tokensOut;
    // Both entries are always read; one left out would be zero-filled and set hour 0 to a count of
    // 0.
    BusyHour busy[2];
};

// The prompt count comes from integer division: 31 commands give 3 prompts, 63 give 7.
Session makeSession(const DemoSession& row) {
    Session session;
    if (row.title) session.title = row.title;
    session.start = row.start;
    session.end = row.end;
    Activity& a = session.activity;
    for (const char* name : row.files) a.files.insert(name);
    for (const char* name : row.readFiles) a.readFiles.insert(name);
    a.edits = row.edits;
    a.writes = row.writes;
    a.reads = row.reads;
    a.commands = row.commands;
    a.tokensOut = row.tokensOut;
    // This assigns rather than adds, so if both entries named the same hour, the second count
    // would win.
    for (const auto& busy : row.busy) a.hours[busy.hour] = busy.count;
    // Roughly one prompt for every eight commands, and at least one.
    session.promptCount = row.commands < 8 ? 1 : row.commands / 8;
    return session;
}

Project makeProject(const char* name, std::initializer_list<DemoSession> rows) {
    std::vector<Session> sessions;
    for (const auto& row : rows) sessions.push_back(makeSession(row));
    // The qualified name is needed to reach the extract function instead of this local one.
    return extract::makeProject(name, std::move(sessions));
}

std::vector<Project> demoProjects() {
    std::vector<Project> projects;
    projects.push_back(makeProject(
        "api-gateway",
        {
            {"Add rate limiting to the public endpoints", "09:14", "10:02",
             {"middleware.go", "limiter.go", "config.yaml"}, {}, 22, 0, 0, 31, 412000,
             {{9, 140}, {10, 90}}},
            {nullptr, "11:26", "12:05", {"handlers.go", "routes.go", "gateway_test.go", "errors.go"}, {},
             14, 0, 0, 19, 233000, {{11, 110}, {12, 60}}},
            {"Fix the flaky auth integration test", "15:41", "16:18", {"auth_test.go"}, {}, 9, 0, 0, 27,
             188000, {{15, 95}, {16, 70}}},
        }));
    projects.push_back(makeProject(
        "checkout-flow",
        {
            {"Debug the failed webhook retry", "10:22", "11:04", {"webhooks.ts", "retry.ts"}, {}, 17, 0, 0,
             44, 356000, {{10, 120}, {11, 85}}},
            {nullptr, "13:50", "14:36",
             {"cart.tsx", "useCheckout.ts", "Summary.tsx", "totals.ts", "money.ts", "cart.test.tsx"}, {}, 38,
             2, 0, 52, 501000, {{13, 130}, {14, 105}}},
        }));
    projects.push_back(makeProject(
        "docs-site",
        {
            {"Rewrite the getting-started guide", "12:31", "13:12", {"getting-started.mdx", "install.mdx"},
             {}, 11, 2, 0, 16, 174000, {{12, 80}, {13, 55}}},
        }));
    projects.push_back(makeProject(
        "infra",
        {
            {nullptr, "16:40", "17:22", {},
             {"main.tf", "variables.tf", "outputs.tf", "network.tf", "iam.tf", "versions.tf", "backend.tf"},
             0, 0, 41, 63, 96000, {{16, 70}, {17, 120}}},
        }));
    return projects;
}

}  // namespace

Day demoDay() {
    // The projects in the table's order, not the busiest first.
    return extract::makeDay(extract::todayName(), demoProjects());
}

// Dates run from six days ago to today in steps of two, so the covered range has gaps, with no
// entry for yesterday.
Statement demoStatement() {
    const Day day = demoDay();
    // The day's own date is today: one reading of the clock for both, so a
    // call just before midnight cannot mix two days.
    const std::string& today = day.date;

    Statement statement;
    // Oldest first: the start of the range is taken from the front of the list below.
    for (int64_t offset : {6, 4, 2, 0}) {
        std::optional<std::string> date = extract::addDays(today, -offset);
        // A date that cannot be computed drops its day, and the statement carries on with fewer.
        if (!date) continue;
        Day copy = day;
        copy.date = *date;
        statement.days.push_back(std::move(copy));
    }
    // With no days at all, the range shrinks to today alone.
    statement.from = statement.days.empty() ? today : statement.days.front().date;
    statement.to = today;
    statement.activity = Activity::empty();
    // Merging after the loop counts only the days that were kept.
    for (const auto& copy : statement.days) statement.activity.mergeFrom(copy.activity);
    return statement;
}

}  // namespace tovik::demo
