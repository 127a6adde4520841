#pragma once

#include <optional>
#include <string>
#include <vector>

#include "records/records.h"

// A project's sessions of one day become its receipt lines.
namespace tovik::extract {

// The collapsed, cut title that groups sessions, or nothing for an untitled
// session.
std::optional<std::string> titleKey(const std::optional<std::string>& title);

std::vector<WorkItem> workItems(const std::vector<Session>& sessions);

// The text that stands for a line without a title; never empty.
std::string lineName(const Activity& activity);

// The edited-files part of lineName; empty when there are none.
std::string fileList(const Activity& activity);

}  // namespace tovik::extract
