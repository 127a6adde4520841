// Systems without a real-time timer that says when the clock is set: the
// alarm looks at the wall clock instead.
#include "app/wall_clock_alarm.h"

namespace tovik::app::detail {

std::unique_ptr<RealTimeTimer> createRealTimeTimer(QObject*, std::function<void()>, std::function<void()>) {
    return nullptr;
}

}  // namespace tovik::app::detail
