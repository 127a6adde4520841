#include "cli/front_end.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/allocator.h"
#include "cli/app_kind.h"
#include "cli/console.h"
#include "cli/live_commands.h"
#include "cli/ui_loader.h"
#include "module/ui_module.h"
#include "demo/demo_data.h"
#include "extract/cleanup.h"
#include "extract/day_names.h"
#include "extract/environment.h"
#include "extract/history.h"
#include "extract/pipeline.h"
#include "extract/projects.h"
#include "output/json_output.h"
#include "instance/instance_channel.h"
#include "output/text_output.h"

namespace tovik::cli {

namespace {

// The options whose value may also follow as the next argument:
// "--date 2026-02-10" reads as "--date=2026-02-10".
constexpr std::string_view kSpacedOptions[] = {"date", "from", "to"};

// The process arguments after the program path. Arguments are compared as
// whole, case-sensitive strings: --today=1 is not --today. An option's value
// is written after "=", or, for the day options, as the next argument when
// that one does not look like a flag.
class Arguments {
public:
    Arguments(int argc, char** argv) : argc_(argc), argv_(argv) {
        for (int i = 1; i < argc; ++i) list_.emplace_back(argv[i]);
    }

    bool has(std::string_view flag) const {
        return std::find(list_.begin(), list_.end(), flag) != list_.end();
    }

    // The rest of the first argument that begins with "--<key>="; it may be
    // empty, which still counts as a value.
    std::optional<std::string_view> value(std::string_view key) const {
        const bool spaced = std::find(std::begin(kSpacedOptions), std::end(kSpacedOptions), key) !=
                            std::end(kSpacedOptions);
        for (size_t i = 0; i < list_.size(); ++i) {
            const std::string_view argument = list_[i];
            if (argument.size() < key.size() + 2 || argument.substr(0, 2) != "--" ||
                argument.substr(2, key.size()) != key)
                continue;
            if (argument.size() == key.size() + 2) {
                if (spaced && i + 1 < list_.size() && !list_[i + 1].starts_with("-")) return list_[i + 1];
                continue;
            }
            if (argument[2 + key.size()] == '=') return argument.substr(key.size() + 3);
        }
        return std::nullopt;
    }

    // Whether the argument at `index` is the value of a spaced option before it.
    bool isSpacedValue(size_t index) const {
        if (index == 0 || list_[index].starts_with("-")) return false;
        for (std::string_view key : kSpacedOptions)
            if (list_[index - 1].size() == key.size() + 2 && list_[index - 1].substr(2) == key &&
                list_[index - 1].starts_with("--"))
                return true;
        return false;
    }

