#pragma once

// Checks shared by the fuzz targets and by the unit test that replays their
// findings: feed bytes to the line reader or the day pipeline and list every
// rule of the results that the bytes managed to break. An empty list means
// the input was handled; a crash or a sanitizer report is a finding too.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "extract/pipeline.h"
#include "extract/prompt_history.h"
#include "extract/reader.h"
#include "extract/statements.h"
#include "extract/store.h"
#include "extract/text.h"
#include "output/text_output.h"
#include "records/records.h"

namespace tovik::fuzz {

using Problems = std::vector<std::string>;

namespace detail {

inline void require(Problems& problems, bool ok, std::string what) {
    if (!ok) problems.push_back(std::move(what));
}

inline bool isClock(std::string_view t) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return t.size() == 5 && digit(t[0]) && digit(t[1]) && t[2] == ':' && digit(t[3]) && digit(t[4]) &&
           (t[0] - '0') * 10 + (t[1] - '0') < 24 && t[3] < '6';
}

inline void checkText(Problems& problems, std::string_view text, const std::string& what) {
    require(problems, extract::isValidUtf8(text), what + " is not valid UTF-8");
}

inline void checkActivity(Problems& problems, const Activity& a, const std::string& where) {
    for (const auto* names : {&a.files, &a.readFiles}) {
        for (const auto& name : *names) {
            require(problems, !name.empty(), where + ": empty file name");
            require(problems, name.find('/') == std::string::npos, where + ": file name with a slash: " + name);
            checkText(problems, name, where + ": file name");
        }
    }
    for (const auto& commit : a.commits) {
        require(problems, !commit.empty(), where + ": empty commit message");
        require(problems, commit.find_first_of("\r\n") == std::string::npos,
                where + ": commit message spans lines");
        checkText(problems, commit, where + ": commit message");
    }
    std::set<std::string> distinctNotes;
    for (const auto& note : a.notes) {
        require(problems, !note.empty(), where + ": empty note");
        require(problems, distinctNotes.insert(note).second, where + ": repeated note");
        checkText(problems, note, where + ": note");
    }
    for (const auto& [model, count] : a.models) {
        require(problems, !model.empty() && count > 0, where + ": empty model or count");
        checkText(problems, model, where + ": model");
    }
    require(problems, a.edits >= 0 && a.writes >= 0 && a.reads >= 0 && a.commands >= 0,
            where + ": negative tool count");
    require(problems, a.tokensIn >= 0 && a.tokensOut >= 0, where + ": negative token count");
    for (int64_t h : a.hours) require(problems, h >= 0, where + ": negative hour count");
}

inline int64_t hoursTotal(const Activity& a) {
    return std::accumulate(a.hours.begin(), a.hours.end(), int64_t{0});
}

inline bool sameActivity(const Activity& a, const Activity& b) {
    return a.files == b.files && a.readFiles == b.readFiles && a.edits == b.edits &&
           a.writes == b.writes && a.reads == b.reads && a.commands == b.commands &&
           a.commits == b.commits && a.notes == b.notes && a.tokensIn == b.tokensIn &&
           a.tokensOut == b.tokensOut && a.models == b.models && a.hours == b.hours;
}

inline bool sameBuckets(const extract::BucketMap& a, const extract::BucketMap& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first) return false;
        const auto& x = i->second;
        const auto& y = j->second;
        if (x.title != y.title || x.times != y.times || x.seen != y.seen ||
            x.promptCount != y.promptCount || !sameActivity(x.activity, y.activity))
            return false;
    }
    return true;
}

// Splits like the file reader does: at every line feed; bytes after the
// last one form a line too.
template <typename Use>
void eachLine(std::string_view data, Use&& use) {
    size_t begin = 0;
    while (begin < data.size()) {
        size_t end = data.find('\n', begin);
        if (end == std::string_view::npos) end = data.size();
        use(data.substr(begin, end - begin));
        begin = end + 1;
    }
}

}  // namespace detail

