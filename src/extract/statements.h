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

// The groups as the text forms print them: the same groups in the same
// order with the same lines, but only what a line's text needs. A titled
// line keeps its title, start and count and no activity; the untitled line
// keeps the whole merged activity its name is made from; a group's own
// activity is left empty. Much cheaper over a long range, where merging
// and freeing every line's names was most of the printing.
std::vector<ProjectGroup> projectLines(const Statement& statement);
int64_t projectCount(const Statement& statement);

}  // namespace tovik::extract
