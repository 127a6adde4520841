#pragma once

#include <sys/un.h>

#include <string>

// Socket addresses for paths of any length. A Unix socket's path must fit in
// sun_path (108 bytes on Linux), which a deep runtime or home folder passes.
namespace tovik::instance {

// An address for <folder>/<name>: the path itself when it fits; else, where
// the system allows it, one that reaches the same file through the folder
// opened as `folderFd` (closed by the caller once bind or connect is done;
// -1 when no folder was opened). False when neither can be had.
bool socketAddress(const std::string& folder, const std::string& name, sockaddr_un& address, int& folderFd);

}  // namespace tovik::instance
