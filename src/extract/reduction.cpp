#include "extract/reduction.h"

#include <algorithm>
#include <cstring>

#include "extract/prompts.h"
#include "scan/transcript_members.h"

namespace tovik::extract {

namespace member = scan::member;
using namespace std::string_view_literals;

namespace {

// A JSON string. Only the quote, the backslash and control characters are
// escaped (the parser has checked that the text is UTF-8).
void appendString(std::string& out, std::string_view text) {
    // A text that is just the name of a title member would make the line
    // look like a title line to the reader's byte search: one letter is
    // escaped, which reads the same once parsed.
    if (text == "aiTitle"sv || text == "customTitle"sv) {
        out.append(text == "aiTitle"sv ? R"("ai\u0054itle")" : R"("custom\u0054itle")");
        return;
    }
    out.push_back('"');
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(plain, i - plain));
        plain = i + 1;
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default: {
                static constexpr char hex[] = "0123456789abcdef";
                out.append("\\u00");
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            }
        }
    }
    out.append(text.substr(plain));
    out.push_back('"');
}

// A prompt's text: a placeholder for a text left out of the parse is
// replaced by that text as it stood in the line (already valid inside
// quotes).
void appendPromptText(std::string& out, std::string_view text, const std::vector<std::string_view>* rawTexts) {
    if (rawTexts != nullptr && text.size() > 1 && text[0] == '\0') {
        size_t index = 0;
        for (char c : text.substr(1)) index = index * 10 + static_cast<size_t>(c - '0');
        if (index < rawTexts->size()) {
            out.push_back('"');
            out.append((*rawTexts)[index]);
            out.push_back('"');
            return;
        }
    }
    appendString(out, text);
}

bool textOf(simdjson::dom::object object, std::string_view key, std::string_view& value) {
    return object[key].get_string().get(value) == simdjson::SUCCESS;
}

// `"key":` after a comma when the object has members already.
void appendKey(std::string& out, bool& first, std::string_view key) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out.append(key);
    out.append("\":");
}

// The tool's input: the four texts the reader takes from it.
void appendInput(std::string& out, simdjson::dom::object input) {
    out.push_back('{');
    bool first = true;
    for (const auto key : {member::filePath.key, member::notebookPath.key, member::command.key,
                           member::description.key}) {
        std::string_view value;
        if (!textOf(input, key, value)) continue;
        appendKey(out, first, key);
        appendString(out, value);
    }
    out.push_back('}');
}

// The items of message.content that the reader looks at: every tool use
// (its name and input) and, where the record may be a prompt, the texts and
// the marks of tool results. Other items change nothing and are left out.
// Whether any tool use was written.
bool appendItems(std::string& out, simdjson::dom::array items, bool prompt,
                 const std::vector<std::string_view>* rawTexts) {
    out.push_back('[');
    bool firstItem = true;
    bool toolUse = false;
    for (simdjson::dom::element element : items) {
        const simdjson::dom::object item = element.get_object().value_unsafe();  // checked by the caller
        std::string_view type;
        if (!textOf(item, member::itemType, type)) continue;
        if (type == "tool_use"sv) {
            if (!firstItem) out.push_back(',');
            firstItem = false;
            toolUse = true;
            out.append(R"({"type":"tool_use")");
            std::string_view name;
            if (textOf(item, member::name, name)) {
                out.append(",\"name\":");
                appendString(out, name);
            }
            simdjson::dom::object input;
            if (item[member::input].get_object().get(input) == simdjson::SUCCESS) {
                out.append(",\"input\":");
                appendInput(out, input);
            }
            out.push_back('}');
        } else if (prompt && type == "tool_result"sv) {
            if (!firstItem) out.push_back(',');
            firstItem = false;
            out.append(R"({"type":"tool_result"})");
        } else if (prompt && type == "text"sv) {
            std::string_view text;
            if (!textOf(item, member::text, text)) continue;
            if (!firstItem) out.push_back(',');
            firstItem = false;
            out.append(R"({"type":"text","text":)");
            appendPromptText(out, text, rawTexts);
            out.push_back('}');
        }
    }
    out.push_back(']');
    return toolUse;
}

void noteInstant(ReducedCopy& copy, int64_t t) {
    copy.firstInstant = std::min(copy.firstInstant, t);
    copy.lastInstant = std::max(copy.lastInstant, t);
}

}  // namespace

