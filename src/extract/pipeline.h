#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "records/records.h"

// The day pipeline: transcripts in, receipts out.
namespace tovik::extract {

// Every local day of the range that has at least one session, by day name.
// Without a hidden set, the hidden-projects file is read. Without roots,
// the transcript roots of the environment are used.
std::map<std::string, Day> days(std::string_view from, std::string_view to,
                                const std::set<std::string>* hidden = nullptr,
                                const std::vector<std::string>* roots = nullptr);

Day day(std::string_view name);
Statement statement(std::string_view from, std::string_view to);

}  // namespace tovik::extract
