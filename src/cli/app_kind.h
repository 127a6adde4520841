#pragma once

#include <string_view>

namespace tovik::cli {

// What the program is when it runs without arguments, in the words of the
// platform it runs on ("tray application", "menu-bar app").
std::string_view applicationKind();

}  // namespace tovik::cli
