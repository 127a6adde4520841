#pragma once

#include <cstdint>
#include <optional>

// When to read the transcripts again while they are being written: soon
// after a change, never more often than once per `spacing`, and not at all
// while nothing changes. Times are milliseconds of a monotonic clock.
namespace tovik::watch {

class Debounce {
public:
    // A change waits `settle` for the writes that come with it; loads start
    // at least `spacing` apart.
    static constexpr int64_t kSettleMs = 250;
    static constexpr int64_t kSpacingMs = 2000;

    explicit Debounce(int64_t settleMs = kSettleMs, int64_t spacingMs = kSpacingMs)
        : settle_(settleMs), spacing_(spacingMs) {}

    // A change that the shown receipt may have to follow.
    void changed(int64_t now);
    // When the next load should start; nothing while no change waits.
    std::optional<int64_t> due() const { return due_; }
    bool isDue(int64_t now) const { return due_ && *due_ <= now; }
    // A load started now: the changes seen so far are in it.
    void started(int64_t now);
    // The load could not start now (one is still running): try again a
    // little later, the changes still waiting.
    void postpone(int64_t now);

private:
    int64_t settle_;
    int64_t spacing_;
    std::optional<int64_t> due_;
    std::optional<int64_t> lastStart_;
};

}  // namespace tovik::watch
