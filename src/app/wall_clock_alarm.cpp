#include "app/wall_clock_alarm.h"

#include <QDateTime>
#include <algorithm>

namespace tovik::app {

WallClockAlarm::WallClockAlarm(QObject* parent) : QObject(parent) {
    looking_.setSingleShot(true);
    looking_.setTimerType(Qt::CoarseTimer);
    connect(&looking_, &QTimer::timeout, this, &WallClockAlarm::look);
    realTime_ = detail::createRealTimeTimer(
        this, [this] { ring(); },
        [this] {
            // Armed again for the same instant: at once if it has passed.
            if (due_ && realTime_) onRealTime_ = realTime_->arm(*due_);
            if (due_ && !onRealTime_) look();
            emit clockSet();
        });
}

WallClockAlarm::~WallClockAlarm() = default;

void WallClockAlarm::arm(qint64 dueMs) {
    due_ = dueMs;
    onRealTime_ = realTime_ && realTime_->arm(dueMs);
    if (onRealTime_) {
        looking_.stop();
        return;
    }
    look();
}

void WallClockAlarm::disarm() {
    due_.reset();
    looking_.stop();
    if (realTime_) realTime_->disarm();
}

void WallClockAlarm::look() {
    if (!due_) return;
    const qint64 left = *due_ - QDateTime::currentMSecsSinceEpoch();
    if (left <= 0) {
        ring();
        return;
    }
    // Never longer than a minute: a sleep in between is seen within a
    // minute of waking.
    looking_.start(static_cast<int>(std::min<qint64>(left, kLookEveryMs)));
}

void WallClockAlarm::ring() {
    if (!due_) return;
    due_.reset();
    looking_.stop();
    emit rang();
}

}  // namespace tovik::app
