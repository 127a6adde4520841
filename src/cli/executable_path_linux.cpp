/*
 * Finds the running program's path through the /proc/self/exe link, growing the buffer until the
 * target fits.
 */
#include <unistd.h>

#include <climits>

#include "cli/ui_loader.h"

namespace tovik::cli {

std::optional<std::string> executablePath() {
    std::string path(PATH_MAX, '\0');
    for (;;) {
        ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) return std::nullopt;
        // A length equal to the buffer's size counts as too long, since readlink truncates
        // silently.
        if (static_cast<size_t>(length) < path.size()) {
            path.resize(static_cast<size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);  // possibly cut short: try again with more room
    }
}

}  // namespace tovik::cli
