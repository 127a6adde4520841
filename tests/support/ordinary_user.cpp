/*
 * Hands the tree over entry by entry, then drops the effective group and user. A failed lchown,
 * setegid or seteuid leaves active_ false and the reason in why_, and the destructor changes ids
 * only after a complete switch.
 */
#include "support/ordinary_user.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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
    // lchown changes a symbolic link itself and not its target, which may lie outside the tree.
    auto give = [&](const fs::path& path) {
        if (::lchown(path.c_str(), uid, gid) == 0) return true;
        why_ = "lchown " + path.string() + ": " + std::strerror(errno);
        return false;
    };
    if (!give(tree)) return;
    for (auto it = fs::recursive_directory_iterator(tree, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        if (!give(it->path())) return;
    // The group has to change first: once the effective user is no longer root, the process may
    // not take on this group.
    if (::setegid(gid) != 0) {
        why_ = std::string("setegid: ") + std::strerror(errno);
        return;
    }
    if (::seteuid(uid) != 0) {
        why_ = std::string("seteuid: ") + std::strerror(errno);
        if (::setegid(0) != 0) std::abort();  // the rest of the run would not be root
        return;
    }
    switched_ = true;
    active_ = true;
}

OrdinaryUser::~OrdinaryUser() {
    if (switched_) {
        // Back to root, or the tests after this one would run as nobody.
        if (::seteuid(0) != 0 || ::setegid(0) != 0) std::abort();
    }
}

}  // namespace tovik::testing
