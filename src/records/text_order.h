#pragma once

#include <set>
#include <string>
#include <string_view>

// How the program compares and orders texts. Texts are held as they were
// read; two texts are equal when they are canonically equivalent, and they
// are ordered by the scalar values of their canonical composition (NFC),
// which for UTF-8 is the byte order of the composed forms.
namespace tovik {

// Canonical composition (NFC). Invalid UTF-8 becomes U+FFFD.
std::string nfc(std::string_view s);

// Whether the two texts are canonically equivalent.
bool sameText(std::string_view a, std::string_view b);

// Orders texts by their NFC forms: canonically equivalent texts are
// equivalent, so a set keeps the first spelling of each.
struct TextOrder {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

// A set of names as held, ordered and told apart by their NFC forms.
using NameSet = std::set<std::string, TextOrder>;

}  // namespace tovik
