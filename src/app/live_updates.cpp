#include "app/live_updates.h"

#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "watch/tree_watch.h"

namespace tovik::app {

// The folder watch on its own thread: made, waited on and polled there, and
// what changed is handed to the interface's thread.
class FolderWatcher : public QObject {
    Q_OBJECT

public:
    explicit FolderWatcher(std::vector<std::string> roots) : roots_(std::move(roots)) {}

    void start() {
        tree_ = std::make_unique<watch::TreeWatch>(roots_);
        poll_ = new QTimer(this);
        poll_->setInterval(watch::TreeWatch::kPollMs);
        // A poll a little late costs nothing, and lets the system bundle
        // wake-ups.
        poll_->setTimerType(Qt::CoarseTimer);
        connect(poll_, &QTimer::timeout, this, [this] { hand(tree_->poll()); });
        if (tree_->fd() >= 0) {
            notifier_ = new QSocketNotifier(tree_->fd(), QSocketNotifier::Read, this);
            connect(notifier_, &QSocketNotifier::activated, this, [this] { hand(tree_->readEvents()); });
        }
        sayNotice();
    }

    void stop() {
        delete notifier_;
        notifier_ = nullptr;
        delete poll_;
        poll_ = nullptr;
        tree_.reset();
    }

signals:
    void changed(const QStringList& paths);
    void notice(const QString& text);

private:
    void hand(const std::vector<std::string>& paths) {
        sayNotice();
        if (paths.empty()) return;
        QStringList list;
        list.reserve(static_cast<qsizetype>(paths.size()));
        for (const auto& path : paths) list.append(QString::fromStdString(path));
        emit changed(list);
    }

    void sayNotice() {
        if (auto text = tree_->takeNotice()) emit notice(QString::fromStdString(*text));
        // The timer runs only while there is something to poll: an idle
        // watch wakes nobody.
        if (tree_->needsPoll() && !poll_->isActive()) poll_->start();
        if (!tree_->needsPoll() && poll_->isActive()) poll_->stop();
        // The watch gave way to the poll: its descriptor is closed.
        if (notifier_ && tree_->fd() < 0) {
            notifier_->setEnabled(false);
            notifier_->deleteLater();
            notifier_ = nullptr;
        }
    }

    std::vector<std::string> roots_;
    std::unique_ptr<watch::TreeWatch> tree_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* poll_ = nullptr;
};

LiveUpdates::LiveUpdates(std::vector<std::string> roots, Hooks hooks, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)) {
    clock_.start();
    dueTimer_ = new QTimer(this);
    dueTimer_->setSingleShot(true);
    connect(dueTimer_, &QTimer::timeout, this, &LiveUpdates::fire);

    thread_ = new QThread(this);
    thread_->setObjectName(QStringLiteral("tovik-watch"));
    watcher_ = new FolderWatcher(std::move(roots));
    watcher_->moveToThread(thread_);
    connect(thread_, &QThread::started, watcher_, &FolderWatcher::start);
    connect(watcher_, &FolderWatcher::changed, this, &LiveUpdates::changed);
    connect(watcher_, &FolderWatcher::notice, this, [this](const QString& text) {
        if (hooks_.notice) hooks_.notice(text.toStdString());
    });
    thread_->start(QThread::LowPriority);
}

LiveUpdates::~LiveUpdates() {
    // The watcher's objects go on its own thread, then the thread ends.
    QMetaObject::invokeMethod(watcher_, [w = watcher_] {
        w->stop();
        w->deleteLater();
    }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
}

void LiveUpdates::changed(const QStringList& paths) {
    double dayStart = 0;
    if (!hooks_.following || !hooks_.following(dayStart)) return;
    std::vector<std::string> list;
    list.reserve(static_cast<size_t>(paths.size()));
    for (const QString& path : paths) list.push_back(path.toStdString());
    if (!watch::mayChangeDaySince(list, dayStart)) return;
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

#include "live_updates.moc"
