/*
 * Creates a day holding nothing but its name and counts receipt lines across its projects.
 */
#include "records/records.h"

namespace tovik {

Day Day::empty(const std::string& name) {
    Day day;
    day.date = name;
    return day;
}

int64_t Day::itemCount() const {
    int64_t count = 0;
    for (const auto& project : projects) count += static_cast<int64_t>(project.items.size());
    return count;
}

}  // namespace tovik
