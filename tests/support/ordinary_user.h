#pragma once

#include <string>

namespace tovik::testing {

// Runs a block with the file-system rights of an ordinary user. Tests run
// as root in CI, where permission bits do not bite; there the effective
// user becomes "nobody" (the tree handed over to it first) and is switched
// back afterwards.
class OrdinaryUser {
public:
    explicit OrdinaryUser(const std::string& tree);
    ~OrdinaryUser();
    OrdinaryUser(const OrdinaryUser&) = delete;
    OrdinaryUser& operator=(const OrdinaryUser&) = delete;

    bool active() const { return active_; }
    const std::string& why() const { return why_; }

private:
    bool active_ = false;
    bool switched_ = false;
    std::string why_;
};

}  // namespace tovik::testing
