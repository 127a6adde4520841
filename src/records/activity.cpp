#include "records/activity.h"

#include <algorithm>

namespace tovik {

Activity Activity::merge(const Activity& a, const Activity& b) {
    Activity out = a;
    out.mergeFrom(b);
    return out;
}

void Activity::mergeFrom(const Activity& b) {
    files.insert(b.files.begin(), b.files.end());
    readFiles.insert(b.readFiles.begin(), b.readFiles.end());
    edits += b.edits;
    writes += b.writes;
    reads += b.reads;
    commands += b.commands;
    commits.insert(commits.end(), b.commits.begin(), b.commits.end());
    for (const auto& note : b.notes) addNote(note);
    tokensIn += b.tokensIn;
    tokensOut += b.tokensOut;
    for (const auto& [model, count] : b.models) models[model] += count;
    for (size_t h = 0; h < hours.size(); ++h) hours[h] += b.hours[h];
}

void Activity::addNote(const std::string& note) {
    if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(note);
}

}  // namespace tovik
