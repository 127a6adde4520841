#pragma once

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

// Writes a complete command output to standard output and returns the exit
// status for it: `status` when it was written or when the reader went away
// (nobody is left to read the rest, which is not an error of ours), 1 after a
// message on standard error for any other write error.
int writeOutput(std::string_view text, int status = 0);

// Writes a message to standard error; failures are ignored, as there is no
// one left to tell.
void writeError(std::string_view text);

}  // namespace tovik::cli