// The buckets of one file, as the line reader left them.
inline Problems checkBuckets(const extract::BucketMap& buckets, const extract::Window& window) {
    using detail::require;
    Problems problems;
    for (const auto& [dayName, bucket] : buckets) {
        const std::string where = "bucket " + dayName;
        require(problems, dayName >= window.firstDay && dayName <= window.lastDay,
                where + ": day outside the window " + window.firstDay + ".." + window.lastDay);
        require(problems, bucket.promptCount == static_cast<int64_t>(bucket.times.size()),
                where + ": prompt count differs from the number of times");
        require(problems, bucket.seen.size() == bucket.times.size(),
                where + ": prompt keys differ from the number of times");
        for (const auto& t : bucket.times) require(problems, detail::isClock(t), where + ": bad clock time " + t);
        // Every counted prompt is a record that reached its hour.
        require(problems, detail::hoursTotal(bucket.activity) >= bucket.promptCount,
                where + ": fewer hour counts than prompts");
        if (bucket.title) {
            require(problems, !bucket.title->empty(), where + ": empty title");
            detail::checkText(problems, *bucket.title, where + ": title");
        }
        for (const auto& key : bucket.seen) detail::checkText(problems, key, where + ": prompt key");
        detail::checkActivity(problems, bucket.activity, where);
    }
    return problems;
}

// Feeds `data` to the line reader one line at a time, the way a caller
// without padded storage does (each line parsed from a copy).
inline extract::BucketMap readLines(std::string_view data, const extract::Window& window) {
    extract::FileState state;
    detail::eachLine(data, [&](std::string_view line) { extract::readLine(line, state, window); });
    return std::move(state).finish();
}

// The same lines parsed in place from padded storage, as the file reader
// does after read(2).
inline extract::BucketMap readLinesPadded(std::string_view data, const extract::Window& window) {
    std::vector<char> padded(data.size() + simdjson::SIMDJSON_PADDING, '\0');
    std::copy(data.begin(), data.end(), padded.begin());
    std::string_view all(padded.data(), data.size());
    extract::FileState state;
    detail::eachLine(all, [&](std::string_view line) { extract::readLine(line, state, window, true); });
    return std::move(state).finish();
}

// Every line with blanks after it. JSON ignores them and they add no byte
// pattern, so the outcome must not change; but they make every line long,
// and long lines take the reader's other road (parts of a long line are
// skipped rather than parsed).
inline extract::BucketMap readLinesWithBlanks(std::string_view data, const extract::Window& window) {
    extract::FileState state;
    std::string widened;
    detail::eachLine(data, [&](std::string_view line) {
        widened.assign(line);
        widened.append(4096, ' ');
        extract::readLine(widened, state, window);
    });
    return std::move(state).finish();
}

// All ways of reading must agree, and the result must keep its rules.
namespace detail {

// A prompt history's sessions as text, in key order: enough to tell two
// readings apart.
inline std::string historyText(const extract::PromptHistory& history) {
    std::string out;
    for (const auto& [key, session] : history.sessions) {
        for (const auto& [day, share] : session.days) {
            std::vector<std::string> clocks;
            for (const auto& [prompt, first] : share.prompts) clocks.push_back(prompt + "@" + first.clock);
            std::sort(clocks.begin(), clocks.end());
            out += session.sessionId + "|" + session.project + "|" + day + "|" + share.title.value_or("-");
            for (const auto& clock : clocks) out += "|" + clock;
            for (int64_t n : share.hours) out += "," + std::to_string(n);
            out += "\n";
        }
    }
    return out;
}

}  // namespace detail

