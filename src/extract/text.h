#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "records/text_order.h"

// Unicode helpers for the program's text rules. All texts are UTF-8; invalid
// sequences are treated as U+FFFD and never crash anything. Pure-ASCII texts
// take fast paths that never touch ICU.
namespace tovik::extract {

bool isAscii(std::string_view s);

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing beyond U+10FFFF.
bool isValidUtf8(std::string_view s);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string wellFormed(std::string_view s);

// Canonical composition (NFC), for comparing and ordering texts; texts are
// held and shown as they were read. Invalid UTF-8 becomes U+FFFD.
using tovik::nfc;

// Unicode White_Space (which includes every line break: LF, VT, FF, CR,
// NEL, LS, PS).
bool isWhiteSpace(char32_t c);

// Strips Unicode white space and line breaks from both ends.
std::string_view trim(std::string_view s);

// Strips only space separators (category Zs) and tabs from both ends.
std::string_view trimSpacesAndTabs(std::string_view s);

// Splits at every white-space character, drops empty pieces and joins the
// rest with one blank.
std::string collapseWhiteSpace(std::string_view s);

// Locale-independent (root) Unicode lower-casing.
std::string lower(std::string_view s);

// User-perceived characters (extended grapheme clusters).
size_t graphemeCount(std::string_view s);
// min(graphemeCount(s), limit), stopping early: for "fewer than n" tests on
// texts that may be long.
size_t graphemeCountUpTo(std::string_view s, size_t limit);
// The first n code points of s (all of s when it has fewer).
std::string_view codePointPrefix(std::string_view s, size_t n);
// The first n grapheme clusters of s (all of s when it has fewer).
std::string_view graphemePrefix(std::string_view s, size_t n);

// Cuts at the first line break (LF, VT, FF, CR, NEL, LS, PS).
std::string_view firstLine(std::string_view s);

}  // namespace tovik::extract
