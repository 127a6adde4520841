#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// Finding where the message of a `git commit -m` starts in a shell command.
namespace tovik::extract {

// The command is searched for the leftmost match of the ICU regular
// expression
//
//     git\s+commit\b[^\n]*?(?<![-\w])-[A-Za-z]*m\s+["']([^"']{3,90})
//
// and the byte offset of its group (just after the quote) is returned, or
// nothing. "-m" may also close a cluster of short options ("-am", "-qm");
// a long option ("--xm") is not a cluster, hence the look-behind.
//
// The expression is matched by hand rather than by ICU's engine: the
// engine's first use builds its static character sets (some 8 million
// instructions in every run that meets a commit), its library is most of
// the dynamic linking at start-up, and a hand matcher also works on the
// UTF-8 bytes without a copy to UTF-16. The character classes are
// ICU's own (\s white space, \w word characters, \b with combining marks
// and format characters ignored); tests hold the two to the same answers.
// `command` must be well-formed UTF-8.
std::optional<size_t> commitMessageStart(std::string_view command);

}  // namespace tovik::extract
