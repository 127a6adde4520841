/*
 * Gives the macOS wording as a view of a literal, valid until exit.
 */
#include "cli/app_kind.h"

namespace tovik::cli {

std::string_view applicationKind() { return "menu-bar app"; }

}  // namespace tovik::cli
