#include "instance/socket_address.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace tovik::instance {

namespace {

bool fits(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

}  // namespace

bool socketAddress(const std::string& folder, const std::string& name, sockaddr_un& address, int& folderFd) {
    folderFd = -1;
    if (fits(folder + "/" + name, address)) return true;
    // Linux resolves /proc/self/fd/<n> to the open folder itself, so the
    // short path names the same socket file as the long one.
    folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d/", folderFd);
    if (fits(path + name, address)) return true;
    ::close(folderFd);
    folderFd = -1;
    return false;
}

}  // namespace tovik::instance
