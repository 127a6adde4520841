#pragma once

#include <string>
#include <string_view>

// Writing the command line's texts to the standard streams.
namespace tovik::cli {

enum class WriteResult {
    Written,
    ReaderGone,  // the reading end of a pipe was closed, e.g. by `| head -1`
    Failed,      // any other error; errno tells which
};

// Writes all of `text` to the file descriptor, retrying short writes and
// interruptions. A closed pipe is reported as ReaderGone instead of killing
// the process with SIGPIPE.
WriteResult writeAll(int fd, std::string_view text);

// The text as a terminal should get it: each control character that could
// steer the terminal is shown in caret notation, as `cat -v` shows it: the
// C0 controls other than line feed and tab as ^@ to ^_ (ESC is ^[, BEL ^G,
// carriage return ^M), DEL as ^?, and the C1 controls U+0080 to U+009F as
// M-^@ to M-^_ (U+009B, a one-character CSI, is M-^[). Every other byte is
// kept as it is.
std::string visibleControls(std::string_view text);

// Writes a complete command output to standard output and returns the exit
// status for it: `status` when it was written or when the reader went away
// (nobody is left to read the rest, which is not an error of ours), 1 after a
// message on standard error for any other write error. To a terminal the
// text goes out with visibleControls: titles, commit messages and folder
// names come from other programs, and a hostile one could otherwise drive
// the user's terminal. To a pipe or a file it goes out as held.
int writeOutput(std::string_view text, int status = 0);

// Writes a message to standard error (with visibleControls when it is a
// terminal); failures are ignored, as there is no one left to tell.
void writeError(std::string_view text);

}  // namespace tovik::cli
