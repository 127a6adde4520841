/*
 * Gives the Linux wording, which the help and usage texts place after "a".
 */
#include "cli/app_kind.h"

namespace tovik::cli {

std::string_view applicationKind() { return "tray application"; }

}  // namespace tovik::cli
