/*
 * Fills WorkItem and Project records from a few arguments, moving them in and leaving the other
 * fields at their defaults.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/records.h"

// Small records for tests that build receipts by hand.
namespace tovik::testing {

inline WorkItem makeItem(std::optional<std::string> title, std::string start = "09:00",
                         int64_t occurrences = 1, Activity activity = {}) {
    WorkItem item;
    // A random id keeps items with equal content distinct.
    item.id = Uuid::random();
    item.title = std::move(title);
    item.start = std::move(start);
    item.occurrences = occurrences;
    item.activity = std::move(activity);
    return item;
}

// The project's activity is taken as given, not summed from the items.
inline Project makeProject(std::string name, std::vector<WorkItem> items, Activity activity = {}) {
    Project project;
    project.name = std::move(name);
    project.items = std::move(items);
    project.activity = std::move(activity);
    return project;
}

}  // namespace tovik::testing
