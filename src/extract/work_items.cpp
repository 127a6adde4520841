#include "extract/work_items.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "extract/text.h"

namespace tovik::extract {

namespace {

// Titles are written by the model and are occasionally whole paragraphs; a
// receipt line has no use for more than this many characters of one.
constexpr size_t kTitleLimit = 2000;

// An untitled session lists at most this many of its command descriptions;
// the rest are counted on one extra line.
constexpr size_t kNoteLines = 6;

WorkItem untitledLine(const std::string& start, Activity activity) {
    WorkItem line;
    line.id = Uuid::random();
    line.start = start;
    line.activity = std::move(activity);
    line.occurrences = 1;
    return line;
}

WorkItem noteLine(const std::string& start, std::string note) {
    Activity activity = Activity::empty();
    activity.notes.push_back(std::move(note));
    return untitledLine(start, std::move(activity));
}

// The first `limit` names of a set (already in text order), joined by ", ",
// with " +n" for the names left out.
std::string firstNames(const NameSet& names, size_t limit) {
    std::string out;
    size_t taken = 0;
    for (const auto& name : names) {
        if (taken == limit) break;
        if (taken > 0) out += ", ";
        out += name;
        ++taken;
    }
    if (names.size() > limit) out += " +" + std::to_string(names.size() - limit);
    return out;
}

}  // namespace

std::optional<std::string> titleKey(const std::optional<std::string>& title) {
    if (!title) return std::nullopt;
    if (trimSpacesAndTabs(*title).empty()) return std::nullopt;
    std::string collapsed = collapseWhiteSpace(*title);
    // A title of nothing but line breaks survives the trim above; it names
    // nothing either.
    if (collapsed.empty()) return std::nullopt;
    return std::string(graphemePrefix(collapsed, kTitleLimit));
}

std::vector<WorkItem> workItems(const std::vector<Session>& sessions) {
    std::vector<WorkItem> titled;  // in the order each key was first met
    // By the key's NFC form: keys that differ only in it share a line, which
    // shows the key as it was first met.
    std::unordered_map<std::string, size_t> slotOfKey;
    std::vector<WorkItem> untitled;  // in the order made

    for (const auto& session : sessions) {
        std::optional<std::string> key = titleKey(session.title);
        if (key) {
            std::string composed = nfc(*key);
            auto found = slotOfKey.find(composed);
            if (found == slotOfKey.end()) {
                WorkItem line;
                line.id = Uuid::random();
                line.title = *key;
                line.start = session.start;
                line.activity = session.activity;
                line.occurrences = 1;
                slotOfKey.emplace(std::move(composed), titled.size());
                titled.push_back(std::move(line));
            } else {
                // A new line for both sessions, folded in place.
                WorkItem& line = titled[found->second];
                line.id = Uuid::random();
                if (session.start < line.start) line.start = session.start;
                line.activity.mergeFrom(session.activity);
                ++line.occurrences;
            }
            continue;
        }

        const auto& notes = session.activity.notes;
        if (notes.empty()) {
            untitled.push_back(untitledLine(session.start, session.activity));
            continue;
        }
        // Each description is a piece of work of its own; the session's
        // files and counters stay in the project's totals only.
        size_t shown = std::min(notes.size(), kNoteLines);
        for (size_t i = 0; i < shown; ++i) untitled.push_back(noteLine(session.start, notes[i]));
        if (notes.size() > kNoteLines) {
            // Appended piece by piece: GCC 12 at -O3 takes "+" + a string
            // for an overlapping copy (-Wrestrict).
            std::string rest = "+";
            rest += std::to_string(notes.size() - kNoteLines);
            rest += " more";
            untitled.push_back(noteLine(session.start, std::move(rest)));
        }
    }

    std::vector<WorkItem> result = std::move(titled);
    result.insert(result.end(), std::make_move_iterator(untitled.begin()),
                  std::make_move_iterator(untitled.end()));
    // Stable: equal starts keep titled lines first, each group in its order.
    std::stable_sort(result.begin(), result.end(),
                     [](const WorkItem& a, const WorkItem& b) { return a.start < b.start; });
    return result;
}

std::string lineName(const Activity& activity) {
    if (!activity.notes.empty() && !activity.notes.front().empty()) return activity.notes.front();
    if (!activity.files.empty()) return fileList(activity);
    if (activity.readFiles.empty()) return "untitled session";
    return "read " + firstNames(activity.readFiles, 2);
}

std::string fileList(const Activity& activity) {
    if (activity.files.empty()) return {};
    return firstNames(activity.files, 3);
}

}  // namespace tovik::extract
