#include "cli/live_commands.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "cli/console.h"
#include "extract/day_names.h"
#include "extract/environment.h"
#include "extract/history.h"
#include "extract/pipeline.h"
#include "extract/projects.h"
#include "extract/read_cache.h"
#include "instance/instance_channel.h"
#include "output/json_output.h"
#include "output/text_output.h"
#include "status/shared_line.h"
#include "status/status_line.h"
#include "watch/debounce.h"
#include "watch/tree_watch.h"

namespace tovik::cli {

namespace {

int64_t nowMs() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The history as the settings say, as every text command uses it; nothing
// when it is off.
std::optional<extract::HistoryUse> historyOfSettings() {
    const extract::HistoryChoice choice = extract::historyChoice();
    if (!choice.keep) return std::nullopt;
    extract::HistoryUse use;
    use.folder = choice.folder;
    return use;
}

// Today's day as every text command reads it: through the history when it
// is kept (which answers unchanged transcripts from its copies), else from
// the live transcripts, with `cache` keeping the files of the last reading.
Day readToday(const std::string& today, const std::set<std::string>& hidden, extract::Extraction extraction,
              extract::HistoryUse* history, extract::ReadCache* cache) {
    auto found = extract::days(today, today, &hidden, nullptr, extraction, nullptr, history, cache);
    auto it = found.find(today);
    return it == found.end() ? Day::empty(today) : std::move(it->second);
}

std::string statusLineOf(const std::string& today, const status::Input& input) {
    const extract::HiddenList hidden = extract::readHiddenList(extract::excludeFilePath());
    if (hidden.problem) return "today: hidden projects unknown (exclude.txt cannot be read)";
    std::optional<std::string> project = status::currentProject(input);
    if (project && extract::isHidden(*project, hidden.names)) project.reset();
    // The store's problems are not told here: the status line says nothing
    // on standard error.
    std::optional<extract::HistoryUse> history = historyOfSettings();
    return status::lineFor(readToday(today, hidden.names, extract::Extraction::textOnly,
                                     history ? &*history : nullptr, nullptr),
                           project);
}

}  // namespace

int runStatusLine() {
    std::string line;
    try {
        const status::Input input = status::parseInput(status::readBounded(STDIN_FILENO));
        const std::string today = extract::todayName();
        // Without a runtime folder there is nothing to share through.
        if (const std::optional<instance::Place> place = instance::currentPlace())
            line = status::sharedLine({place->folder, today}, [&] { return statusLineOf(today, input); });
        else
            line = statusLineOf(today, input);
    } catch (...) {
        // Out of memory, say: the status line still shows something.
        line = status::kFallbackLine;
    }
    line += '\n';
    writeAll(STDOUT_FILENO, line);
    return 0;
}

int watchToday(bool markdown, bool json) {
    const extract::Extraction extraction = json ? extract::Extraction::whole : extract::Extraction::textOnly;
    const bool onTerminal = ::isatty(STDOUT_FILENO) == 1;
    extract::ReadCache cache;
    std::optional<extract::HistoryUse> history = historyOfSettings();
    std::set<std::string> told;  // the store's problems, each said once
    watch::TreeWatch tree(extract::projectsRoots());
    watch::Debounce debounce;
    std::string shownDay;
    std::string shownText;
    bool first = true;

    // Prints the receipt when it differs from the one on screen; false once
    // nobody reads any more.
    auto print = [&]() -> bool {
        const std::string today = extract::todayName();
        const extract::HiddenList hidden = extract::readHiddenList(extract::excludeFilePath());
        std::string text;
        if (hidden.problem) {
            text = "tovik: cannot read the list of hidden projects " + extract::excludeFilePath() + " (" +
                   *hidden.problem + "); nothing is shown, so that no hidden project appears\n";
        } else {
            const Day day = readToday(today, hidden.names, extraction, history ? &*history : nullptr, &cache);
            if (history) {
                for (const auto& problem : history->problems)
                    if (told.insert(problem).second) writeError("tovik: " + problem + "\n");
                history->problems.clear();
            }
            text = json ? output::dayJson(day) : output::dayText(day, markdown) + "\n";
        }
        shownDay = today;
        if (!first && text == shownText) return true;
        shownText = text;
        if (!first) {
            // In place on a terminal: home, clear the screen, the new text.
            // Elsewhere the new receipt follows the old one after a blank line.
            if (writeAll(STDOUT_FILENO, onTerminal ? "\x1b[H\x1b[2J" : "\n") != WriteResult::Written) return false;
        } else if (onTerminal) {
            if (writeAll(STDOUT_FILENO, "\x1b[H\x1b[2J") != WriteResult::Written) return false;
        }
        first = false;
        return writeAll(STDOUT_FILENO, onTerminal ? visibleControls(text) : text) == WriteResult::Written;
    };

    if (auto notice = tree.takeNotice()) writeError(*notice + "\n");
    if (!print()) return 0;
    int64_t nextPoll = nowMs() + watch::TreeWatch::kPollMs;
    for (;;) {
        const int64_t now = nowMs();
        // The poll is for a tree that cannot be watched (or a lost root),
        // and the day's change at midnight; nothing else wakes the watch.
        int64_t wake = nextPoll;
        if (auto due = debounce.due()) wake = std::min(wake, *due);
        struct pollfd waiting = {tree.fd(), POLLIN, 0};
        const int timeout = static_cast<int>(std::max<int64_t>(0, wake - now));
        const int ready = ::poll(&waiting, tree.fd() >= 0 ? 1 : 0, timeout);
        if (ready < 0 && errno != EINTR) return 1;

        auto consider = [&](const std::vector<std::string>& changed) {
            if (changed.empty()) return;
            const auto span = extract::window(shownDay, shownDay);
            if (!span || watch::mayChangeDaySince(changed, span->start)) debounce.changed(nowMs());
        };
        if (ready > 0) consider(tree.readEvents());
        if (nowMs() >= nextPoll) {
            consider(tree.poll());
            // The day changes at midnight even when nothing is written.
            if (extract::todayName() != shownDay) debounce.changed(nowMs());
            nextPoll = nowMs() + watch::TreeWatch::kPollMs;
        }
        if (auto notice = tree.takeNotice()) writeError(*notice + "\n");
        if (debounce.isDue(nowMs())) {
            debounce.started(nowMs());
            if (!print()) return 0;
        }
    }
}

}  // namespace tovik::cli
