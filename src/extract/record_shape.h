#pragma once

#include <string_view>

// A look at the start of a transcript line's bytes that settles, without a
// parse, a question the line reader would otherwise parse the line for.
namespace tovik::extract {

// Whether the line, if it is valid JSON, parses to an object whose
// "message" is an object whose "content" is a list with an object item
// whose "type" is the text "tool_result". Each member is the first of its
// name, as the parser's lookup takes it. The bytes are read only up to
// that item, so the tool's output after it is never touched. False whenever
// the bytes do not settle it: an escape in a key or in a compared text, an
// item that is not an object before it, anything out of place. Says nothing
// about whether the line is valid.
bool holdsToolResult(std::string_view line);

}  // namespace tovik::extract
