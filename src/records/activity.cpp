/*
 * Combines the activity of two stretches of work. File names and notes are united without repeats,
 * commits are appended with repeats kept, and numbers are added with saturation. The receiver
 * counts as the earlier part, so merging in another order changes the sequence of commits and
 * notes.
 */
#include "records/activity.h"

#include <algorithm>
#include <unordered_set>

namespace tovik {

Activity Activity::merge(const Activity& a, const Activity& b) {
    Activity out = a;
    out.mergeFrom(b);
    return out;
}

void Activity::mergeFrom(const Activity& b) {
    files.insert(b.files.begin(), b.files.end());
    readFiles.insert(b.readFiles.begin(), b.readFiles.end());
    appendNewNotes(b.notes);
    mergeCountsFrom(b);
}

void Activity::mergeCountsFrom(const Activity& b) {
    addCount(edits, b.edits);
    addCount(writes, b.writes);
    addCount(reads, b.reads);
    addCount(commands, b.commands);
    commits.insert(commits.end(), b.commits.begin(), b.commits.end());
    addCount(tokensIn, b.tokensIn);
    addCount(tokensOut, b.tokensOut);
    // A model not yet in the map starts at 0 through operator[], then takes the count.
    for (const auto& [model, count] : b.models) addCount(models[model], count);
    for (size_t h = 0; h < hours.size(); ++h) addCount(hours[h], b.hours[h]);
    addCount(promptHistorySessions, b.promptHistorySessions);
}

void Activity::appendNewNotes(const std::vector<std::string>& more) {
    // A handful of notes is the usual case; a session that ran tens of
    // thousands of described commands must not turn the merge quadratic.
    // Searching costs about (held + added) x added comparisons.
    constexpr size_t kSearchBudget = 4096;
    // With nothing held, 64 new notes cost 64 x 64 = 4096 and are still searched one by one; 65 go
    // to the hash set.
    if ((notes.size() + more.size()) * more.size() <= kSearchBudget) {
        for (const auto& note : more) addNote(note);
        return;
    }
    std::unordered_set<std::string> held;
    for (const auto& note : notes) held.insert(nfc(note));
    std::vector<std::string> added;
    // The set compares NFC forms, but the note is kept as spelled. Inserting while testing also
    // drops repeats within `more`.
    for (const auto& note : more)
        if (held.insert(nfc(note)).second) added.push_back(note);
    notes.insert(notes.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
}

void Activity::addNote(const std::string& note) {
    if (std::none_of(notes.begin(), notes.end(), [&](const std::string& held) { return sameText(held, note); }))
        notes.push_back(note);
}

}  // namespace tovik