// The input's lines as a prompt history (history.jsonl), read by one reader
// and by two that each take a half, joined: the same sessions, and each
// day's counted prompts with clock times and a title.
inline Problems checkPromptHistory(std::string_view data, const extract::Window& window) {
    using detail::require;
    std::vector<std::string_view> lines;
    for (size_t from = 0; from <= data.size();) {
        size_t end = data.find('\n', from);
        if (end == std::string_view::npos) end = data.size();
        lines.push_back(data.substr(from, end - from));
        from = end + 1;
    }
    const std::set<std::string> hidden;
    extract::PromptHistoryReader whole(window, hidden, "-home-user");
    extract::PromptHistoryReader first(window, hidden, "-home-user");
    extract::PromptHistoryReader second(window, hidden, "-home-user", nullptr, 1);
    for (size_t i = 0; i < lines.size(); ++i) {
        whole.readLine(lines[i]);
        (i < lines.size() / 2 ? first : second).readLine(lines[i]);
    }
    first.append(std::move(second));
    const extract::PromptHistory read = std::move(whole).take();
    Problems problems;
    const std::string text = detail::historyText(read);
    require(problems, text == detail::historyText(std::move(first).take()),
            "a prompt history read in two halves differs from one read whole");
    for (const auto& [key, session] : read.sessions) {
        detail::checkText(problems, session.project, "prompt history: project name");
        require(problems, !session.project.empty(), "prompt history: empty project name");
        for (const auto& [day, share] : session.days) {
            const int64_t lines = std::accumulate(share.hours.begin(), share.hours.end(), int64_t{0});
            require(problems, lines >= static_cast<int64_t>(share.prompts.size()),
                    "prompt history: more prompts than lines on " + day);
            require(problems, share.prompts.empty() || (share.title && !share.title->empty()),
                    "prompt history: a day of prompts without a title on " + day);
            if (share.title) detail::checkText(problems, *share.title, "prompt history: title");
            for (const auto& [prompt, first] : share.prompts)
                require(problems, detail::isClock(first.clock), "prompt history: bad clock time " + first.clock);
        }
    }
    return problems;
}

inline Problems checkLineReader(std::string_view data, const extract::Window& window) {
    extract::BucketMap copied = readLines(data, window);
    Problems problems = checkBuckets(copied, window);
    if (!detail::sameBuckets(copied, readLinesPadded(data, window)))
        problems.push_back("parsing in place and parsing a copy give different buckets");
    if (!detail::sameBuckets(copied, readLinesWithBlanks(data, window)))
        problems.push_back("blanks after the lines change the buckets");
    Problems history = checkPromptHistory(data, window);
    problems.insert(problems.end(), history.begin(), history.end());
    return problems;
}

// What the day pipeline made of a transcript tree, and its text forms.
inline Problems checkDays(const extract::DayMap& days, const extract::Window& window) {
    using detail::require;
    Problems problems;
    Statement statement;
    statement.from = window.firstDay;
    statement.to = window.lastDay;
    for (const auto& [name, day] : days) {
        const std::string where = "day " + name;
        require(problems, name == day.date, where + ": keyed under another date " + day.date);
        require(problems, !extract::dayNameLess(name, window.firstDay) && !extract::dayNameLess(window.lastDay, name),
                where + ": outside the range");
        require(problems, !day.projects.empty(), where + ": a day without projects");
        int64_t sessions = 0;
        for (const auto& project : day.projects) {
            const std::string in = where + " project " + project.name;
            require(problems, !project.name.empty(), where + ": empty project name");
            detail::checkText(problems, project.name, in + ": name");
            int64_t total = 0;
            for (const auto& session : project.sessions) {
                require(problems, session.promptCount > 0, in + ": session without prompts");
                require(problems, detail::isClock(session.start) && detail::isClock(session.end) &&
                                      session.start <= session.end,
                        in + ": bad session times " + session.start + "-" + session.end);
                total += session.promptCount;
                detail::checkActivity(problems, session.activity, in);
            }
            require(problems, total == project.total, in + ": total is not the sum of its sessions");
            require(problems, !project.items.empty(), in + ": no receipt lines");
            sessions += static_cast<int64_t>(project.sessions.size());
            for (const auto& item : project.items) detail::checkText(problems, output::lineText(item, false), in + ": line text");
        }
        require(problems, sessions == day.sessionCount, where + ": session count");
        for (bool markdown : {false, true})
            detail::checkText(problems, output::dayText(day, markdown), where + ": receipt text");
        statement.activity.mergeFrom(day.activity);
        statement.days.push_back(day);
    }
    int64_t groups = 0;
    for (const auto& group : extract::projectGroups(statement)) {
        require(problems, !group.items.empty(), "statement group " + group.name + " without lines");
        ++groups;
    }
    require(problems, extract::projectCount(statement) == groups, "project count differs from the groups");
    for (bool markdown : {false, true})
        detail::checkText(problems, output::statementText(statement, markdown), "statement text");
    return problems;
}

