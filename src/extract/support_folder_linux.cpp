#include "extract/environment.h"

namespace tovik::extract {

// The XDG base directory rules: $XDG_DATA_HOME when it is an absolute path,
// else ~/.local/share.
std::string supportFolder() {
    std::string dataHome = envValue("XDG_DATA_HOME");
    if (dataHome.empty() || dataHome.front() != '/') dataHome = joined(homeFolder(), ".local/share");
    return joined(dataHome, "Tovik");
}

}  // namespace tovik::extract
