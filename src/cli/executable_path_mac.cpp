/*
 * Asks dyld for the running program's path and resolves its symbolic links; failure gives nullopt.
 */
#include <mach-o/dyld.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "cli/ui_loader.h"

namespace tovik::cli {

std::optional<std::string> executablePath() {
    uint32_t size = 0;
    // Without room the call only stores the size needed, terminator included.
    _NSGetExecutablePath(nullptr, &size);
    std::string raw(size, '\0');
    if (_NSGetExecutablePath(raw.data(), &size) != 0) return std::nullopt;
    raw.resize(raw.find('\0'));
    char resolved[PATH_MAX];
    if (!::realpath(raw.c_str(), resolved)) return std::nullopt;
    return std::string(resolved);
}

}  // namespace tovik::cli
