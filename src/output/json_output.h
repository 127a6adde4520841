#pragma once

#include <cstdint>
#include <string>

#include "records/records.h"

// The receipt and the statement as one JSON document each, for scripts and
// status bars. docs/json.md describes every member.
namespace tovik::output {

// The version of the document's shape, its "schema" member. It goes up
// whenever a member is removed, renamed or changes its meaning or type;
// members may be added within a version.
inline constexpr int64_t kJsonSchema = 1;

// Each ends in one line feed.
std::string dayJson(const Day& day);
std::string statementJson(const Statement& statement);

}  // namespace tovik::output
