#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <simdjson.h>

// Which user records are prompts, and the two small texts taken from shell
// commands: commit messages and notes (command descriptions).
namespace tovik::extract {

// Whether `value` is a list of objects: a list every item of which is an
// object (an empty list is one). The list is stored in `list` when it is.
bool isListOfObjects(simdjson::dom::element value, simdjson::dom::array& list);

// The prompt of one parsed transcript record (trimmed), or nothing when the
// record is not a user record, carries a tool result, or holds only noise.
// `rawTexts` are the long prompt texts that the line reader left out of the
// parse (LineCompactor::rawTexts): a text in the record that starts with
// U+0000 and a number stands for the raw text of that number.
std::optional<std::string> promptText(simdjson::dom::element record,
                                      const std::vector<std::string_view>* rawTexts = nullptr);

// The text of a JSON string as it stands between its quotes, when its only
// escapes are \" \\ \/ \b \f \n \r \t; appended to `out`.
void appendUnescaped(std::string_view raw, std::string& out);

// Slash-command echoes, reminders, interruption markers, terse replies...
bool isNoise(std::string_view text);

// The commit message carried by a shell command, if it makes a git commit.
std::optional<std::string> commitMessage(std::string_view command);

// Adds a trimmed description of four or more characters to `notes`, as
// written, unless it is already there (in any canonically equivalent form).
void addNote(std::string_view description, std::vector<std::string>& notes);
// The same, with an index of the NFC forms of `notes` that the caller keeps
// beside the list while it grows (it is rebuilt whenever it is out of step).
void addNote(std::string_view description, std::vector<std::string>& notes,
             std::unordered_set<std::string>& index);

}  // namespace tovik::extract
