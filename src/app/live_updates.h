#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "watch/debounce.h"

class QSocketNotifier;
class QTimer;

namespace tovik::watch {
class TreeWatch;
}

namespace tovik::app {

// Follows the transcript folders while the application runs: when a
// transcript that may hold the shown day's records changes, `reload` runs
// within the debounce's time (at most one reload every two seconds while
// Claude Code writes, none while nothing changes). The folder watch is
// waited on in the event loop; where it polls, it is polled every ten
// seconds.
class LiveUpdates : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        // Whether changes are followed now (the receipt shows today), and
        // the start of the shown day in seconds since 1970.
        std::function<bool(double& dayStart)> following;
        // Whether a reload is still running (the next waits for it).
        std::function<bool()> busy;
        std::function<void()> reload;
        // Said once when the watch falls back to the poll.
        std::function<void(const std::string&)> notice;
    };

    LiveUpdates(std::vector<std::string> roots, Hooks hooks, QObject* parent = nullptr);
    ~LiveUpdates() override;

    // How many reloads the changes caused so far.
    int reloads() const { return reloads_; }
    bool polling() const;

private:
    void changed(const std::vector<std::string>& paths);
    void arm();
    void fire();
    void pollNow();
    void sayNotice();
    int64_t now() const { return clock_.elapsed(); }

    Hooks hooks_;
    std::unique_ptr<watch::TreeWatch> tree_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* pollTimer_ = nullptr;
    QTimer* dueTimer_ = nullptr;
    watch::Debounce debounce_;
    QElapsedTimer clock_;
    int reloads_ = 0;
};

}  // namespace tovik::app
