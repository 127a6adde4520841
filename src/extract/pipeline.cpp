#include "extract/pipeline.h"

#include <algorithm>
#include <atomic>

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include "extract/environment.h"
#include "extract/projects.h"
#include "extract/prompt_history.h"
#include "extract/reader.h"
#include "extract/store.h"
#include "extract/work_items.h"

namespace tovik::extract {

Project makeProject(const std::string& name, std::vector<Session> sessions, Extraction extraction) {
    // Sessions that start in the same minute keep their selection order,
    // which follows the sorted listings, so every run prints the same.
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const Session& a, const Session& b) { return a.start < b.start; });
    Project project;
    project.name = name;
    for (const auto& session : sessions) {
        addCount(project.total, session.promptCount);
        if (extraction == Extraction::textOnly)
            project.activity.mergeCountsFrom(session.activity);
        else
            project.activity.mergeFrom(session.activity);
    }
    project.items = workItems(sessions);
    project.sessions = std::move(sessions);
    return project;
}

Day makeDay(const std::string& name, std::vector<Project> projects, Extraction extraction) {
    Day day = Day::empty(name);
    day.projects = std::move(projects);
    bool any = false;
    for (const auto& project : day.projects) {
        if (extraction == Extraction::textOnly)
            day.activity.mergeCountsFrom(project.activity);
        else
            day.activity.mergeFrom(project.activity);
        for (const auto& session : project.sessions) {
            if (!any || session.start < day.from) day.from = session.start;
            if (!any || session.end > day.to) day.to = session.end;
            any = true;
            addCount(day.sessionCount, 1);
        }
    }
    return day;
}

namespace {

// The projects of a day, the busiest first.
Day dayOfSessions(const std::string& name, std::map<std::string, std::vector<Session>, TextOrder> byProject,
                  Extraction extraction) {
    std::vector<Project> projects;
    for (auto& [projectName, sessions] : byProject) projects.push_back(makeProject(projectName, std::move(sessions), extraction));
    std::sort(projects.begin(), projects.end(), [](const Project& a, const Project& b) {
        if (a.total != b.total) return a.total > b.total;
        return TextOrder{}(a.name, b.name);
    });
    return makeDay(name, std::move(projects), extraction);
}

DayMap daysOfSessions(SessionsByDay& sessions, Extraction extraction);

// A bucket with at least one prompt as its session; its title, times and
// activity are moved out.
Session sessionOf(Bucket& bucket) {
    std::sort(bucket.times.begin(), bucket.times.end());
    Session session;
    session.title = std::move(bucket.title);
    session.start = bucket.times.front();
    session.end = bucket.times.back();
    session.promptCount = bucket.promptCount;
    session.activity = std::move(bucket.activity);
    return session;
}

}  // namespace

