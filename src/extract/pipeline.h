#pragma once

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "extract/day_names.h"
#include "extract/history.h"
#include "extract/read_cache.h"
#include "extract/store.h"
#include "records/records.h"

// The day pipeline: transcripts in, receipts out.
namespace tovik::extract {

// Days by name, in calendar order.
using DayMap = std::map<std::string, Day, DayOrder>;

// Every local day of the range that has at least one session, by day name.
// Without a hidden set, the hidden-projects file is read; when it cannot be
// read there are no days at all, since any of them could show what the user
// hid (callers that can say so read the list themselves, readHiddenList).
// Without roots, the transcript roots of the environment are used. With
// Extraction::textOnly the days hold what the text forms print, and their
// hours, tokens and models may fall short. Once `stop` is set (from another
// thread) no further transcript is read and the result is incomplete.
// With `history`, the days are read from the live transcripts and the
// history together, and the history is brought up to date (history.h);
// without it, from the live transcripts alone and nothing is written. With
// a cache (and without the history, which keeps copies of its own), files
// unchanged since the cache's last extraction are not read again (see
// ReadCache).
DayMap days(std::string_view from, std::string_view to, const std::set<std::string>* hidden = nullptr,
            const std::vector<std::string>* roots = nullptr, Extraction extraction = Extraction::whole,
            const std::atomic<bool>* stop = nullptr, HistoryUse* history = nullptr, ReadCache* cache = nullptr);

Day day(std::string_view name, Extraction extraction = Extraction::whole, HistoryUse* history = nullptr);
Statement statement(std::string_view from, std::string_view to, Extraction extraction = Extraction::whole,
                    HistoryUse* history = nullptr);
// The statement with a given hidden set (read from the file when null) and
// a stop flag as for `days`.
Statement statement(std::string_view from, std::string_view to, const std::set<std::string>* hidden,
                    const std::atomic<bool>* stop, Extraction extraction = Extraction::whole,
                    HistoryUse* history = nullptr, ReadCache* cache = nullptr);

// The activity of the parts merged one after another (Activity::mergeFrom
// from an empty one, in order), with the unions taken on several cores.
Activity activityInOrder(const std::vector<const Activity*>& parts);

// One project's block of a day: its sessions in order of their start (equal
// starts keep their order), their prompt total, merged activity and lines.
// For the text forms (Extraction::textOnly) the merged activity leaves out
// the names and notes, which they print only from the lines.
Project makeProject(const std::string& name, std::vector<Session> sessions,
                    Extraction extraction = Extraction::whole);

// A day of the given projects, in the order given: their activity merged,
// their sessions counted, the first start and the last end.
Day makeDay(const std::string& name, std::vector<Project> projects, Extraction extraction = Extraction::whole);

}  // namespace tovik::extract
