#include <QClipboard>
#include <QGuiApplication>
#include <memory>
#include <mutex>

#include "extract/day_names.h"
#include "extract/environment.h"
#include "extract/pipeline.h"
#include "extract/projects.h"
#include "model/tovik_model.h"

namespace tovik::model {

namespace {

// The hidden projects, or nothing when their list cannot be read: then the
// load shows nothing rather than what the user hid, and says why.
std::optional<std::set<std::string>> hiddenNames(LoadControl& control) {
    extract::HiddenList hidden = extract::readHiddenList(extract::excludeFilePath());
    if (hidden.problem) {
        control.notice = "exclude.txt cannot be read (" + *hidden.problem +
                         "), so nothing is shown until it can.";
        return std::nullopt;
    }
    return std::move(hidden.names);
}

// The files of the last load, kept for the next one of the same kind: a
// reload while Claude Code writes reads only the transcripts that changed.
// Two loads may overlap (one told to stop, its successor started); the
// second then reads without the cache rather than wait.
struct SharedCache {
    std::mutex mutex;
    extract::ReadCache cache;
};

extract::ReadCache* take(SharedCache& shared, std::unique_lock<std::mutex>& lock) {
    lock = std::unique_lock<std::mutex>(shared.mutex, std::try_to_lock);
    return lock.owns_lock() ? &shared.cache : nullptr;
}

// The history as the settings file says now (the command line may have
// switched it since the start), or nothing when it is off. The store's
// problems become the receipt's note; the day, read from the live files,
// stands.
struct HistoryLoad {
    std::optional<extract::HistoryUse> use;
    extract::HistoryUse* get() { return use ? &*use : nullptr; }
    void tell(LoadControl& control) const {
        if (!use || use->problems.empty()) return;
        control.note = use->problems.front();
    }
};

HistoryLoad historyLoad() {
    HistoryLoad load;
    const extract::HistoryChoice choice = extract::historyChoice();
    if (!choice.keep) return load;
    load.use.emplace();
    load.use->folder = choice.folder;
    return load;
}

}  // namespace

Services Services::system() {
    Services services;
    auto dayCache = std::make_shared<SharedCache>();
    auto statementCache = std::make_shared<SharedCache>();
    services.day = [dayCache](const std::string& date, LoadControl& control) {
        const std::optional<std::set<std::string>> hidden = hiddenNames(control);
        if (!hidden) return Day::empty(date);
        HistoryLoad history = historyLoad();
        std::unique_lock<std::mutex> lock;
        auto found = extract::days(date, date, &*hidden, nullptr, extract::Extraction::whole, &control.stop,
                                   history.get(), history.get() ? nullptr : take(*dayCache, lock));
        history.tell(control);
        auto it = found.find(date);
        return it == found.end() ? Day::empty(date) : std::move(it->second);
    };
    services.statement = [statementCache](const std::string& from, const std::string& to, LoadControl& control) {
        Statement result;
        result.from = from;
        result.to = to;
        const std::optional<std::set<std::string>> hidden = hiddenNames(control);
        if (!hidden) return result;
        HistoryLoad history = historyLoad();
        std::unique_lock<std::mutex> lock;
        Statement statement =
            extract::statement(from, to, &*hidden, &control.stop, extract::Extraction::whole, history.get(),
                               history.get() ? nullptr : take(*statementCache, lock));
        history.tell(control);
        return statement;
    };
    services.today = [] { return extract::todayName(); };
    services.putOnClipboard = [](const QString& text) {
        // Without a GUI application there is no clipboard to write to.
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return;
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(text, QClipboard::Clipboard);
    };
    return services;
}

}  // namespace tovik::model