DayMap days(std::string_view from, std::string_view to, const std::set<std::string>* hidden,
            const std::vector<std::string>* roots, Extraction extraction, const std::atomic<bool>* stop,
            HistoryUse* history, ReadCache* cache) {
    HiddenList hiddenFromFile;
    if (!hidden) {
        hiddenFromFile = readHiddenList(excludeFilePath());
        if (hiddenFromFile.problem) return {};
        hidden = &hiddenFromFile.names;
    }
    std::vector<std::string> rootsFromEnvironment;
    if (!roots) {
        rootsFromEnvironment = projectsRoots();
        roots = &rootsFromEnvironment;
    }

    auto span = window(from, to);
    if (!span) return {};
    span->extraction = extraction;
    span->stop = stop;
    // A worker thread takes milliseconds to come up on a virtual machine
    // whose other processor is idle. A task that does nothing asks for it
    // now, so that it is running by the time the files are listed.
    tbb::this_task_arena::enqueue([] {});
    auto stopped = [&span] { return span->stopped(); };
    const std::vector<std::string> historyFiles = promptHistoryFiles(*roots, *span);

    // Folders whose names differ only in their NFC forms make one project,
    // named as the first of them is.
    SessionsByDay sessions;
    // What the prompt history must not add again; the prompts themselves
    // only when it has lines without a session id.
    KnownSessions known;
    bool knowsPrompts = false;
    auto addSessions = [&sessions, &known, &knowsPrompts](const std::string& project, BucketMap& buckets) {
        for (auto& [dayName, bucket] : buckets) {
            if (bucket.times.empty()) continue;
            if (knowsPrompts) known.prompts[{dayName, nfc(project)}].insert(bucket.seen.begin(), bucket.seen.end());
            sessions[dayName][project].push_back(sessionOf(bucket));
        }
        buckets = {};
    };

    if (history) {
        std::vector<SessionBuckets> read = readThroughHistory(*span, *hidden, *roots, *history, stop);
        if (stopped()) return {};
        // Every session of a live or a stored transcript is known now, so
        // the prompt history's lines of them are passed over unread.
        for (const auto& session : read) known.ids.emplace(session.sessionId);
        PromptHistory promptHistory =
            readPromptHistories(historyFiles, *span, *hidden, encodedHome(), &known.ids, stop);
        if (stopped()) return {};
        knowsPrompts = promptHistory.hasUnnamed;
        if (knowsPrompts) {
            for (auto& session : read) addSessions(session.project, session.buckets);
        } else {
            // The sessions are made on all cores, and their buckets freed
            // there too: on one, a quarter's took milliseconds. Only the
            // moves into the days stay on this thread, in the same order.
            std::vector<std::vector<std::pair<const std::string*, Session>>> made(read.size());
            tbb::parallel_for(size_t{0}, read.size(), [&](size_t i) {
                for (auto& [dayName, bucket] : read[i].buckets) {
                    if (bucket.times.empty()) continue;
                    made[i].emplace_back(&dayName, sessionOf(bucket));
                }
            });
            for (size_t i = 0; i < read.size(); ++i)
                for (auto& [dayName, session] : made[i])
                    sessions[*dayName][read[i].project].push_back(std::move(session));
            tbb::parallel_for(size_t{0}, read.size(), [&](size_t i) { read[i].buckets = {}; });
        }
        addPromptHistory(std::move(promptHistory), known, sessions);
        return daysOfSessions(sessions, extraction);
    }

    std::vector<SelectedFile> files = selectFiles(*span, *hidden, *roots);
    if (cache) cache->begin();
    if ((files.empty() && historyFiles.empty()) || stopped()) {
        if (cache && !stopped()) cache->end();
        return {};
    }

    // Files the cache holds as they are now are not read again. The keys
    // are taken before the reads, so a file that grows while it is read is
    // read again next time.
    std::vector<std::optional<ReadCache::Key>> keys(cache ? files.size() : 0);
    std::vector<char> reused(files.size(), 0);
    std::vector<BucketMap> results(files.size());
    if (cache) {
        for (size_t i = 0; i < files.size(); ++i) {
            keys[i] = ReadCache::keyFor(files[i], *span);
            if (!keys[i]) continue;
            if (const BucketMap* kept = cache->find(files[i].path, *keys[i])) {
                results[i] = *kept;
                reused[i] = 1;
                cache->countReused();
            }
        }
    }

    // Each worker writes only its own slot. Whichever iteration runs next
    // takes the largest file not yet taken, so that the workers finish at
    // about the same time instead of one reading a big file alone at the end.
    std::vector<size_t> order(files.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return files[a].size > files[b].size; });
    std::atomic<size_t> next{0};
    // The prompt history is read beside the transcripts; the lines of the
    // sessions they hold are passed over.
    for (const auto& file : files) known.ids.emplace(sessionIdOfTranscript(file.path));
    PromptHistory promptHistory;
    tbb::parallel_invoke(
        [&] { promptHistory = readPromptHistories(historyFiles, *span, *hidden, encodedHome(), &known.ids, stop); },
        [&] {
            tbb::parallel_for(size_t{0}, files.size(), [&](size_t) {
                const size_t i = order[next.fetch_add(1, std::memory_order_relaxed)];
                if (reused[i] || stopped()) return;
                results[i] = files[i].subagents.empty() ? readTranscript(files[i].path, *span)
                                                        : readSession(files[i].path, files[i].subagents, *span);
            }, tbb::simple_partitioner());
        });
    if (stopped()) return {};
    if (cache) {
        for (size_t i = 0; i < files.size(); ++i) {
            if (reused[i]) continue;
            cache->countRead();
            if (keys[i]) cache->keep(files[i].path, std::move(*keys[i]), results[i]);
        }
        cache->end();
    }

    knowsPrompts = promptHistory.hasUnnamed;
    for (size_t i = 0; i < files.size(); ++i) addSessions(files[i].project, results[i]);
    // Sessions that no transcript holds, from the prompt history.
    addPromptHistory(std::move(promptHistory), known, sessions);
    return daysOfSessions(sessions, extraction);
}

