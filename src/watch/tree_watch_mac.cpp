// Without a notification interface of its own here, the watch polls.
#include "watch/tree_watch.h"

namespace tovik::watch {

// Finds changes by comparing snapshots: the constructor takes the first, and each poll() compares
// a new one with the one held, then keeps the new one for the next call.
struct TreeWatch::Impl {
    std::vector<std::string> roots;
    Snapshot snapshot;
    std::optional<std::string> notice;
};

TreeWatch::TreeWatch(std::vector<std::string> roots, size_t) : impl_(std::make_unique<Impl>()) {
    impl_->roots = std::move(roots);
    // Reads impl_->roots, so the move above must come first; the parameter is moved-from by now.
    impl_->snapshot = snapshotOf(impl_->roots);
}

TreeWatch::~TreeWatch() = default;
int TreeWatch::fd() const { return -1; }
bool TreeWatch::polling() const { return true; }
size_t TreeWatch::watchCount() const { return 0; }
bool TreeWatch::needsPoll() const { return true; }
std::optional<std::string> TreeWatch::takeNotice() { return std::nullopt; }
std::vector<std::string> TreeWatch::readEvents() { return {}; }

std::vector<std::string> TreeWatch::poll() {
    Snapshot now = snapshotOf(impl_->roots);
    auto changed = differences(impl_->snapshot, now);
    // Replaced only after the comparison, so the next poll() reports just what changed since this
    // one.
    impl_->snapshot = std::move(now);
    return changed;
}

}  // namespace tovik::watch
