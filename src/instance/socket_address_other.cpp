/*
 * Builds the address from the plain path alone, opening no folder, so a path too long for sun_path
 * fails.
 */
#include "instance/socket_address.h"

#include <sys/socket.h>

#include <cstring>

namespace tovik::instance {

bool socketAddress(const std::string& folder, const std::string& name, sockaddr_un& address, int& folderFd) {
    folderFd = -1;
    const std::string path = folder + "/" + name;
    address = {};
    address.sun_family = AF_UNIX;
    // Equality fails too, leaving a zero byte to end the path: of 108 bytes, at most 107 are used.
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

}  // namespace tovik::instance
