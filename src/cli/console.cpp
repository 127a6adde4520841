#include "cli/console.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

namespace tovik::cli {

WriteResult writeAll(int fd, std::string_view text) {
    // Ignoring SIGPIPE turns a closed pipe into EPIPE from write(). It is set
    // here, just before the command's only output, rather than at start-up:
    // the tray application would otherwise pass the ignored signal on to
    // every program it launches.
    std::signal(SIGPIPE, SIG_IGN);
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno == EPIPE ? WriteResult::ReaderGone : WriteResult::Failed;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
    return WriteResult::Written;
}

int writeOutput(std::string_view text, int status) {
    switch (writeAll(STDOUT_FILENO, text)) {
        case WriteResult::Written:
        case WriteResult::ReaderGone:
            return status;
        case WriteResult::Failed:
            break;
    }
    const int error = errno;
    std::string message = "tovik: cannot write to standard output: ";
    message += std::strerror(error);
    message += '\n';
    writeError(message);
    return 1;
}

void writeError(std::string_view text) {
    int saved = errno;
    (void)writeAll(STDERR_FILENO, text);
    errno = saved;
}

}  // namespace tovik::cli