    const std::vector<std::string_view>& list() const { return list_; }
    int argc() const { return argc_; }
    char** argv() const { return argv_; }

private:
    int argc_;
    char** argv_;
    std::vector<std::string_view> list_;
};

// What one run needs besides the arguments: the Markdown and JSON switches
// are read once, before anything else, and apply to whichever day or
// statement is printed.
struct Run {
    const Arguments& args;
    bool markdown;
    bool json;
};

// --- The texts -------------------------------------------------------------

struct ListedOption {
    std::string_view option;
    std::string_view inHelp;   // description in the help text
    std::string_view inUsage;  // description in the short usage after a rejection
};

// The options a user is told about. The hidden image commands and their
// modifiers are deliberately absent.
constexpr ListedOption kListedOptions[] = {
    {"--today", "today's receipt", "today's receipt"},
    {"--date=YYYY-MM-DD", "one day", "one day"},
    {"--from=… --to=…", "an itemised statement across a range",
     "a statement across a range (both are required)"},
    {"--markdown", "emit Markdown instead of plain text", "Markdown instead of plain text"},
    {"--json", "emit one JSON document (see man tovik)", "JSON instead of plain text"},
    {"--today --watch", "today's receipt, again as it changes", "today's receipt, again as it changes"},
    {"--status-line", "one line for Claude Code's status line", "one line for Claude Code's status line"},
    {"--history", "where Tovik's own history is, and what it holds", "what the history holds"},
    {"--history=off|on", "stop or start keeping the history", "stop or start keeping the history"},
    {"--forget=PROJECT", "remove a project from this machine's history", "remove a project from the history"},
    {"--forget-before=DAY", "remove the history of the days before DAY", "remove the days before DAY"},
    {"--toggle", "show or hide the running app's receipt", "show or hide the running app's receipt"},
    {"--show", "show the running app's receipt", "show the running app's receipt"},
    {"--hide", "hide the running app's receipt", "hide the running app's receipt"},
    {"--dashboard", "open the running app's dashboard", "open the running app's dashboard"},
    {"--help, -h", "this", "the full list"},
    {"--version", "the version", "the version"},
};

// Options stand left-aligned in a column this many characters wide.
constexpr size_t kOptionColumn = 24;

size_t characterCount(std::string_view utf8) {
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string optionLine(std::string_view option, std::string_view description) {
    std::string line = "  ";
    line += option;
    line.append(kOptionColumn - std::min(kOptionColumn, characterCount(option)), ' ');
    line += description;
    line += '\n';
    return line;
}

std::string helpText() {
    std::string text = "tovik — your Claude Code day, as a receipt\n\n";
    for (const auto& listed : kListedOptions) text += optionLine(listed.option, listed.inHelp);
    text += "\nWith no flags at all, Tovik launches as a ";
    text += applicationKind();
    text +=
        ".\nNothing is sent anywhere; it only reads ~/.claude/projects.\n"
        "\n"
        "Tovik keeps its own history of what it reads, so that days outlive Claude\n"
        "Code's clean-up: a cut-down copy of each transcript (prompts as typed,\n"
        "titles, tool and file names, shell commands and their descriptions, commit\n"
        "messages, token usage and models; no tool output, replies or file contents)\n"
        "in ~/.local/share/Tovik/history/<machine>.sqlite3, or in $TOVIK_HISTORY_DIR.\n"
        "Point that folder of each machine at one that a sync tool keeps in step to\n"
        "see all of them together.\n";
    return text;
}

// The first line of a rejection, then the short usage.
std::string usageText(std::string_view firstLine) {
    std::string text(firstLine);
    text += "\n\n";
    for (const auto& listed : kListedOptions) text += optionLine(listed.option, listed.inUsage);
    text += "\nRun tovik with no arguments to launch the ";
    text += applicationKind();
    text += ".\n";
    return text;
}

// The flags a mistyped one is compared with: the listed ones, written as
// they are used. Hidden commands are not suggested.
constexpr std::string_view kSuggestedFlags[] = {
    "--today", "--date=", "--from=",   "--to=",   "--markdown", "--json", "--watch", "--status-line", "--history",
    "--history=", "--forget=", "--forget-before=", "--toggle", "--show", "--hide", "--help", "--version",
};

// Edits (insertions, deletions, substitutions, swaps of neighbours) between
// two short ASCII texts, ignoring case.
size_t editDistance(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The flag a rejected argument was probably meant to be, written with the
// argument's own value: --todya is --today, --dat=2026-02-10 is
// --date=2026-02-10, -today is --today. Nothing when no flag is near.
std::optional<std::string> nearestFlag(std::string_view argument) {
    if (argument.size() > 64) return std::nullopt;
    const size_t equals = argument.find('=');
    const std::string_view key = argument.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? "" : argument.substr(equals + 1);
    std::string_view typed = key;
    while (typed.starts_with("-")) typed.remove_prefix(1);
    if (typed.size() < 2) return std::nullopt;
    std::optional<std::string> best;
    size_t bestDistance = 0;
    for (std::string_view flag : kSuggestedFlags) {
        std::string_view name = flag.substr(2);
        const bool takesValue = name.ends_with('=');
        if (takesValue) name.remove_suffix(1);
        // The same flag with its value missing or too many: nothing to suggest
        // but its own form.
        const size_t distance = editDistance(typed, name);
        const size_t allowed = name.size() <= 4 ? 1 : 2;
        if (distance > allowed || (best && distance >= bestDistance)) continue;
        std::string suggestion = "--" + std::string(name);
        if (takesValue) suggestion += "=" + std::string(value.empty() ? "YYYY-MM-DD" : value);
        if (suggestion == argument) continue;
        best = std::move(suggestion);
        bestDistance = distance;
    }
    return best;
}

std::string rejectionText(const std::vector<std::string_view>& rejected) {
    std::string line = "tovik: don't understand";
    for (std::string_view argument : rejected) {
        line += ' ';
        line += argument;
    }
    for (std::string_view argument : rejected)
        if (auto flag = nearestFlag(argument)) line += "\ntovik: for " + std::string(argument) + ", did you mean " + *flag + "?";
    return usageText(line);
}

// --- The commands, in order of precedence ------------------------------------

int runHelp(const Run&) { return writeOutput(helpText()); }

// The version is the build's project version, handed in by the build.
int runVersion(const Run&) { return writeOutput("tovik " TOVIK_VERSION "\n"); }

struct HiddenCommand {
    std::string_view flag;
    module::UiCommand command;
};

// Image commands rendered by the user-interface module; when several are
// given, the first in this order runs.
constexpr HiddenCommand kHiddenCommands[] = {
    {"--ph", module::UiCommand::gallery},     {"--shot", module::UiCommand::shot}, {"--share", module::UiCommand::share},
    {"--icon", module::UiCommand::icon}, {"--char", module::UiCommand::character},
};

const HiddenCommand* hiddenCommand(const Arguments& args) {
    for (const auto& hidden : kHiddenCommands)
        if (args.has(hidden.flag)) return &hidden;
    return nullptr;
}

std::string currentFolder() {
    std::string folder(PATH_MAX, '\0');
    while (!::getcwd(folder.data(), folder.size())) {
        if (errno != ERANGE) return ".";
        folder.resize(folder.size() * 2);
    }
    folder.resize(folder.find('\0'));
    return folder;
}

// --- Day names as typed -------------------------------------------------------

// The day a typed name stands for, written as every day is filed
// ("2026-2-10" is 10 February 2026, "2026-02-10"); nothing when it names no
// day of the calendar.
std::optional<std::string> dayNamed(std::string_view typed) {
    if (auto date = extract::parseDayName(typed)) return extract::formatDayName(*date);
    return std::nullopt;
}

struct UnreadableDay {
    std::string_view key;
    std::string_view typed;
};

// The first of the given options whose value names no day.
std::optional<UnreadableDay> unreadableDay(const Arguments& args, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys)
        if (auto typed = args.value(key); typed && !dayNamed(*typed)) return UnreadableDay{key, *typed};
    return std::nullopt;
}

// A value that names no day is a mistake to point out, not a quiet day to
// print: "--date=2026-13-45" and "--date=yesterday" are rejected.
int rejectDay(const UnreadableDay& bad) {
    std::string message = "tovik: --";
    message += bad.key;
    message += bad.typed.empty() ? std::string(" needs a day") : "=" + std::string(bad.typed) + " is not a day";
    message += ": write it as YYYY-MM-DD, such as " + extract::todayName() + "\n";
    writeError(message);
    return 2;
}

int runImageCommand(const Run& run) {
    const HiddenCommand& hidden = *hiddenCommand(run.args);
    if (hidden.command == module::UiCommand::shot || hidden.command == module::UiCommand::share)
        if (auto problem = unreadableDay(run.args, {"date"})) return rejectDay(*problem);
    // Look for the module before gathering anything: extracting a day only
    // to say that nothing can draw it would be wasted work.
    std::optional<std::string> module = findUiModule();
    if (!module) return reportMissingUiModule(hidden.flag);

    const Arguments& args = run.args;
    const bool demo = args.has("--demo");
    module::UiRequest request;
    request.command = hidden.command;
    request.argc = args.argc();
    request.argv = args.argv();
    if (auto out = args.value("out"))
        request.outDir = std::string(*out);
    else
        request.outDir = currentFolder();

    if (hidden.command == module::UiCommand::shot || hidden.command == module::UiCommand::share) {
        if (demo)
            request.day = demo::demoDay();
        else if (auto date = args.value("date"))
            request.day = extract::day(*dayNamed(*date));
        else
            request.day = extract::day(extract::todayName());
    }
    // --dash only means something to --shot.
    if (hidden.command == module::UiCommand::shot && args.has("--dash")) {
        request.dash = true;
        if (demo) {
            request.statement = demo::demoStatement();
        } else {
            const std::string today = extract::todayName();
            const std::string weekAgo = extract::addDays(today, -6).value_or(today);
            request.statement = extract::statement(weekAgo, today);
        }
    }
    return runUiModule(*module, request, hidden.flag);
}

// Whether the list of hidden projects can be read. When it cannot, the
// user's hidden projects are unknown and nothing is printed, since any
// project might be one of them; standard error says why.
bool hiddenListReadable() {
    const std::string path = extract::excludeFilePath();
    const extract::HiddenList list = extract::readHiddenList(path);
    if (!list.problem) return true;
    writeError("tovik: cannot read the list of hidden projects " + path + " (" + *list.problem +
               "); nothing is shown, so that no hidden project appears\n");
    return false;
}

// A receipt or a statement goes out as its text and one more line feed.
// The text prints no hours, tokens or models, so their records are not read.
int printText(std::string text) {
    text += '\n';
    return writeOutput(text);
}

// A command reads its records once, prints them and ends the process.
// Freeing them one allocation at a time took some 15 ms for 90 days, on
// one core, after the text was written, so they are left for the system to
// take back at exit; they stay reachable from here until then.
template <typename Records>
const Records& keptUntilExit(Records records) {
    static auto* const kept = new std::vector<const void*>();
    const auto* held = new Records(std::move(records));
    kept->push_back(held);
    return *held;
}

// The JSON document holds the hours, tokens and models too: it needs every
// record.
extract::Extraction extractionFor(const Run& run) {
    return run.json ? extract::Extraction::whole : extract::Extraction::textOnly;
}

// --- The history ---------------------------------------------------------------

// The progress of a first run over a long history: on a terminal only, and
// only once it has taken a second.
struct Progress {
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    bool shown = false;
};

void showProgress(size_t done, size_t total, void* context) {
    auto& progress = *static_cast<Progress*>(context);
    if (!progress.shown && std::chrono::steady_clock::now() - progress.started < std::chrono::seconds(1)) return;
    if (done != total && done % 16 != 0) return;
    progress.shown = true;
    writeError("\rtovik: keeping the history: " + std::to_string(done) + " of " + std::to_string(total) +
               " transcripts\x1b[K");
}

// The history of this run, as the settings say; nothing when it is off.
struct HistoryRun {
    std::optional<extract::HistoryUse> use;
    Progress progress;
};

HistoryRun& historyRun() {
    static HistoryRun* const run = [] {
        auto* made = new HistoryRun();
        const extract::HistoryChoice choice = extract::historyChoice();
        if (choice.keep) {
            made->use.emplace();
            made->use->folder = choice.folder;
            if (::isatty(STDERR_FILENO)) {
                made->use->progress = showProgress;
                made->use->progressContext = &made->progress;
            }
        }
        return made;
    }();
    return *run;
}

extract::HistoryUse* historyUse() {
    HistoryRun& run = historyRun();
    return run.use ? &*run.use : nullptr;
}

// After the output: the end of the progress line, and each problem of the
// store once.
void reportHistory() {
    HistoryRun& run = historyRun();
    if (run.progress.shown) writeError("\r\x1b[K");
    if (!run.use) return;
    std::vector<std::string> told;
    for (const auto& problem : run.use->problems) {
        if (std::find(told.begin(), told.end(), problem) != told.end()) continue;
        told.push_back(problem);
        writeError("tovik: " + problem + "\n");
    }
}

// When the range begins before Claude Code's clean-up horizon and before
// the history's first day, its first days may have lost transcripts: one
// line on standard error says so, after the output, which stays as it is.
// Before that: when no transcript folder exists at all, an empty receipt
// would pass for a quiet day; one line says where Tovik looked instead.
int withCleanupNotice(int status, std::string_view from, std::string_view to) {
    reportHistory();
    if (auto missing = extract::missingRootsNotice(extract::projectsRoots())) {
        writeError(*missing + "\n");
        return status;
    }
    auto span = extract::window(from, to);
    if (!span) return status;
    if (auto notice = extract::historyCleanupNotice(span->start, static_cast<double>(std::time(nullptr)),
                                                    extract::claudeFolders(), historyUse()))
        writeError(*notice + "\n");
    return status;
}

int printStatement(const Run& run, std::string_view from, std::string_view to) {
    if (!hiddenListReadable()) return 1;
    tuneAllocatorForOneRun();
    const Statement& statement = keptUntilExit(extract::statement(from, to, extractionFor(run), historyUse()));
    const int status = run.json ? writeOutput(output::statementJson(statement))
                                : printText(output::statementText(statement, run.markdown));
    return withCleanupNotice(status, from, to);
}

int printDay(const Run& run, std::string_view name) {
    if (!hiddenListReadable()) return 1;
    tuneAllocatorForOneRun();
    const Day& day = keptUntilExit(extract::day(name, extractionFor(run), historyUse()));
    const int status = run.json ? writeOutput(output::dayJson(day)) : printText(output::dayText(day, run.markdown));
    return withCleanupNotice(status, name, name);
}

int runHistorySummary(const Run&) {
    return writeOutput(extract::historySummary(extract::historyChoice(), extract::projectsRoots()));
}

int runHistorySwitch(const Run& run) {
    const std::string_view value = *run.args.value("history");
    if (value != "on" && value != "off") {
        writeError(usageText("tovik: --history= takes on or off, not " + std::string(value)));
        return 2;
    }
    const std::string path = extract::settingsFilePath();
    if (!extract::writeSetting(path, extract::kKeepHistoryKey, value == "on" ? "true" : "false")) {
        writeError("tovik: cannot write " + path + "\n");
        return 1;
    }
    const extract::HistoryChoice choice = extract::historyChoice();
    return writeOutput(value == "on" ? "Tovik keeps its history in " + choice.folder + "\n"
                                     : "Tovik no longer keeps or reads its history; what it kept stays in " +
                                           choice.folder + " (remove that folder to delete it)\n");
}

int runForget(const Run& run) {
    const std::string project(*run.args.value("forget"));
    // Forgetting nothing by name is a mistake, not a success.
    if (project.find_first_not_of(" \t") == std::string::npos) {
        writeError(usageText("tovik: --forget= needs a project's name, as the receipt shows it"));
        return 2;
    }
    std::string problem;
    auto count = extract::forgetProject(extract::historyChoice().folder, project, problem);
    if (!count) {
        writeError("tovik: cannot forget " + project + ": " + problem + "\n");
        return 1;
    }
    return writeOutput("Forgot " + std::to_string(*count) + (*count == 1 ? " stored transcript" : " stored transcripts") +
                       " of " + project + " on this machine\n");
}

int runForgetBefore(const Run& run) {
    const std::string_view day = *run.args.value("forget-before");
    auto date = extract::parseDayName(day);
    auto start = date ? extract::startOfLocalDay(*date) : std::nullopt;
    if (!start || extract::formatDayName(*date) != day) {
        writeError(usageText("tovik: --forget-before= takes a day, YYYY-MM-DD, not " + std::string(day)));
        return 2;
    }
    std::string problem;
    auto count = extract::forgetBefore(extract::historyChoice().folder, *start, problem);
    if (!count) {
        writeError("tovik: cannot forget the days before " + std::string(day) + ": " + problem + "\n");
        return 1;
    }
    return writeOutput("Forgot " + std::to_string(*count) + (*count == 1 ? " stored transcript" : " stored transcripts") +
                       " whose last record is before " + std::string(day) + " on this machine\n");
}

int runStatement(const Run& run) {
    if (auto problem = unreadableDay(run.args, {"from", "to"})) return rejectDay(*problem);
    return printStatement(run, *dayNamed(*run.args.value("from")), *dayNamed(*run.args.value("to")));
}

int runDate(const Run& run) {
    if (auto problem = unreadableDay(run.args, {"date"})) return rejectDay(*problem);
    return printDay(run, *dayNamed(*run.args.value("date")));
}

int runToday(const Run& run) {
    if (run.args.has("--watch")) return hiddenListReadable() ? watchToday(run.markdown, run.json) : 1;
    return printDay(run, extract::todayName());
}

bool asksForText(const Arguments& a) {
    return (a.value("from") && a.value("to")) || a.value("date") || a.has("--today");
}

// JSON and Markdown are two forms of the same output: asking for both is a
// mistake, not a choice.
int runBothForms(const Run&) {
    writeError(usageText("tovik: --json and --markdown don't go together"));
    return 2;
}

// --- Commands to the running application ------------------------------------

// How long a command waits for the running application to act and answer.
// It answers within milliseconds when idle; a stuck one must not hang a key
// binding.
constexpr int kAnswerTimeoutMs = 3000;

constexpr std::string_view kNotRunning = "tovik: the tray application is not running\n";

constexpr std::string_view kNoPlace =
    "tovik: there is no private folder for the tray application's channel (no XDG_RUNTIME_DIR and no home)\n";

int reportSendFailure(instance::SendResult result, const instance::Place& place) {
    switch (result) {
        case instance::SendResult::acted: return 0;
        case instance::SendResult::notRunning: writeError(kNotRunning); return 1;
        case instance::SendResult::noAnswer: writeError("tovik: the tray application did not answer\n"); return 1;
        case instance::SendResult::refused:
            writeError("tovik: the tray application's channel (" + place.folder +
                       ") is not safe to use: it must be a folder of this user with mode 0700\n");
            return 1;
        case instance::SendResult::foreignPeer:
            writeError("tovik: what listens on " + place.socket +
                       " runs as another user; no command is sent to it\n");
            return 1;
        case instance::SendResult::notAChannel:
            writeError("tovik: " + place.socket +
                       " is not the tray application's channel (a socket of another kind, or one this user may "
                       "not use); quit what made it, or remove it and start Tovik again\n");
            return 1;
    }
    return 1;
}

struct ChannelVerb {
    std::string_view flag;
    instance::Verb verb;
};
constexpr ChannelVerb kChannelVerbs[] = {
    {"--toggle", instance::Verb::toggle},
    {"--show", instance::Verb::show},
    {"--hide", instance::Verb::hide},
    {"--dashboard", instance::Verb::dashboard},
};

const ChannelVerb* channelVerb(const Arguments& args) {
    for (const auto& verb : kChannelVerbs)
        if (args.has(verb.flag)) return &verb;
    return nullptr;
}

int runChannelVerb(const Run& run) {
    const ChannelVerb& verb = *channelVerb(run.args);
    const std::optional<instance::Place> place = instance::currentPlace();
    if (!place) {
        writeError(kNotRunning);
        return 1;
    }
    return reportSendFailure(instance::send(*place, verb.verb, kAnswerTimeoutMs), *place);
}

struct Command {
    bool (*asks)(const Arguments&);
    int (*run)(const Run&);
};

// The first command whose arguments are present takes the run; the later
// ones are not looked at. A day name is read as the day it names, and one
// that names no day is rejected.
constexpr Command kCommands[] = {
    {[](const Arguments& a) { return a.has("--help") || a.has("-h"); }, runHelp},
    {[](const Arguments& a) { return a.has("--version"); }, runVersion},
    // Claude Code's status line: a line, status 0, whatever else is given.
    {[](const Arguments& a) { return a.has("--status-line"); }, [](const Run&) { return runStatusLine(); }},
    // Commands to the running application; the first of them in this order.
    {[](const Arguments& a) { return channelVerb(a) != nullptr; }, runChannelVerb},
    {[](const Arguments& a) { return hiddenCommand(a) != nullptr; }, runImageCommand},
    // The history's own commands.
    {[](const Arguments& a) { return a.value("history").has_value(); }, runHistorySwitch},
    {[](const Arguments& a) { return a.value("forget").has_value(); }, runForget},
    {[](const Arguments& a) { return a.value("forget-before").has_value(); }, runForgetBefore},
    {[](const Arguments& a) { return a.has("--history"); }, runHistorySummary},
    {[](const Arguments& a) { return asksForText(a) && a.has("--json") && a.has("--markdown"); }, runBothForms},
    // Both ends of a range must be given; --from alone is rejected below.
    {[](const Arguments& a) { return a.value("from") && a.value("to"); }, runStatement},
    // A date beats --today.
    {[](const Arguments& a) { return a.value("date").has_value(); }, runDate},
    {[](const Arguments& a) { return a.has("--today"); }, runToday},
};

}  // namespace

std::optional<int> runCommandLine(int argc, char** argv) {
    const Arguments args(argc, argv);
    const Run run{args, args.has("--markdown"), args.has("--json")};
    for (const auto& command : kCommands)
        if (command.asks(args)) return command.run(run);

    // Nothing asked for. Arguments that do not look like flags (a file name
    // handed over by a desktop launcher, say) start the application; flags
    // that matched nothing are reported, but only now, so that an unknown
    // flag next to a real command does not spoil it.
    std::vector<std::string_view> rejected;
    for (std::string_view argument : args.list())
        if (argument.starts_with("-")) rejected.push_back(argument);
    if (rejected.empty()) return std::nullopt;
    writeError(rejectionText(rejected));
    return 2;
}

int startApplication(int argc, char** argv) {
    constexpr std::string_view what = "the tray application";
    module::UiRequest request;
    request.command = module::UiCommand::app;
    request.argc = argc;
    request.argv = argv;

    // One application per user: a second start hands over to the first,
    // which shows its panel, and ends without loading Qt at all.
    const std::optional<instance::Place> place = instance::currentPlace();
    if (!place) {
        writeError(std::string(kNoPlace.substr(0, kNoPlace.size() - 1)) + "; not starting, so that two never run\n");
        return 1;
    }
    instance::Claim claim = instance::claim(*place);
    if (claim.outcome == instance::Claim::Outcome::running) {
        // The holder of the lock listens a moment after taking it: a start
        // racing with another may find the socket not there yet.
        instance::SendResult result = instance::SendResult::notRunning;
        for (int attempt = 0; attempt < 20 && result == instance::SendResult::notRunning; ++attempt) {
            if (attempt > 0) ::usleep(50 * 1000);
            result = instance::send(*place, instance::Verb::handOver, kAnswerTimeoutMs);
        }
        if (result == instance::SendResult::acted) return 0;
        if (result == instance::SendResult::notRunning) {
            writeError("tovik: another Tovik holds " + place->lock + " but does not answer\n");
            return 1;
        }
        return reportSendFailure(result, *place);
    }
    if (claim.outcome == instance::Claim::Outcome::unavailable) {
        // Without the lock nothing tells whether another runs: a second
        // tray is worse than none, and the message says what to mend.
        writeError("tovik: " + claim.problem + "; not starting, so that two never run\n");
        return 1;
    }
    if (claim.outcome == instance::Claim::Outcome::deaf) {
        // The one instance all the same (it holds the lock); commands
        // cannot reach it.
        writeError("tovik: " + claim.problem + "; tovik --toggle will not reach this instance\n");
    }
    request.instanceLock = claim.lockFd;
    request.instanceListener = claim.listenFd;

    std::optional<std::string> module = findUiModule();
    if (!module) return reportMissingUiModule(what);
    return runUiModule(*module, request, what);
}

}  // namespace tovik::cli
