#pragma once

#include <string_view>

// The members of a transcript record that the reader looks up, in one table:
// the reader and the prompt rules name them from here, and the line
// compactor keeps exactly these (and what lies inside them) when it leaves
// unread strings out of a parse.
namespace tovik::scan {

// The object a member is looked up in, or that its value is looked into as.
enum class Holder : unsigned char {
    none,     // a value that is read as it is
    record,   // the line's top-level object
    message,  // record.message
    content,  // message.content: a list of items (or, for a prompt, a text)
    item,     // an object in message.content
    input,    // item.input
    usage,    // message.usage
};

struct Member {
    Holder holder;
    std::string_view key;
    Holder inside = Holder::none;  // what the value is looked into as
    bool promptOnly = false;       // read only where the record may be a prompt

    constexpr operator std::string_view() const { return key; }
};

namespace member {
inline constexpr Member type{Holder::record, "type"};
inline constexpr Member requestId{Holder::record, "requestId"};
inline constexpr Member aiTitle{Holder::record, "aiTitle"};
inline constexpr Member customTitle{Holder::record, "customTitle"};
inline constexpr Member message{Holder::record, "message", Holder::message};
inline constexpr Member content{Holder::message, "content", Holder::content};
inline constexpr Member usage{Holder::message, "usage", Holder::usage};
inline constexpr Member model{Holder::message, "model"};
inline constexpr Member id{Holder::message, "id"};
inline constexpr Member inputTokens{Holder::usage, "input_tokens"};
inline constexpr Member outputTokens{Holder::usage, "output_tokens"};
inline constexpr Member itemType{Holder::item, "type"};
inline constexpr Member name{Holder::item, "name"};
inline constexpr Member text{Holder::item, "text", Holder::none, true};
inline constexpr Member input{Holder::item, "input", Holder::input};
inline constexpr Member filePath{Holder::input, "file_path"};
inline constexpr Member notebookPath{Holder::input, "notebook_path"};
inline constexpr Member command{Holder::input, "command"};
inline constexpr Member description{Holder::input, "description"};
}  // namespace member

// Every member above.
inline constexpr Member kReadMembers[] = {
    member::type,         member::requestId,    member::aiTitle,  member::customTitle, member::message,
    member::content,      member::usage,        member::model,    member::id,          member::inputTokens,
    member::outputTokens, member::itemType,     member::name,     member::text,        member::input,
    member::filePath,     member::notebookPath, member::command,  member::description,
};

// The member of `holder` named `key`, if the reader reads one.
constexpr const Member* findMember(Holder holder, std::string_view key) {
    for (const Member& m : kReadMembers)
        if (m.holder == holder && m.key == key) return &m;
    return nullptr;
}

}  // namespace tovik::scan
