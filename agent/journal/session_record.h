// agent/journal/session_record.h: one journal line as a value: its envelope, its kind and the
// kind's fields, with the kind words, the index codes and the writer of a record's own keys;
// plain values and pure functions, any thread.
#pragma once

#include "agent/journal/tree_kind.h"
#include "ai/content_block.h"
#include "ai/effort.h"
#include "json/writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnel::agent {

// The record kinds, numbered in the order of the kind table.
enum class SessionRecordKind : uint8_t {
    Meta = 0,
    Message = 1,
    Summary = 2,
    Compact = 3,
    Model = 4,
    Todo = 5,
    Goal = 6,
    Schedule = 7,
    Commit = 8,
    Head = 9,
    Signed = 10,
    Ultra = 11,
    Rules = 12,
    Would = 13,
    Stash = 14,
    Offer = 15,
    Pick = 16,
    Tail = 17,
    Outline = 18,
    ChildRead = 19,
    Failed = 20,
    Lean = 21,
    Sealed = 22,
    Pair = 23,
    Persona = 24,
    PersonaCarry = 25,
    AgyCli = 26,
};
inline constexpr size_t SESSION_RECORD_KIND_COUNT = 27;

// "meta", "message", ..., "agy_cli".
std::string_view session_record_kind_word(SessionRecordKind kind);
// The kind a word names, compared exactly; none for any other word.
std::optional<SessionRecordKind> session_record_kind_from_word(std::string_view word);

struct MetaRecord {
    std::string cwd;
    std::string model;
    bool operator==(const MetaRecord&) const = default;
};
struct SummaryRecord {
    std::string text;
    bool operator==(const SummaryRecord&) const = default;
};
struct ModelRecord {
    std::string model;
    ai::EffortLevel effort = ai::EffortLevel::Off;
    std::string composite;
    bool operator==(const ModelRecord&) const = default;
};
struct HeadRecord {
    bool operator==(const HeadRecord&) const = default;
};
struct TailRecord {
    std::string env;
    bool operator==(const TailRecord&) const = default;
};
struct OutlineRecord {
    bool index_tools = false;
    std::optional<std::vector<std::string>> tools;
    bool operator==(const OutlineRecord&) const = default;
};
struct ChildReadRecord {
    std::string task;
    std::string args;
    std::optional<uint64_t> bytes;
    bool operator==(const ChildReadRecord&) const = default;
};
struct FailedRecord {
    std::string why;
    bool operator==(const FailedRecord&) const = default;
};
struct PersonaRecord {
    std::optional<std::string> text; // none: the persona was cleared
    bool operator==(const PersonaRecord&) const = default;
};
struct PersonaCarryRecord {
    std::string text;
    bool operator==(const PersonaCarryRecord&) const = default;
};

// A whole-state record (todo, goal, schedule, commit, signed, ultra, rules, would, stash, offer,
// pick, lean, sealed, pair, agy_cli): the JSON value of the key it owns, kept as written so a
// journal of any of these kinds reads, replays its message branch and exports without loss; the
// state's own readers take the value from here. Empty when the key was absent.
struct StateRecord {
    std::string value;
    bool operator==(const StateRecord&) const = default;
};

struct SessionRecord;

// A compact record's snapshot: summary, todo, goal and schedule entries, then optionally a model
// and a stash entry, then messages.
struct CompactSnapshot {
    std::vector<SessionRecord> entries;
    bool operator==(const CompactSnapshot&) const;
};

using SessionRecordBodyVariant = std::variant<MetaRecord, ai::ChatMessage, SummaryRecord, CompactSnapshot, ModelRecord,
                                              HeadRecord, TailRecord, OutlineRecord, ChildReadRecord, FailedRecord,
                                              PersonaRecord, PersonaCarryRecord, StateRecord>;
// The variant under a name of its own, its copy, move and destruction defined in session_record.cpp:
// inline, every optimised object that copies a record compiled the 13 alternatives' operations
// again. std::visit, std::get, std::get_if and std::holds_alternative take it as the variant.
struct SessionRecordBody : SessionRecordBodyVariant {
    using SessionRecordBodyVariant::SessionRecordBodyVariant;
    using SessionRecordBodyVariant::operator=;
    SessionRecordBody() = default;
    SessionRecordBody(const SessionRecordBody& other);
    SessionRecordBody(SessionRecordBody&& other) noexcept;
    SessionRecordBody& operator=(const SessionRecordBody& other);
    SessionRecordBody& operator=(SessionRecordBody&& other) noexcept;
    ~SessionRecordBody();
    // A head record's body, the body of a record made without one. Out of line: as the record's
    // default member below, the variant's constructor cost every file that includes the record
    // 11 MB of instantiations.
    static SessionRecordBody head();
};

// One journal line: the usage object a line may carry is not part of it.
struct SessionRecord {
    uint32_t id = 0;
    std::optional<uint32_t> parent;
    uint64_t time = 0;
    SessionRecordKind kind = SessionRecordKind::Head;
    SessionRecordBody body = SessionRecordBody::head();
    // An assistant message whose text goes on from the message of its parent record: an answer
    // is journaled in pieces as it is shown, each piece once ("continues": true on the line).
    bool continues = false;
    bool operator==(const SessionRecord&) const = default;
};

// A record of a kind with its fields; the body must be the kind's (a StateRecord for the
// whole-state kinds).
SessionRecord session_record_make(SessionRecordKind kind, SessionRecordBody body);
SessionRecord session_record_message(ai::ChatMessage message);

// The JSON key a whole-state kind keeps its value under ("items" for todo, "edges" for sealed,
// the kind's word for the rest); empty for the other kinds.
std::string_view session_state_record_key(SessionRecordKind kind);

// The tree index's class of a kind; a message's own class depends on its role and blocks.
TreeKind session_record_kind_tree_kind(SessionRecordKind kind);
// The class of a record: for a message AssistantMessage from the assistant, else ToolResults
// when a block is a tool result, else UserMessage.
TreeKind session_record_tree_kind(const SessionRecord& record);

// Writes `kind` and the record's own keys into an object the caller has opened.
void session_record_write_body(const SessionRecord& record, json::JsonWriter& writer);

// A piece of an answer journaled as it was shown goes on from the message before it: its text
// joins that message's last text block.
void message_record_continue(ai::ChatMessage& message, const ai::ChatMessage& piece);

// `kind` "message", `role` and `blocks`, into an object the caller has opened.
void message_record_write(const ai::ChatMessage& message, json::JsonWriter& writer);

} // namespace quarnel::agent
