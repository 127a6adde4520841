#include "app/live_updates.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>

#include "watch/tree_watch.h"

namespace tovik::app {

LiveUpdates::LiveUpdates(std::vector<std::string> roots, Hooks hooks, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)), tree_(std::make_unique<watch::TreeWatch>(std::move(roots))) {
    clock_.start();
    dueTimer_ = new QTimer(this);
    dueTimer_->setSingleShot(true);
    connect(dueTimer_, &QTimer::timeout, this, &LiveUpdates::fire);
    pollTimer_ = new QTimer(this);
    pollTimer_->setInterval(watch::TreeWatch::kPollMs);
    // Coarse: a poll a little late costs nothing, and lets the system
    // bundle wake-ups.
    pollTimer_->setTimerType(Qt::CoarseTimer);
    connect(pollTimer_, &QTimer::timeout, this, &LiveUpdates::pollNow);
    pollTimer_->start();
    if (tree_->fd() >= 0) {
        notifier_ = new QSocketNotifier(tree_->fd(), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] {
            changed(tree_->readEvents());
            sayNotice();
        });
    }
    sayNotice();
}

LiveUpdates::~LiveUpdates() = default;

bool LiveUpdates::polling() const { return tree_->polling(); }

void LiveUpdates::sayNotice() {
    if (auto notice = tree_->takeNotice()) {
        if (hooks_.notice) hooks_.notice(*notice);
    }
    // The watch gave way to the poll: its descriptor is closed.
    if (notifier_ && tree_->fd() < 0) {
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
}

void LiveUpdates::pollNow() {
    changed(tree_->poll());
    sayNotice();
}

void LiveUpdates::changed(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    double dayStart = 0;
    if (!hooks_.following || !hooks_.following(dayStart)) return;
    if (!watch::mayChangeDaySince(paths, dayStart)) return;
    debounce_.changed(now());
    arm();
}

void LiveUpdates::arm() {
    auto due = debounce_.due();
    if (!due) return;
    const int wait = static_cast<int>(std::max<int64_t>(0, *due - now()));
    if (!dueTimer_->isActive() || dueTimer_->remainingTime() > wait) dueTimer_->start(wait);
}

void LiveUpdates::fire() {
    if (!debounce_.isDue(now())) {
        arm();
        return;
    }
    double dayStart = 0;
    if (!hooks_.following || !hooks_.following(dayStart)) {
        debounce_.started(now());  // nothing to follow any more: the change is dropped
        return;
    }
    if (hooks_.busy && hooks_.busy()) {
        debounce_.postpone(now());
        arm();
        return;
    }
    debounce_.started(now());
    ++reloads_;
    if (hooks_.reload) hooks_.reload();
}

}  // namespace tovik::app
