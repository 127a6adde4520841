#include "support/ordinary_user.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace tovik::testing {

OrdinaryUser::OrdinaryUser(const std::string& tree) {
    if (::geteuid() != 0) {
        active_ = true;
        return;
    }
    const struct passwd* nobody = ::getpwnam("nobody");
    uid_t uid = nobody ? nobody->pw_uid : 65534;
    gid_t gid = nobody ? nobody->pw_gid : 65534;
    std::error_code ignored;
    ::lchown(tree.c_str(), uid, gid);
    for (auto it = fs::recursive_directory_iterator(tree, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        ::lchown(it->path().c_str(), uid, gid);
    if (::setegid(gid) != 0) {
        why_ = std::string("setegid: ") + std::strerror(errno);
        return;
    }
    if (::seteuid(uid) != 0) {
        why_ = std::string("seteuid: ") + std::strerror(errno);
        ::setegid(0);
        return;
    }
    switched_ = true;
    active_ = true;
}

OrdinaryUser::~OrdinaryUser() {
    if (switched_) {
        ::seteuid(0);
        ::setegid(0);
    }
}

}  // namespace tovik::testing
