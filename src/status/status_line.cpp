/*
 * Turns the session JSON from standard input into one short line about the day. readBounded
 * collects the bytes under a size and a time limit, parseInput picks the wanted members,
 * currentProject derives a project name from them, and lineFor sets that name against a finished
 * Day. The steps share no state; a failure is passed on as an empty or absent value.
 */
#include "status/status_line.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <simdjson.h>

#include "extract/projects.h"
#include "extract/text.h"
#include "records/text_order.h"

namespace tovik::status {

namespace {

std::optional<std::string> textAt(simdjson::dom::object object, std::string_view key) {
    std::string_view value;
    // The view points into the parser's memory, so the text is copied out. An empty string counts
    // as present.
    if (object[key].get_string().get(value) != simdjson::SUCCESS) return std::nullopt;
    return std::string(value);
}

int64_t nowMs() {
    // The monotonic clock keeps a change of the wall clock from moving a deadline.
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string counted(int64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// A project name as the line shows it: control characters would steer the
// terminal Claude Code draws in, and a long name would crowd out the rest.
constexpr size_t kNameCharacters = 24;
std::string shownName(std::string_view name) {
    std::string out;
    for (char c : extract::graphemePrefix(name, kNameCharacters)) {
        const auto byte = static_cast<unsigned char>(c);
        out += byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    // Counting one past the limit is enough to see that something was cut; exactly 24 characters
    // get no ellipsis.
    if (extract::graphemeCountUpTo(name, kNameCharacters + 1) > kNameCharacters) out += "\u2026";
    return out;
}

}  // namespace

Input parseInput(std::string_view bytes) {
    Input input;
    simdjson::dom::parser parser;
    simdjson::dom::object root;
    // The padded copy lasts for this statement only; the DOM keeps its strings in the parser,
    // which must therefore outlive `root`.
    if (parser.parse(simdjson::padded_string(bytes)).get(root) != simdjson::SUCCESS) return input;
    simdjson::dom::object workspace;
    if (root["workspace"].get_object().get(workspace) == simdjson::SUCCESS) {
        input.projectDir = textAt(workspace, "project_dir");
        input.cwd = textAt(workspace, "current_dir");
    }
    // Comes after the workspace on purpose: a top-level cwd wins.
    if (auto cwd = textAt(root, "cwd")) input.cwd = std::move(cwd);
    input.sessionId = textAt(root, "session_id");
    input.transcriptPath = textAt(root, "transcript_path");
    return input;
}

std::optional<std::string> currentProject(const Input& input) {
    for (const auto* folder : {&input.projectDir, &input.cwd}) {
        // An empty folder counts as absent. The added file name gives projectName a path shaped
        // like a transcript's.
        if (*folder && !(*folder)->empty())
            return extract::projectName(extract::encodePath(**folder) + "/session.jsonl");
    }
    if (input.transcriptPath && !input.transcriptPath->empty())
        return extract::projectName(*input.transcriptPath);
    return std::nullopt;
}

std::string readBounded(int fd, size_t limit, int timeoutMs) {
    std::string bytes;
    const int64_t deadline = nowMs() + timeoutMs;
    char buffer[8192];
    while (bytes.size() < limit) {
        // Worked out anew each round, so interruptions and slow writers cannot stretch the total
        // time.
        const int64_t left = deadline - nowMs();
        if (left <= 0) break;
        struct pollfd waiting = {fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (waiting.revents & POLLNVAL)) break;
        const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, limit - bytes.size()));
        // Back to poll, still under the same deadline.
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
}

std::string lineFor(const Day& day, const std::optional<std::string>& project) {
    int64_t items = 0;
    for (const auto& each : day.projects) items += static_cast<int64_t>(each.items.size());
    const Project* current = nullptr;
    if (project) {
        for (const auto& each : day.projects)
            if (sameText(each.name, *project)) current = &each;
    }
    if (day.projects.empty()) return "today: nothing yet";

    std::string line = "today: ";
    if (current) {
        line += shownName(current->name) + " " +
                counted(static_cast<int64_t>(current->items.size()), "item", "items");
        if (!current->activity.commits.empty())
            line += ", " + counted(static_cast<int64_t>(current->activity.commits.size()), "commit", "commits");
        // With a single project the totals would repeat what was just said.
        if (day.projects.size() == 1) return line;
        line += " \u00B7 ";
    }
    // Without a current project this is the whole line: "today: 7 items in 4 projects".
    line += counted(items, "item", "items") + " in " +
            counted(static_cast<int64_t>(day.projects.size()), "project", "projects");
    return line;
}

}  // namespace tovik::status