void reduceTitles(simdjson::dom::object record, ReducedCopy& copy) {
    std::string_view ai, custom;
    const bool haveAi = textOf(record, member::aiTitle, ai) && !ai.empty();
    const bool haveCustom = textOf(record, member::customTitle, custom) && !custom.empty();
    if (!haveAi && !haveCustom) return;
    std::string& out = copy.lines;
    out.push_back('{');
    bool first = true;
    if (haveAi) {
        appendKey(out, first, member::aiTitle.key);
        appendString(out, ai);
    }
    if (haveCustom) {
        appendKey(out, first, member::customTitle.key);
        appendString(out, custom);
    }
    out.append("}\n");
}

void reduceRecord(simdjson::dom::object record, int64_t t, std::string_view stamp, bool userPattern, bool usageOnly,
                  const std::vector<std::string_view>* rawTexts, ReducedCopy& copy) {
    std::string_view type;
    // Only a record whose type is "user" and whose bytes hold the user
    // pattern can be a prompt: the copy holds the pattern exactly then.
    const bool prompt = !usageOnly && userPattern && textOf(record, member::type, type) && type == "user"sv;

    simdjson::dom::object message;
    const bool hasMessage = record[member::message].get_object().get(message) == simdjson::SUCCESS;
    simdjson::dom::object usage;
    const bool hasUsage = hasMessage && message[member::usage].get_object().get(usage) == simdjson::SUCCESS;
    // A subagent's line adds only the usage of a reply.
    if (usageOnly && !hasUsage) return;

    std::string& out = copy.lines;
    // Only the digits of the instant are read; the separators are written
    // plainly, and "Z" makes the 20 characters the reader asks for.
    out.append(R"({"timestamp":")");
    for (size_t i = 0; i < 19; ++i) {
        const char c = stamp[i];
        out.push_back(i == 7 ? '-' : (i == 13 || i == 16) ? ':' : c);
    }
    out.append("Z\"");
    bool patterned = false;  // the copy holds one of the reader's kind patterns
    if (prompt) {
        out.append(R"(,"type":"user")");
        patterned = true;
    }
    std::string_view requestId;
    if (hasUsage && textOf(record, member::requestId, requestId)) {
        out.append(",\"requestId\":");
        appendString(out, requestId);
    }
    if (hasMessage) {
        const size_t messageStart = out.size();
        out.append(",\"message\":{");
        bool first = true;
        if (hasUsage) {
            appendKey(out, first, member::usage.key);
            out.push_back('{');
            bool firstCount = true;
            for (const auto key : {member::inputTokens.key, member::outputTokens.key}) {
                int64_t value = 0;
                if (usage[key].get_int64().get(value) != simdjson::SUCCESS) continue;
                appendKey(out, firstCount, key);
                out.append(std::to_string(value));
            }
            out.push_back('}');
            patterned = true;
            std::string_view text;
            if (textOf(message, member::model, text)) {
                appendKey(out, first, member::model.key);
                appendString(out, text);
            }
            if (textOf(message, member::id, text)) {
                appendKey(out, first, member::id.key);
                appendString(out, text);
            }
        }
        simdjson::dom::element content;
        if (!usageOnly && message[member::content].get(content) == simdjson::SUCCESS) {
            std::string_view single;
            simdjson::dom::array items;
            if (content.get_string().get(single) == simdjson::SUCCESS) {
                if (prompt) {
                    appendKey(out, first, member::content.key);
                    appendPromptText(out, single, rawTexts);
                }
            } else if (isListOfObjects(content, items)) {
                const size_t contentStart = out.size();
                appendKey(out, first, member::content.key);
                const size_t itemsStart = out.size();
                if (appendItems(out, items, prompt, rawTexts)) patterned = true;
                if (out.size() == itemsStart + 2) {
                    // No item is read: the list is as good as none.
                    out.resize(contentStart);
                    first = contentStart == messageStart + std::string_view(",\"message\":{").size();
                }
            }
        }
        if (first) {
            out.resize(messageStart);  // nothing of the message is read
        } else {
            out.push_back('}');
        }
    }
    // The line is counted in its hour: the copy must pass the reader's
    // first look as the line did.
    if (!patterned) out.append(R"(,"usage":null)");
    out.append("}\n");
    noteInstant(copy, t);
}

}  // namespace tovik::extract
