#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "watch/debounce.h"

class QThread;
class QTimer;

namespace tovik::app {

class FolderWatcher;

// Follows the transcript folders while the application runs: when a
// transcript that may hold the shown day's records changes, `reload` runs
// within the debounce's time (at most one reload every two seconds while
// Claude Code writes, none while nothing changes). The folders are watched
// on a thread of their own, so that listing thousands of them, or polling
// them where they cannot be watched, never holds up the interface.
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
    // Stops the watching thread and waits for it.
    ~LiveUpdates() override;

    // How many reloads the changes caused so far.
    int reloads() const { return reloads_; }

private:
    void changed(const QStringList& paths);
    void arm();
    void fire();
    int64_t now() const { return clock_.elapsed(); }

    Hooks hooks_;
    QThread* thread_ = nullptr;
    FolderWatcher* watcher_ = nullptr;  // lives on thread_
    QTimer* dueTimer_ = nullptr;
    watch::Debounce debounce_;
    QElapsedTimer clock_;
    int reloads_ = 0;
};

}  // namespace tovik::app
