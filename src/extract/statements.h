#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/records.h"

// A statement's days grouped per project, lines merged across the range.
namespace tovik::extract {

struct ProjectGroup {
    std::string name;
    std::vector<WorkItem> items;
    Activity activity;
};

std::vector<ProjectGroup> projectGroups(const Statement& statement);
int64_t projectCount(const Statement& statement);

}  // namespace tovik::extract