// Runs the pipeline over explicit roots (nothing hidden) and checks it; the
// transcript file at `path` is also read directly and compared with the
// line reader fed the same bytes.
inline Problems checkPipeline(std::string_view data, const std::string& path,
                              const std::vector<std::string>& roots, const extract::Window& window) {
    Problems problems;
    extract::BucketMap fromFile = extract::readTranscript(path, window);
    if (!detail::sameBuckets(fromFile, readLines(data, window)))
        problems.push_back("reading the file and reading its lines give different buckets");
    const std::set<std::string> hidden;
    auto days = extract::days(window.firstDay, window.lastDay, &hidden, &roots);
    Problems more = checkDays(days, window);
    problems.insert(problems.end(), more.begin(), more.end());
    return problems;
}

namespace detail {

// What of two files' buckets can reach the text forms is the same: the
// buckets with a counted prompt, apart from their hours, tokens and models.
inline bool sameTextContent(const extract::BucketMap& a, const extract::BucketMap& b) {
    auto next = [](const extract::BucketMap& m, extract::BucketMap::const_iterator i) {
        while (i != m.end() && i->second.times.empty()) ++i;
        return i;
    };
    auto i = next(a, a.begin());
    auto j = next(b, b.begin());
    for (; i != a.end() && j != b.end(); i = next(a, std::next(i)), j = next(b, std::next(j))) {
        const auto& x = i->second;
        const auto& y = j->second;
        const Activity& p = x.activity;
        const Activity& q = y.activity;
        if (i->first != j->first || x.title != y.title || x.times != y.times || x.seen != y.seen ||
            x.promptCount != y.promptCount || p.files != q.files || p.readFiles != q.readFiles ||
            p.edits != q.edits || p.writes != q.writes || p.reads != q.reads || p.commands != q.commands ||
            p.commits != q.commits || p.notes != q.notes)
            return false;
    }
    return i == a.end() && j == b.end();
}

}  // namespace detail

// The text commands' lighter extraction must print exactly what the whole
// one prints: compared line by line, file by file and as the texts of every
// day and of the statement.
inline Problems checkTextExtraction(std::string_view data, const std::string& path,
                                    const std::vector<std::string>& roots, extract::Window window) {
    Problems problems;
    extract::Window text = window;
    window.extraction = extract::Extraction::whole;
    text.extraction = extract::Extraction::textOnly;
    if (!detail::sameTextContent(readLines(data, window), readLines(data, text)))
        problems.push_back("the text extraction of the lines differs from the whole one");
    if (!detail::sameTextContent(readLinesWithBlanks(data, window), readLinesWithBlanks(data, text)))
        problems.push_back("the text extraction of the long lines differs from the whole one");
    if (!detail::sameTextContent(extract::readTranscript(path, window), extract::readTranscript(path, text)))
        problems.push_back("the text extraction of the file differs from the whole one");
    const std::set<std::string> hidden;
    const auto whole = extract::days(window.firstDay, window.lastDay, &hidden, &roots, extract::Extraction::whole);
    const auto light = extract::days(window.firstDay, window.lastDay, &hidden, &roots, extract::Extraction::textOnly);
    Statement wholeStatement;
    wholeStatement.from = window.firstDay;
    wholeStatement.to = window.lastDay;
    Statement lightStatement = wholeStatement;
    if (whole.size() != light.size()) problems.push_back("the text extraction gives another number of days");
    for (auto i = whole.begin(), j = light.begin(); i != whole.end() && j != light.end(); ++i, ++j) {
        for (bool markdown : {false, true})
            if (i->first != j->first || output::dayText(i->second, markdown) != output::dayText(j->second, markdown))
                problems.push_back("the text extraction prints another receipt for " + i->first);
        wholeStatement.activity.mergeFrom(i->second.activity);
        wholeStatement.days.push_back(i->second);
        lightStatement.activity.mergeFrom(j->second.activity);
        lightStatement.days.push_back(j->second);
    }
    for (bool markdown : {false, true})
        if (output::statementText(wholeStatement, markdown) != output::statementText(lightStatement, markdown))
            problems.push_back("the text extraction prints another statement");
    return problems;
}

// For the fuzz targets: a broken rule is a crash, with the rules listed.
inline void abortOn(const Problems& problems) {
    if (problems.empty()) return;
    for (const auto& p : problems) std::fprintf(stderr, "broken: %s\n", p.c_str());
    std::abort();
}

}  // namespace tovik::fuzz
