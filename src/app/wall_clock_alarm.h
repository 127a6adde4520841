#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace tovik::app {

namespace detail {
// A timer on the system's real-time clock, where the system has one that
// keeps counting while the machine sleeps and says when the clock is set.
class RealTimeTimer {
public:
    virtual ~RealTimeTimer() = default;
    // Arms the timer for the instant `dueMs` (milliseconds since 1970);
    // false when it cannot.
    virtual bool arm(qint64 dueMs) = 0;
    virtual void disarm() = 0;
};
// `rang` runs when the clock reaches the due instant, `clockSet` when the
// clock was set while the timer was armed; both on the main thread. Nothing
// on systems without such a timer.
std::unique_ptr<RealTimeTimer> createRealTimeTimer(QObject* owner, std::function<void()> rang,
                                                   std::function<void()> clockSet);
}  // namespace detail

// Rings when the wall clock reaches a given instant. Qt's timers count only
// the time the machine is awake, so a timer for midnight set before a sleep
// rings hours late; this one follows the wall clock: it rings as soon as the
// program runs again after sleeping past its instant, and it says when the
// clock is set (by hand, or by the network time service after a wake-up).
// On Linux it is a timerfd on CLOCK_REALTIME with TFD_TIMER_CANCEL_ON_SET;
// elsewhere it looks at the wall clock at least once a minute.
class WallClockAlarm : public QObject {
    Q_OBJECT

public:
    // How often the wall clock is looked at where there is no real-time timer.
    static constexpr int kLookEveryMs = 60 * 1000;

    explicit WallClockAlarm(QObject* parent = nullptr);
    ~WallClockAlarm() override;

    // Rings once at `dueMs` (milliseconds since 1970), at once if that has
    // passed; replaces any earlier instant.
    void arm(qint64 dueMs);
    void disarm();
    std::optional<qint64> due() const { return due_; }
    // Whether the system's real-time timer is in use (else the looking).
    bool onRealTimeClock() const { return realTime_ != nullptr && onRealTime_; }

signals:
    void rang();
    // The wall clock was set while the alarm was armed; its instant may
    // now lie in the past, or far ahead.
    void clockSet();

private:
    void look();
    void ring();

    std::unique_ptr<detail::RealTimeTimer> realTime_;
    bool onRealTime_ = false;
    QTimer looking_;
    std::optional<qint64> due_;
};

}  // namespace tovik::app
