#include "extract/prompts.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "extract/commit_search.h"
#include "extract/text.h"
#include "scan/transcript_members.h"

namespace tovik::extract {

namespace member = scan::member;

namespace {

// Echoes, reminders and markers that Claude Code records as user text. All
// lower-case: they are compared with the lower-cased, trimmed text.
constexpr std::array<std::string_view, 13> kNoisePrefixes = {
    "<task-notification",
    "<command-name>",
    "<command-message>",
    "<local-command-stdout>",
    "<local-command-caveat",
    "<system-reminder>",
    "[image:",
    "[request interrupted",
    "caveat:",
    "base directory for this skill",
    "this session is being continued",
    "continue from where you left off",
    "detect my project's dev servers",
};

// Terse replies that steer the running work rather than ask for new work.
constexpr std::array<std::string_view, 62> kNoiseReplyList = {
    "continue", "continue]", "conitinue", "conitnue", "contiue", "cont",
    "keep going", "keep going.", "dont stop bro", "go ahead", "go on", "proceed",
    "yeah", "yea", "yes", "yep", "yup", "ya",
    "ok", "okay", "k", "kk", "cool", "nice",
    "great", "sure", "done", "good", "fine", "perfect",
    "stop", "stop here", "retry", "wait", "hmm", "hm",
    "no", "nope", "nah", "1", "2", "3",
    "12", "123", "1234", ".", "..", "...",
    "\\", "got it", "yeah keep going", "lemme check", "let me know",
    "let me know when done", "what ra", "ask me the ques again", "now", "yeah do that",
    "do that", "yes lets do all the 8points", "yup its that one", "yeah its that one",
};

constexpr std::array<std::string_view, 2> kNoiseMarkers = {"<task-id>", "<tool-use-id>"};
constexpr size_t kLongestMarker = 13;
static_assert(kNoiseMarkers[0].size() <= kLongestMarker && kNoiseMarkers[1].size() <= kLongestMarker);

// The longest reply or prefix, in bytes.
constexpr size_t kLongestNoiseStart = [] {
    size_t longest = 0;
    for (std::string_view s : kNoisePrefixes) longest = std::max(longest, s.size());
    for (std::string_view s : kNoiseReplyList) longest = std::max(longest, s.size());
    return longest;
}();

// Built on first use; C++ guarantees that concurrent first calls wait for
// one initialisation, and afterwards the set is only read.
const std::unordered_set<std::string_view>& noiseReplies() {
    static const std::unordered_set<std::string_view> replies(kNoiseReplyList.begin(),
                                                              kNoiseReplyList.end());
    return replies;
}

constexpr size_t kMessageLength = 90;

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// When `rest` (the command from the start of the quoted message on) opens a
// here-document, `$(cat <<'EOF'` with the delimiter quoted or not, returns
// the first non-blank line of its body, trimmed and cut. Claude Code writes
// nearly every commit this way, and the quoted text itself is only the
// shell plumbing.
std::optional<std::string_view> hereDocumentMessage(std::string_view rest) {
    constexpr std::string_view kOpener = "$(cat <<";
    if (!startsWith(rest, kOpener)) return std::nullopt;
    size_t at = kOpener.size();
    if (at < rest.size() && rest[at] == '-') ++at;  // <<- strips leading tabs
    while (at < rest.size() && isBlankOrTab(rest[at])) ++at;
    char quote = 0;
    if (at < rest.size() && (rest[at] == '\'' || rest[at] == '"')) quote = rest[at++];
    const size_t delimiterBegin = at;
    while (at < rest.size() && rest[at] != '\n' && rest[at] != '\r' &&
           !isBlankOrTab(rest[at]) && rest[at] != '\'' && rest[at] != '"' && rest[at] != ')')
        ++at;
    const std::string_view delimiter = rest.substr(delimiterBegin, at - delimiterBegin);
    if (delimiter.empty()) return std::nullopt;
    if (quote != 0) {
        if (at >= rest.size() || rest[at] != quote) return std::nullopt;
        ++at;
    }
    // The body starts on the line after the opener.
    const size_t lineEnd = rest.find('\n', at);
    if (lineEnd == std::string_view::npos) return std::string_view();
    std::string_view body = rest.substr(lineEnd + 1);
    while (!body.empty()) {
        const size_t end = body.find('\n');
        const std::string_view line = body.substr(0, end);
        const std::string_view trimmed = trim(line);
        if (trimmed == delimiter) break;
        if (!trimmed.empty()) return graphemePrefix(trimmed, kMessageLength);
        if (end == std::string_view::npos) break;
        body.remove_prefix(end + 1);
    }
    return std::string_view();
}

}  // namespace

bool isNoise(std::string_view candidate) {
    const std::string_view t = trim(candidate);
    if (t.empty()) return true;
    // Prompts can be whole pasted files; lower-casing all of one (through
    // UTF-16) cost more than the rest of its record. Only the start decides
    // a reply or a prefix: lower-casing maps every code point to at least
    // one byte, so a text of more code points than the longest of them
    // cannot lower-case to a reply, and its first that many code points,
    // lower-cased, start its lower-cased form (only a final sigma depends
    // on what follows, and either form of it is two bytes and not ASCII).
    // A marker needs a "<", which no other character lower-cases to.
    // (An ill-formed start is lower-cased whole, as U+FFFD stands for a
    // varying number of its bytes.)
    size_t head = codePointPrefix(t, kLongestNoiseStart).size();
    if (!isValidUtf8(t.substr(0, head))) head = t.size();
    const bool whole = head == t.size();
    const std::string start = lower(t.substr(0, head));
    if (whole && noiseReplies().contains(start)) return true;
    for (std::string_view prefix : kNoisePrefixes)
        if (startsWith(start, prefix)) return true;
    if (whole) {
        for (std::string_view marker : kNoiseMarkers)
            if (start.find(marker) != std::string::npos) return true;
    } else {
        // Only a "<" lower-cases to "<", and every code point to at least
        // one: a marker in the lower-cased text lies in the lower-cased few
        // code points from one of the text's "<". Looking there only keeps
        // a long paste from being lower-cased whole.
        for (size_t at = t.find('<'); at != std::string_view::npos; at = t.find('<', at + 1)) {
            const std::string window = lower(codePointPrefix(t.substr(at), kLongestMarker));
            for (std::string_view marker : kNoiseMarkers)
                if (startsWith(window, marker)) return true;
        }
    }
    return graphemeCountUpTo(t, 4) < 4;
}

bool isListOfObjects(simdjson::dom::element value, simdjson::dom::array& list) {
    if (value.get_array().get(list) != simdjson::SUCCESS) return false;
    for (simdjson::dom::element item : list)
        if (!item.is_object()) return false;
    return true;
}

void appendUnescaped(std::string_view raw, std::string& out) {
    out.reserve(out.size() + raw.size());
    while (!raw.empty()) {
        const size_t backslash = raw.find('\\');
        out.append(raw.substr(0, backslash));
        if (backslash == std::string_view::npos || backslash + 1 >= raw.size()) return;
        switch (raw[backslash + 1]) {
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            default: out.push_back(raw[backslash + 1]); break;  // " \ /
        }
        raw.remove_prefix(backslash + 2);
    }
}

namespace {

// Appends a text of the record, or the raw text its placeholder stands for.
void appendText(std::string_view text, const std::vector<std::string_view>* rawTexts, std::string& out) {
    if (rawTexts != nullptr && text.size() > 1 && text[0] == '\0') {
        size_t index = 0;
        for (char c : text.substr(1)) index = index * 10 + static_cast<size_t>(c - '0');
        if (index < rawTexts->size()) {
            appendUnescaped((*rawTexts)[index], out);
            return;
        }
    }
    out.append(text);
}

}  // namespace

std::optional<std::string> promptText(simdjson::dom::element record,
                                      const std::vector<std::string_view>* rawTexts) {
    std::string_view type;
    if (record[member::type].get(type) != simdjson::SUCCESS || type != "user") return std::nullopt;
    simdjson::dom::object message;
    if (record[member::message].get(message) != simdjson::SUCCESS) return std::nullopt;
    simdjson::dom::element content;
    if (message[member::content].get(content) != simdjson::SUCCESS) return std::nullopt;

    std::string candidate;
    std::string_view single;
    simdjson::dom::array items;
    if (content.get(single) == simdjson::SUCCESS) {
        appendText(single, rawTexts, candidate);
    } else if (isListOfObjects(content, items)) {
        bool contributed = false;
        for (simdjson::dom::element item : items) {
            const simdjson::dom::object object = item.get_object().value_unsafe();  // every item is one
            std::string_view itemType;
            if (object[member::itemType].get(itemType) != simdjson::SUCCESS) continue;
            // A record that carries a tool's result is never the user asking.
            if (itemType == "tool_result") return std::nullopt;
            std::string_view itemText;
            if (itemType != "text" || object[member::text].get(itemText) != simdjson::SUCCESS)
                continue;
            if (contributed) candidate.push_back('\n');
            appendText(itemText, rawTexts, candidate);
            contributed = true;
        }
        if (!contributed) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (candidate.empty() || isNoise(candidate)) return std::nullopt;
    const std::string_view trimmed = trim(candidate);
    if (!isAscii(trimmed)) return nfc(trimmed);
    // ASCII is composed already: trimmed in place rather than copied, as a
    // prompt can be hundreds of megabytes.
    const size_t from = static_cast<size_t>(trimmed.data() - candidate.data());
    candidate.resize(from + trimmed.size());
    candidate.erase(0, from);
    return candidate;
}

std::optional<std::string> commitMessage(std::string_view command) {
    // Most shell commands make no commit; skip the search for them.
    if (command.find("commit") == std::string_view::npos ||
        command.find("git") == std::string_view::npos)
        return std::nullopt;
    // The search reads well-formed UTF-8 (parsed JSON always is).
    if (!isValidUtf8(command)) return commitMessage(wellFormed(command));
    const std::optional<size_t> groupStart = commitMessageStart(command);
    if (!groupStart) return std::nullopt;
    // From the message's opening on.
    const std::string_view rest = command.substr(*groupStart);

    std::string_view message;
    if (const auto fromHereDocument = hereDocumentMessage(rest)) {
        message = *fromHereDocument;
    } else {
        // The message runs to the next quote of either kind; it is cut by
        // characters, not code points, so no accent or emoji is split.
        const size_t quote = rest.find_first_of("\"'");
        message = graphemePrefix(rest.substr(0, quote), kMessageLength);
    }
    // A commit never spans lines of the receipt.
    message = trim(firstLine(message));
    if (message.empty()) return std::nullopt;
    return std::string(message);
}

void addNote(std::string_view description, std::vector<std::string>& notes) {
    std::unordered_set<std::string> noIndex;
    addNote(description, notes, noIndex);
}

void addNote(std::string_view description, std::vector<std::string>& notes,
             std::unordered_set<std::string>& index) {
    const std::string_view trimmed = trim(description);
    if (graphemeCountUpTo(trimmed, 4) < 4) return;
    // Searching the list is quickest for the few notes of a normal session;
    // past that, a hash index of their NFC forms keeps a session of
    // thousands of described commands from taking quadratic time.
    constexpr size_t kSearchLimit = 32;
    if (notes.size() < kSearchLimit) {
        if (std::any_of(notes.begin(), notes.end(), [&](const std::string& note) { return sameText(note, trimmed); }))
            return;
    } else {
        if (index.size() != notes.size()) {
            index.clear();
            for (const auto& note : notes) index.insert(nfc(note));
        }
        if (!index.insert(nfc(trimmed)).second) return;
    }
    notes.emplace_back(trimmed);
}

}  // namespace tovik::extract
