#pragma once

#include <string>
#include <string_view>

#include "records/records.h"

// The receipt and the statement as plain text or Markdown.
namespace tovik::output {

// "2026-12-15" -> "Tue, Dec 15 2026"; text that is not a date stays as it is.
std::string displayDate(std::string_view dayName);

std::string lineText(const WorkItem& item, bool markdown);
std::string projectText(const Project& project, bool markdown);
std::string dayText(const Day& day, bool markdown);
std::string statementText(const Statement& statement, bool markdown);

}  // namespace tovik::output
