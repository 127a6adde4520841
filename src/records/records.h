#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/activity.h"
#include "records/uuid.h"

namespace tovik {

// Clock times are "HH:MM"; this stands for no time at all.
inline constexpr const char* kNoTime = "--:--";

// One transcript file's records within one local day.
struct Session {
    std::optional<std::string> title;
    std::string start;  // first counted prompt, "HH:MM"
    std::string end;    // last counted prompt
    int64_t promptCount = 0;
    Activity activity;
};

// One line of a receipt.
struct WorkItem {
    Uuid id;
    std::optional<std::string> title;
    std::string start;
    Activity activity;
    int64_t occurrences = 1;
};

// One project's block on a receipt.
struct Project {
    std::string name;
    int64_t total = 0;
    std::vector<Session> sessions;
    std::vector<WorkItem> items;
    Activity activity;
};

// One receipt.
struct Day {
    std::string date;  // "yyyy-MM-dd", as asked for
    std::vector<Project> projects;
    int64_t sessionCount = 0;
    Activity activity;
    std::string from = kNoTime;
    std::string to = kNoTime;

    static Day empty(const std::string& name);
    int64_t itemCount() const;
};

// Several days: an itemised statement.
struct Statement {
    std::string from;  // as asked, not reordered
    std::string to;
    std::vector<Day> days;  // only days with at least one project, oldest first
    Activity activity;
};

}  // namespace tovik
