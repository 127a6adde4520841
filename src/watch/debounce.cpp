#include "watch/debounce.h"

#include <algorithm>

namespace tovik::watch {

void Debounce::changed(int64_t now) {
    // A load already waits: it will see this change too. Pushing it back
    // on every write would starve the receipt while Claude Code writes.
    if (due_) return;
    int64_t at = now + settle_;
    if (lastStart_) at = std::max(at, *lastStart_ + spacing_);
    due_ = at;
}

void Debounce::started(int64_t now) {
    lastStart_ = now;
    due_.reset();
}

void Debounce::postpone(int64_t now) {
    if (due_) due_ = std::max(*due_, now + settle_);
}

}  // namespace tovik::watch
