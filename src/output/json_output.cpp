/*
 * Turns a day, or a statement over a range of days, into one JSON document returned as a string
 * that ends in a newline. Both entry points stream keys into a JsonWriter and share the helpers
 * for the head, an activity and a line, so these parts have the same shape in both kinds. A day is
 * written in one pass with one writer. A statement gathers its merged groups and totals in
 * parallel, writes each project into its own fragment, and joins the fragments in a fixed order at
 * the end.
 */
#include "output/json_output.h"

#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "extract/day_names.h"
#include "extract/statements.h"
#include "extract/work_items.h"
#include "output/json_writer.h"
#include "records/text_order.h"

namespace tovik::output {

namespace {

// A clock time of a day as an ISO 8601 instant, or null for no time.
void writeTime(JsonWriter& json, std::string_view date, std::string_view clock) {
    if (auto iso = extract::isoLocalTime(date, clock))
        json.value(*iso);
    else
        json.null();
}

// Takes any range whose elements convert to a string view, and writes an empty range as an empty
// array rather than null.
template <typename Texts>
void writeTexts(JsonWriter& json, const Texts& texts) {
    json.beginArray();
    for (const auto& text : texts) json.value(std::string_view(text));
    json.endArray();
}

// Sessions known from the prompt history alone: written only when there are
// any, so that documents without them stay as they were.
void writePromptHistorySessions(JsonWriter& json, const Activity& activity) {
    if (activity.promptHistorySessions > 0) json.key("promptHistorySessions").value(activity.promptHistorySessions);
}

// Prompts and sessions come in as arguments because each caller counts them differently: per
// project, per day or over the whole range. Writes a complete object, so the caller must have
// written the key, or be at the start of a writer, before the call.
void writeActivity(JsonWriter& json, const Activity& activity, int64_t prompts, int64_t sessions) {
    json.beginObject();
    json.key("prompts").value(prompts);
    json.key("sessions").value(sessions);
    json.key("tokens").beginObject();
    json.key("input").value(activity.tokensIn);
    json.key("output").value(activity.tokensOut);
    json.endObject();
    json.key("models").beginArray();
    for (const auto& [name, replies] : activity.models) {
        json.beginObject();
        json.key("name").value(std::string_view(name));
        json.key("replies").value(replies);
        json.endObject();
    }
    json.endArray();
    json.key("files");
    writeTexts(json, activity.files);
    json.key("readFiles");
    writeTexts(json, activity.readFiles);
    json.key("edits").value(activity.edits);
    json.key("writes").value(activity.writes);
    json.key("reads").value(activity.reads);
    json.key("commands").value(activity.commands);
    json.key("commits");
    writeTexts(json, activity.commits);
    json.key("notes");
    writeTexts(json, activity.notes);
    // Bare counts in stored order: a count's meaning lies in its position, so zeros are written
    // too.
    json.key("hours").beginArray();
    for (int64_t count : activity.hours) json.value(count);
    json.endArray();
    writePromptHistorySessions(json, activity);
    json.endObject();
}

// `date` and `start` give the line's first session: its day and clock time.
void writeLine(JsonWriter& json, const WorkItem& item, std::string_view date, std::string_view start) {
    json.beginObject();
    // `text` falls back to a name made from the activity while `title` stays null, so a reader can
    // tell a real title from a derived one.
    json.key("text").value(item.title ? *item.title : extract::lineName(item.activity));
    json.key("title");
    if (item.title)
        json.value(std::string_view(*item.title));
    else
        json.null();
    json.key("start");
    writeTime(json, date, start);
    json.key("count").value(item.occurrences);
    json.key("files");
    writeTexts(json, item.activity.files);
    json.key("commits");
    writeTexts(json, item.activity.commits);
    writePromptHistorySessions(json, item.activity);
    json.endObject();
}

// Writes keys only, so the caller must have opened the object already.
void writeHead(JsonWriter& json, std::string_view kind) {
    json.key("schema").value(kJsonSchema);
    json.key("kind").value(kind);
    json.key("timeZone").value(extract::timeZoneName());
}

int64_t sessionCount(const Project& project) { return static_cast<int64_t>(project.sessions.size()); }

// Sums the projects' totals: projects with 3 and 5 prompts give 8, a day without projects gives 0.
int64_t promptCount(const Day& day) {
    int64_t prompts = 0;
    for (const auto& project : day.projects) addCount(prompts, project.total);
    return prompts;
}

// Consumes the writer, hence the rvalue parameter: call it last, once the outermost object is
// closed.
std::string finished(JsonWriter&& json) {
    std::string out = std::move(json).take();
    out += '\n';
    return out;
}

}  // namespace

std::string dayJson(const Day& day) {
    JsonWriter json;
    json.beginObject();
    writeHead(json, "day");
    json.key("date").value(std::string_view(day.date));
    json.key("from");
    writeTime(json, day.date, day.from);
    json.key("to");
    writeTime(json, day.date, day.to);
    json.key("activity");
    // Prompts are summed from the projects, but sessions come from the day's own count, not from
    // adding up the projects.
    writeActivity(json, day.activity, promptCount(day), day.sessionCount);
    json.key("projects").beginArray();
    for (const auto& project : day.projects) {
        json.beginObject();
        json.key("name").value(std::string_view(project.name));
        json.key("lines").beginArray();
        for (const auto& item : project.items) writeLine(json, item, day.date, item.start);
        json.endArray();
        json.key("activity");
        writeActivity(json, project.activity, project.total, sessionCount(project));
        json.endObject();
    }
    json.endArray();
    json.endObject();
    return finished(std::move(json));
}

std::string statementJson(const Statement& statement) {
    // The statement's lines merge the range's days (extract::projectGroups):
    // a project by its name, a titled line by its title, all untitled work
    // of a project into one line. Each line's start is taken from the first
    // day it appears on, the earliest start that day.
    struct FirstSeen {
        std::string date;
        std::string start;
    };
    // What the merged groups are completed with: counts added over the days, and where each line
    // was first seen.
    struct Totals {
        int64_t prompts = 0;
        int64_t sessions = 0;
        std::unordered_map<std::string, FirstSeen> lines;  // by NFC title, "" for the untitled line
    };
    std::unordered_map<std::string, Totals> byProject;  // by NFC name
    auto addTotals = [&] {
        for (const auto& day : statement.days) {
            for (const auto& project : day.projects) {
                // Spellings that differ only in Unicode composition, such as a precomposed é and
                // an e with a combining accent, fall into the same entry.
                Totals& totals = byProject[nfc(project.name)];
                addCount(totals.prompts, project.total);
                addCount(totals.sessions, sessionCount(project));
                for (const auto& item : project.items) {
                    // The "t" prefix keeps a line with an empty title ("t") apart from the
                    // untitled line ("").
                    const std::string key = item.title ? "t" + nfc(*item.title) : std::string();
                    // try_emplace keeps the first entry, so this relies on the days being in
                    // ascending order. With starts 14:10 and 09:30 on the first day, 09:30 stays;
                    // 08:00 on a later day changes nothing.
                    auto [seen, isNew] = totals.lines.try_emplace(key, FirstSeen{day.date, item.start});
                    if (!isNew && seen->second.date == day.date && item.start < seen->second.start)
                        seen->second.start = item.start;
                }
            }
        }
    };
    // Summed before the parallel part, because the activity task below reads both by reference.
    int64_t prompts = 0, sessions = 0;
    for (const auto& day : statement.days) {
        addCount(prompts, promptCount(day));
        addCount(sessions, day.sessionCount);
    }
    // The parts are made on several cores and put together in order: over
    // a long range, merging the groups and writing their activities took
    // most of the time on one.
    std::vector<extract::ProjectGroup> groups;
    JsonWriter days;
    JsonWriter activity;
    // The four tasks only read the statement, and each fills its own target: the groups,
    // `byProject`, `days` or `activity`. No lock is needed as long as that holds. The call returns
    // when all are done, which the loop below depends on.
    tbb::parallel_invoke([&] { groups = extract::projectGroups(statement); }, addTotals,
                         [&] {
                             days.beginArray();
                             for (const auto& day : statement.days) {
                                 days.beginObject();
                                 days.key("date").value(std::string_view(day.date));
                                 days.key("from");
                                 writeTime(days, day.date, day.from);
                                 days.key("to");
                                 writeTime(days, day.date, day.to);
                                 days.key("prompts").value(promptCount(day));
                                 days.key("sessions").value(day.sessionCount);
                                 writePromptHistorySessions(days, day.activity);
                                 days.endObject();
                             }
                             days.endArray();
                         },
                         [&] { writeActivity(activity, statement.activity, prompts, sessions); });
    // Sized up front so that each task writes only its own slot; the projects keep the groups'
    // order whichever finishes first.
    std::vector<std::string> written(groups.size());
    tbb::parallel_for(size_t{0}, groups.size(), [&](size_t i) {
        const extract::ProjectGroup& group = groups[i];
        // `at` rather than `[]`: it never inserts, so the tasks can read the map at the same time.
        // It throws if a group has no totals, so the key must be built just as in `addTotals`.
        const Totals& totals = byProject.at(nfc(group.name));
        JsonWriter part;
        part.beginObject();
        part.key("name").value(std::string_view(group.name));
        part.key("lines").beginArray();
        for (const auto& item : group.items) {
            // Must match the key built in `addTotals`, prefix included, or the line loses its
            // start.
            const std::string key = item.title ? "t" + nfc(*item.title) : std::string();
            auto seen = totals.lines.find(key);
            if (seen != totals.lines.end())
                writeLine(part, item, seen->second.date, seen->second.start);
            else
                writeLine(part, item, "", kNoTime);
        }
        part.endArray();
        part.key("activity");
        writeActivity(part, group.activity, totals.prompts, totals.sessions);
        part.endObject();
        written[i] = std::move(part).take();
        // Must stay the last step, since `group` refers to this element; the text already lies in
        // `written`.
        groups[i] = {};  // freed here, on this core
    });

    JsonWriter json;
    json.beginObject();
    writeHead(json, "statement");
    json.key("from").value(std::string_view(statement.from));
    json.key("to").value(std::string_view(statement.to));
    // The fragments are complete JSON values, so they go in as they are, without quoting or
    // escaping.
    json.key("days").raw(days.text());
    json.key("activity").raw(activity.text());
    json.key("projects").beginArray();
    for (const auto& part : written) json.raw(part);
    json.endArray();
    json.endObject();
    return finished(std::move(json));
}

}  // namespace tovik::output
