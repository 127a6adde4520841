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

namespace {

bool isControl(unsigned char c) { return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7f; }

// A C1 control in UTF-8: 0xC2 followed by 0x80 to 0x9F.
bool isC1At(std::string_view text, size_t i) {
    return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

void appendCaret(std::string& out, unsigned char c) {
    out.push_back('^');
    out.push_back(c == 0x7f ? '?' : static_cast<char>(c + 0x40));
}

// The text for a descriptor: shown visibly when it is a terminal.
std::string_view forDescriptor(int fd, std::string_view text, std::string& shown) {
    if (!::isatty(fd)) return text;
    shown = visibleControls(text);
    return shown;
}

}  // namespace

std::string visibleControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (isControl(c)) {
            appendCaret(out, c);
        } else if (isC1At(text, i)) {
            out += "M-";
            appendCaret(out, static_cast<unsigned char>(text[++i]) - 0x80);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

int writeOutput(std::string_view text, int status) {
    std::string shown;
    switch (writeAll(STDOUT_FILENO, forDescriptor(STDOUT_FILENO, text, shown))) {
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
    std::string shown;
    (void)writeAll(STDERR_FILENO, forDescriptor(STDERR_FILENO, text, shown));
    errno = saved;
}

}  // namespace tovik::cli
