/*
 * Places the support folder inside the home folder's Library/Application Support.
 */
#include "extract/environment.h"

namespace tovik::extract {

std::string supportFolder() { return joined(homeFolder(), "Library/Application Support/Tovik"); }

}  // namespace tovik::extract