namespace {

// The union of the names of parts [from, to), each kept as first met.
NameSet namesInOrder(const std::vector<const Activity*>& parts, NameSet Activity::*member, size_t from, size_t to) {
    if (to - from <= 8) {
        NameSet names;
        for (size_t i = from; i < to; ++i) names.insert((parts[i]->*member).begin(), (parts[i]->*member).end());
        return names;
    }
    const size_t middle = from + (to - from) / 2;
    NameSet earlier, later;
    tbb::parallel_invoke([&] { earlier = namesInOrder(parts, member, from, middle); },
                         [&] { later = namesInOrder(parts, member, middle, to); });
    earlier.merge(later);  // a name both hold keeps the earlier spelling
    return earlier;
}

// The notes of parts [from, to), each once, in the order first met.
std::vector<std::string> notesInOrder(const std::vector<const Activity*>& parts, size_t from, size_t to) {
    Activity held;
    if (to - from <= 8) {
        for (size_t i = from; i < to; ++i) held.appendNewNotes(parts[i]->notes);
        return std::move(held.notes);
    }
    const size_t middle = from + (to - from) / 2;
    std::vector<std::string> later;
    tbb::parallel_invoke([&] { held.notes = notesInOrder(parts, from, middle); },
                         [&] { later = notesInOrder(parts, middle, to); });
    held.appendNewNotes(later);
    return std::move(held.notes);
}

DayMap daysOfSessions(SessionsByDay& sessions, Extraction extraction) {
    // The days are made on all cores: a quarter's worth took 15 ms on one.
    std::vector<SessionsByDay::value_type*> byDay;
    for (auto& entry : sessions) byDay.push_back(&entry);
    std::vector<Day> made(byDay.size());
    tbb::parallel_for(size_t{0}, byDay.size(),
                      [&](size_t i) { made[i] = dayOfSessions(byDay[i]->first, std::move(byDay[i]->second), extraction); });
    DayMap out;
    for (size_t i = 0; i < byDay.size(); ++i) out.emplace_hint(out.end(), byDay[i]->first, std::move(made[i]));
    return out;
}

}  // namespace

Activity activityInOrder(const std::vector<const Activity*>& parts) {
    // What merging the parts one after another gives: the counts, commits
    // and models in order; the names and notes, whose unions may be taken in
    // any grouping, halves at a time on all cores (a quarter's days took
    // milliseconds on one).
    Activity out;
    for (const Activity* part : parts) out.mergeCountsFrom(*part);
    tbb::parallel_invoke([&] { out.files = namesInOrder(parts, &Activity::files, 0, parts.size()); },
                         [&] { out.readFiles = namesInOrder(parts, &Activity::readFiles, 0, parts.size()); },
                         [&] { out.notes = notesInOrder(parts, 0, parts.size()); });
    return out;
}

Day day(std::string_view name, Extraction extraction, HistoryUse* history) {
    auto found = days(name, name, nullptr, nullptr, extraction, nullptr, history);
    auto it = found.find(std::string(name));
    if (it == found.end()) return Day::empty(std::string(name));
    return std::move(it->second);
}

Statement statement(std::string_view from, std::string_view to, Extraction extraction, HistoryUse* history) {
    return statement(from, to, nullptr, nullptr, extraction, history);
}

Statement statement(std::string_view from, std::string_view to, const std::set<std::string>* hidden,
                    const std::atomic<bool>* stop, Extraction extraction, HistoryUse* history,
                    ReadCache* cache) {
    Statement result;
    result.from = std::string(from);
    result.to = std::string(to);
    for (auto& [name, day] : days(from, to, hidden, nullptr, extraction, stop, history, cache)) {
        if (day.projects.empty()) continue;
        result.days.push_back(std::move(day));
    }
    if (extraction == Extraction::textOnly) {
        // The text prints the range's commits, not its names and notes,
        // whose unions over a long range took milliseconds.
        for (const auto& day : result.days) result.activity.mergeCountsFrom(day.activity);
        return result;
    }
    std::vector<const Activity*> parts;
    parts.reserve(result.days.size());
    for (const auto& day : result.days) parts.push_back(&day.activity);
    result.activity = activityInOrder(parts);
    return result;
}

}  // namespace tovik::extract
