// The real-time timer of Linux: a timerfd on CLOCK_REALTIME. Its instant is
// on the wall clock, which counts on while the machine sleeps, so a passed
// instant fires as soon as the machine wakes; TFD_TIMER_CANCEL_ON_SET makes
// its read fail with ECANCELED when the clock is set.
#include <sys/timerfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstdint>

#include "app/wall_clock_alarm.h"

namespace tovik::app::detail {

namespace {

class TimerFd : public RealTimeTimer {
public:
    TimerFd(int fd, QObject* owner, std::function<void()> rang, std::function<void()> clockSet)
        : fd_(fd), notifier_(fd, QSocketNotifier::Read, owner), rang_(std::move(rang)), clockSet_(std::move(clockSet)) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, owner, [this] { readable(); });
    }

    ~TimerFd() override {
        notifier_.setEnabled(false);
        ::close(fd_);
    }

    bool arm(qint64 dueMs) override {
        itimerspec when{};
        // Zero would disarm the timer: an instant at or before 1970 is long past.
        const qint64 due = std::max<qint64>(dueMs, 1);
        when.it_value.tv_sec = static_cast<time_t>(due / 1000);
        when.it_value.tv_nsec = static_cast<long>((due % 1000) * 1000000);
        return ::timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &when, nullptr) == 0;
    }

    void disarm() override {
        const itimerspec never{};
        ::timerfd_settime(fd_, 0, &never, nullptr);
    }

private:
    void readable() {
        uint64_t expirations = 0;
        const ssize_t got = ::read(fd_, &expirations, sizeof expirations);
        if (got == sizeof expirations && expirations > 0) {
            rang_();
        } else if (got < 0 && errno == ECANCELED) {
            clockSet_();
        }
    }

    int fd_;
    QSocketNotifier notifier_;
    std::function<void()> rang_;
    std::function<void()> clockSet_;
};

}  // namespace

std::unique_ptr<RealTimeTimer> createRealTimeTimer(QObject* owner, std::function<void()> rang,
                                                   std::function<void()> clockSet) {
    const int fd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<TimerFd>(fd, owner, std::move(rang), std::move(clockSet));
}

}  // namespace tovik::app::detail
