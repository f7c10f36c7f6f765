#include "agent/journal/journal_line.h"

#include "agent/journal/line_steps.h"
#include "agent/journal/records/state_value_check.h"
#include "agent/journal/signature_check.h"
#include "text/hex.h"
#include "text/packed_texts.h"
#include "text/utf8.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <type_traits>

namespace quarnel::agent {

namespace {

using json::JsonReader;
using line::Fail;
using line::lossy;
using line::parse_fail;

JournalLineResult<void> read_record_number(JsonReader& reader, std::optional<uint32_t>& out)
{
    int64_t value = 0;
    if (auto read = line::i64_into(reader, value); !read) [[unlikely]]
        return read;
    if (value < 0 || value > int64_t{UINT32_MAX}) [[unlikely]]
        return Fail("record number out of range: " + std::to_string(value));
    out = static_cast<uint32_t>(value);
    return {};
}

// Passes over an object of counts written compactly (`{"in":12,"out":5}`: short plain keys, short
// non-negative integers), as the skipper passes over it; false, nothing consumed, for any other
// value.
bool skip_written_counts(JsonReader& reader)
{
    JsonReader at = reader;
    if (!json::json_take_literal(at, "{"))
        return false;
    if (!json::json_take_literal(at, "}")) {
        do {
            if (!json::json_take_short_string(at) || !json::json_take_literal(at, ":") ||
                !json::json_skip_integer_inline(at))
                return false;
        } while (json::json_take_literal(at, ","));
        if (!json::json_take_literal(at, "}"))
            return false;
    }
    reader = at;
    return true;
}

// Four to seven bytes the writer puts, right at the cursor: as `json_take_literal`, in two
// overlapping loads of four bytes.
template <size_t N>
[[gnu::always_inline]] inline bool take_short_literal(JsonReader& reader, const char (&literal)[N])
{
    constexpr size_t LENGTH = N - 1;
    static_assert(LENGTH >= 4 && LENGTH < 8);
    const std::string_view text = reader.text();
    const size_t at = reader.position();
    if (text.size() - at < LENGTH)
        return false;
    uint32_t head, tail, want_head, want_tail;
    __builtin_memcpy(&head, text.data() + at, 4);
    __builtin_memcpy(&tail, text.data() + at + LENGTH - 4, 4);
    __builtin_memcpy(&want_head, literal, 4);
    __builtin_memcpy(&want_tail, literal + LENGTH - 4, 4);
    if (((head ^ want_head) | (tail ^ want_tail)) != 0)
        return false;
    json::json_advance(reader, LENGTH);
    return true;
}

// The rest of the usage counts of an answer as the writer puts them when it counted no cache,
// `{"in":N,"out":N}`, after its `{"in":`: true, the cursor past them, or false for any other value
// (which the counts' own step then reads from the brace).
bool skip_plain_usage_rest(JsonReader& reader)
{
    return line::take_count(reader) && take_short_literal(reader, R"(,"out":)") && line::take_count(reader) &&
           json::json_take_literal(reader, "}");
}

// Skips the next value; an integer a record keeps beside what is read (a time stamp), and the usage
// counts of an answer, are passed in one look.
JournalLineResult<void> skip_integer_or_value(JsonReader& reader)
{
    if (json::json_skip_integer_inline(reader) || skip_written_counts(reader))
        return {};
    return line::skip_value(reader);
}

// ---- the line's accumulator ----

struct RecordAccumulator {
    std::optional<uint32_t> id;
    std::optional<uint32_t> parent;
    uint64_t time = 0;
    std::optional<std::string_view> kind; // decoded: in the line, or in `kind_storage`
    std::optional<SessionRecordKind> known_kind; // the kind `kind` names, when already told
    // What the kinds a session holds few of read, and a kind word with an escape, made when one
    // is read: a turn's records set up and take down none of it.
    struct Texts {
        std::string cwd, model, effort, composite, env, task, args, why;
        std::string kind_storage;
        std::optional<std::string> text;
        std::optional<CompactSnapshot> compact;
        std::optional<std::vector<std::string>> tools;
    };
    std::optional<Texts> texts;
    Texts& kept_texts() { return texts ? *texts : texts.emplace(); }
    bool has_compact() const { return texts && texts->compact; }
    bool index_tools = false;
    bool continues = false;
    std::optional<uint64_t> bytes;
    ai::Role role = ai::Role::User;
    std::vector<ai::ContentBlock> blocks;
    // Whole-state values by their place in STATE_KEYS, as written in the line (the last wins). A
    // place holds one when its bit in `state_seen` is set, and is left unset otherwise: a line
    // holds one at most, and clearing all fifteen for every line cost more than reading its value.
    struct StateSpan {
        const char* data;
        size_t size;
    };
    StateSpan state[15];
    uint16_t state_seen = 0;
    void state_keep(size_t place, std::string_view value)
    {
        state[place] = {value.data(), value.size()};
        state_seen = static_cast<uint16_t>(state_seen | 1u << place);
    }
    std::string_view state_value(size_t place) const
    {
        return (state_seen >> place & 1u) != 0 ? std::string_view(state[place].data, state[place].size) : std::string_view();
    }
    // The keys a compact entry must show, noted as they appear.
    bool seen_text = false, seen_items = false, seen_goal = false, seen_schedules = false;
    bool seen_model = false, seen_effort = false, seen_role = false, seen_blocks = false;
};

constexpr auto STATE_KEYS = text::pack_texts([] {
    return std::to_array<std::string_view>({"items", "goal", "schedules", "commit", "signed", "ultra", "rules", "would",
                                            "stash", "offer", "pick", "lean", "edges", "pair", "agy_cli"});
});
static_assert(std::size(STATE_KEYS) == std::extent_v<decltype(RecordAccumulator::state)>);
static_assert(STATE_KEYS[0] == "items" && STATE_KEYS[1] == "goal" && STATE_KEYS[2] == "schedules" &&
              STATE_KEYS[3] == "commit" && STATE_KEYS[4] == "signed" && STATE_KEYS[5] == "ultra" &&
              STATE_KEYS[6] == "rules" && STATE_KEYS[7] == "would" && STATE_KEYS[8] == "stash" &&
              STATE_KEYS[9] == "offer" && STATE_KEYS[10] == "pick" && STATE_KEYS[11] == "lean" &&
              STATE_KEYS[12] == "edges" && STATE_KEYS[13] == "pair" && STATE_KEYS[14] == "agy_cli");
constexpr size_t SIGNED_PLACE = 4;

JournalLineResult<CompactSnapshot> read_compact_snapshot(JsonReader& reader);

// A record's keys, told apart once by length and first byte (a key with an escape is none); a
// whole-state key gives its place in STATE_KEYS.
enum class RecordKey : uint8_t { Other, State, Id, Parent, Time, Bytes, Kind, Cwd, Model, Effort, Composite, Text, Env, Task, Args, Why, Continues, IndexTools, Tools, Compact, Role, Blocks };

RecordKey record_key_of(const json::JsonRawStr& raw, size_t& state_index)
{
    if (raw.has_backslash)
        return RecordKey::Other;
    const std::string_view k = raw.bytes;
    auto is = [&]<size_t N>(const char(&name)[N], RecordKey key) { return json::json_key_is(raw, name) ? key : RecordKey::Other; };
    auto state = [&](size_t index) {
        if (k != STATE_KEYS[index])
            return RecordKey::Other;
        state_index = index;
        return RecordKey::State;
    };
    switch (k.size()) {
    case 2:
        return is("id", RecordKey::Id);
    case 3:
        switch (k[0]) {
        case 'c': return is("cwd", RecordKey::Cwd);
        case 'e': return is("env", RecordKey::Env);
        case 'w': return is("why", RecordKey::Why);
        default: return RecordKey::Other;
        }
    case 4:
        switch (k[0]) {
        case 't': return k[1] == 'i' ? is("time", RecordKey::Time) : k[1] == 'e' ? is("text", RecordKey::Text)
                                                                                   : is("task", RecordKey::Task);
        case 'k': return is("kind", RecordKey::Kind);
        case 'a': return is("args", RecordKey::Args);
        case 'r': return is("role", RecordKey::Role);
        case 'g': return state(1);  // goal
        case 'p': return state(k[1] == 'i' ? 10 : 13); // pick, pair
        case 'l': return state(11); // lean
        default: return RecordKey::Other;
        }
    case 5:
        switch (k[0]) {
        case 'm': return is("model", RecordKey::Model);
        case 'b': return is("bytes", RecordKey::Bytes);
        case 't': return is("tools", RecordKey::Tools);
        case 'i': return state(0);  // items
        case 'u': return state(5);  // ultra
        case 'r': return state(6);  // rules
        case 'w': return state(7);  // would
        case 's': return state(8);  // stash
        case 'o': return state(9);  // offer
        case 'e': return state(12); // edges
        default: return RecordKey::Other;
        }
    case 6:
        switch (k[0]) {
        case 'p': return is("parent", RecordKey::Parent);
        case 'e': return is("effort", RecordKey::Effort);
        case 'b': return is("blocks", RecordKey::Blocks);
        case 'c': return state(3); // commit
        case 's': return state(4); // signed
        default: return RecordKey::Other;
        }
    case 7:
        return k[0] == 'c' ? is("compact", RecordKey::Compact) : state(14); // agy_cli
    case 9:
        if (k[0] == 's')
            return state(2); // schedules
        return k[2] == 'm' ? is("composite", RecordKey::Composite) : is("continues", RecordKey::Continues);
    case 11:
        return is("index_tools", RecordKey::IndexTools);
    default:
        return RecordKey::Other;
    }
}

// The value of a member whose key is `k` (`state_index` its place for a whole-state key).
JournalLineResult<void> read_value(RecordAccumulator& a, RecordKey k, size_t state_index, JsonReader& reader, bool nested)
{
    switch (k) {
    case RecordKey::Id:
        return read_record_number(reader, a.id);
    case RecordKey::Parent:
        return read_record_number(reader, a.parent);
    case RecordKey::Time:
    case RecordKey::Bytes: {
        int64_t value = 0;
        if (auto read = line::i64_into(reader, value); !read) [[unlikely]]
            return read;
        const uint64_t clamped = value < 1 ? 0 : static_cast<uint64_t>(value);
        if (k == RecordKey::Time)
            a.time = clamped;
        else
            a.bytes = clamped;
        return {};
    }
    case RecordKey::Kind: {
        a.known_kind.reset();
        auto raw = json::json_read_string_inline(reader);
        if (!raw) [[unlikely]]
            return parse_fail(raw.error());
        if (!raw->has_backslash) [[likely]] {
            a.kind = raw->bytes;
            return {};
        }
        std::string decoded;
        if (auto ok = json::json_unescape_into(raw->bytes, decoded); !ok)
            return parse_fail(reader, json::JsonErrorKind::InvalidEscape);
        a.kept_texts().kind_storage = std::move(decoded);
        a.kind = a.texts->kind_storage;
        return {};
    }
    case RecordKey::Cwd:
        return line::text_into(reader, a.kept_texts().cwd);
    case RecordKey::Model:
        a.seen_model = true;
        return line::text_into(reader, a.kept_texts().model);
    case RecordKey::Effort:
        a.seen_effort = true;
        return line::text_into(reader, a.kept_texts().effort);
    case RecordKey::Composite:
        return line::text_into(reader, a.kept_texts().composite);
    case RecordKey::Text:
        a.seen_text = true;
        return line::text_into(reader, a.kept_texts().text.emplace());
    case RecordKey::Env:
        return line::text_into(reader, a.kept_texts().env);
    case RecordKey::Task:
        return line::text_into(reader, a.kept_texts().task);
    case RecordKey::Args:
        return line::text_into(reader, a.kept_texts().args);
    case RecordKey::Why:
        return line::text_into(reader, a.kept_texts().why);
    case RecordKey::Continues:
        return line::bool_into(reader, a.continues);
    case RecordKey::IndexTools:
        return line::bool_into(reader, a.index_tools);
    case RecordKey::Tools: {
        std::vector<std::string> tools;
        auto walked = line::each_element(reader, [&]() { return line::text_into(reader, tools.emplace_back()); });
        if (!walked)
            return walked;
        a.kept_texts().tools = std::move(tools);
        return {};
    }
    case RecordKey::Compact: {
        if (nested)
            return Fail("nested compact snapshot");
        auto snapshot = read_compact_snapshot(reader);
        if (!snapshot)
            return Fail(std::move(snapshot.error()));
        a.kept_texts().compact = std::move(*snapshot);
        return {};
    }
    case RecordKey::Role: {
        a.seen_role = true;
        // The two roles a program writes are told where they stand in the line.
        JsonReader at = reader;
        if (auto raw = json::json_read_string_inline(at); raw && !raw->has_backslash) [[likely]] {
            if (raw->bytes == "user" || raw->bytes == "assistant") {
                a.role = raw->bytes.size() == 4 ? ai::Role::User : ai::Role::Assistant;
                reader = at;
                return {};
            }
        }
        std::string value;
        if (auto read = line::text_into(reader, value); !read)
            return read;
        auto role = message_role_parse(value);
        if (!role)
            return Fail(std::move(role.error()));
        a.role = *role;
        return {};
    }
    case RecordKey::Blocks:
        a.seen_blocks = true;
        a.blocks.clear();
        return line::message_blocks_into(reader, a.blocks);
    case RecordKey::State: {
        a.seen_items = a.seen_items || state_index == 0;
        a.seen_goal = a.seen_goal || state_index == 1;
        a.seen_schedules = a.seen_schedules || state_index == 2;
        // The value is read by its state's own reader, so a value it refuses fails the line, and
        // kept as written for the state's owner.
        reader.skip_whitespace();
        const size_t start = reader.position();
        if (state_index == SIGNED_PLACE) { // one of every turn's three records
            if (auto checked = turn_signature_check_json(reader); !checked)
                return checked;
            a.state_keep(state_index, reader.text().substr(start, reader.position() - start));
            return {};
        }
        if (auto value = state_value_check(STATE_KEYS[state_index], reader)) {
            if (!*value)
                return Fail(std::move(value->error()));
            a.state_keep(state_index, reader.text().substr(start, reader.position() - start));
            return {};
        }
        auto raw = json::json_read_raw_value(reader);
        if (!raw)
            return parse_fail(raw.error());
        a.state_keep(state_index, *raw);
        return {};
    }
    case RecordKey::Other:
        break;
    }
    return skip_integer_or_value(reader);
}

JournalLineResult<void> read_member(RecordAccumulator& a, const json::JsonRawStr& key, JsonReader& reader, bool nested)
{
    size_t state_index = 0;
    const RecordKey k = record_key_of(key, state_index);
    return read_value(a, k, state_index, reader, nested);
}

// A record number right at the cursor as the integer step reads it, when it is at most `max`:
// the cursor past it; none, nothing consumed, for any other (the member's own step then answers).
// Inlined where it is read: called, its optional answer went out through the stack.
[[gnu::always_inline]] inline std::optional<uint64_t> take_record_number(JsonReader& reader, uint64_t max)
{
    if (JsonReader at = reader; const std::optional<uint64_t> value = line::take_count(at)) {
        if (*value > max)
            return std::nullopt;
        reader = at;
        return value;
    }
    JsonReader at = reader;
    const json::JsonResult<int64_t> value = json::json_read_i64_inline(at);
    if (!value || *value < 0 || static_cast<uint64_t>(*value) > max)
        return std::nullopt;
    reader = at;
    return static_cast<uint64_t>(*value);
}

JournalLineResult<bool> read_written_members(RecordAccumulator& a, JsonReader& reader)
{
    auto failed = [](JournalLineResult<void>& read) { return std::unexpected(std::move(read.error())); };
    const std::string_view line = reader.text();
    if (line.empty() || line[0] != '{')
        return false;
    json::json_advance(reader, 1);
    if (!json::json_take_literal(reader, R"("id":)"))
        return true;
    if (const std::optional<uint64_t> id = take_record_number(reader, UINT32_MAX))
        a.id = static_cast<uint32_t>(*id);
    else if (auto read = read_value(a, RecordKey::Id, 0, reader, false); !read)
        return failed(read);
    if (json::json_take_literal(reader, R"(,"parent":)")) {
        if (const std::optional<uint64_t> parent = take_record_number(reader, UINT32_MAX))
            a.parent = static_cast<uint32_t>(*parent);
        else if (auto read = read_value(a, RecordKey::Parent, 0, reader, false); !read)
            return failed(read);
    }
    if (!json::json_take_literal(reader, R"(,"time":)"))
        return true;
    // Read here as the time member's own step reads it.
    if (const auto time = json::json_read_i64_inline(reader)) [[likely]]
        a.time = *time < 1 ? 0 : static_cast<uint64_t>(*time);
    else
        return std::unexpected(journal_parse_error_text(time.error()));
    // The kinds of a turn's records, and their members.
    if (json::json_take_literal(reader, R"(,"kind":"message")")) {
        a.kind = line.substr(reader.position() - 8, 7);
        a.known_kind = SessionRecordKind::Message;
        if (json::json_take_literal(reader, R"(,"role":"user")") || json::json_take_literal(reader, R"(,"role":"assistant")")) {
            a.seen_role = true;
            a.role = line[reader.position() - 2] == 'r' ? ai::Role::User : ai::Role::Assistant;
        } else {
            return true;
        }
        if (!json::json_take_literal(reader, R"(,"blocks":)"))
            return true;
        // The steps of the blocks member, of a skipped member and of the usage counts, taken here.
        a.seen_blocks = true;
        if (auto read = line::message_blocks_into(reader, a.blocks); !read)
            return failed(read);
        // What the writer puts after them: when the message was asked or answered, and its usage
        // (none of it kept here).
        if (json::json_take_literal(reader, R"(,"asked":)") || json::json_take_literal(reader, R"(,"answered":)"))
            if (!json::json_skip_integer_inline(reader))
                if (auto read = skip_integer_or_value(reader); !read)
                    return failed(read);
        if (JsonReader usage = reader; json::json_take_literal(usage, R"(,"usage":{"in":)") && skip_plain_usage_rest(usage))
            reader = usage;
        else if (json::json_take_literal(reader, R"(,"usage":)"))
            if (auto read = skip_integer_or_value(reader); !read)
                return failed(read);
        return true;
    }
    if (json::json_take_literal(reader, R"(,"kind":"signed")")) {
        a.kind = line.substr(reader.position() - 7, 6);
        a.known_kind = SessionRecordKind::Signed;
        if (!json::json_take_literal(reader, R"(,"signed":)"))
            return true;
        // The whole-state step of the signed member, taken here.
        reader.skip_whitespace();
        const size_t start = reader.position();
        if (auto checked = turn_signature_check_json(reader); !checked)
            return failed(checked);
        a.state_keep(SIGNED_PLACE, line.substr(start, reader.position() - start));
        return true;
    }
    return true;
}

// The place in STATE_KEYS of the key a whole-state kind keeps its value under
// (`session_state_record_key`), or none.
std::optional<size_t> state_place(SessionRecordKind kind)
{
    switch (kind) {
    case SessionRecordKind::Todo: return 0;
    case SessionRecordKind::Goal: return 1;
    case SessionRecordKind::Schedule: return 2;
    case SessionRecordKind::Commit: return 3;
    case SessionRecordKind::Signed: return SIGNED_PLACE;
    case SessionRecordKind::Ultra: return 5;
    case SessionRecordKind::Rules: return 6;
    case SessionRecordKind::Would: return 7;
    case SessionRecordKind::Stash: return 8;
    case SessionRecordKind::Offer: return 9;
    case SessionRecordKind::Pick: return 10;
    case SessionRecordKind::Lean: return 11;
    case SessionRecordKind::Sealed: return 12;
    case SessionRecordKind::Pair: return 13;
    case SessionRecordKind::AgyCli: return 14;
    default: return std::nullopt;
    }
}

// The record, made in `record` (a default one: its body too); `nested` for an entry of a snapshot.
JournalLineResult<void> build_record_into(RecordAccumulator& a, SessionRecord& record, bool nested)
{
    if (!a.id)
        return Fail("the session record has no id field");
    if (!a.kind)
        return Fail("the session record has no kind field");
    const std::optional<SessionRecordKind> kind = a.known_kind ? a.known_kind : session_record_kind_from_word(*a.kind);
    if (!kind)
        return Fail("unknown kind of record `" + lossy(*a.kind) + "`");
    // A snapshot holds no snapshot: a compact entry is refused as any other kind it does not hold.
    if (*kind == SessionRecordKind::Compact && !a.has_compact())
        return Fail(nested ? "invalid compact entry" : "missing compact payload");
    record.id = *a.id;
    record.parent = a.parent;
    record.time = a.time;
    record.kind = *kind;
    switch (*kind) {
    case SessionRecordKind::Meta:
        record.body.emplace<MetaRecord>(std::move(a.kept_texts().cwd), std::move(a.kept_texts().model));
        break;
    case SessionRecordKind::Message:
        record.body.emplace<ai::ChatMessage>(a.role, std::move(a.blocks));
        record.continues = a.continues && a.role == ai::Role::Assistant;
        break;
    case SessionRecordKind::Summary:
        record.body.emplace<SummaryRecord>(a.kept_texts().text.value_or(""));
        break;
    case SessionRecordKind::Compact:
        record.body.emplace<CompactSnapshot>(std::move(*a.texts->compact));
        break;
    case SessionRecordKind::Model:
        record.body.emplace<ModelRecord>(std::move(a.kept_texts().model), ai::effort_parse_word(a.kept_texts().effort).value_or(ai::EffortLevel::Off),
                                         std::move(a.kept_texts().composite));
        break;
    case SessionRecordKind::Head:
        break;
    case SessionRecordKind::Tail:
        record.body.emplace<TailRecord>(std::move(a.kept_texts().env));
        break;
    case SessionRecordKind::Outline:
        record.body.emplace<OutlineRecord>(a.index_tools, std::move(a.kept_texts().tools));
        break;
    case SessionRecordKind::ChildRead:
        record.body.emplace<ChildReadRecord>(std::move(a.kept_texts().task), std::move(a.kept_texts().args), a.bytes);
        break;
    case SessionRecordKind::Failed:
        record.body.emplace<FailedRecord>(std::move(a.kept_texts().why));
        break;
    case SessionRecordKind::Persona:
        record.body.emplace<PersonaRecord>(std::move(a.kept_texts().text));
        break;
    case SessionRecordKind::PersonaCarry:
        record.body.emplace<PersonaCarryRecord>(a.kept_texts().text.value_or(""));
        break;
    case SessionRecordKind::Todo:
    case SessionRecordKind::Goal:
    case SessionRecordKind::Schedule:
    case SessionRecordKind::Commit:
    case SessionRecordKind::Signed:
    case SessionRecordKind::Ultra:
    case SessionRecordKind::Rules:
    case SessionRecordKind::Would:
    case SessionRecordKind::Stash:
    case SessionRecordKind::Offer:
    case SessionRecordKind::Pick:
    case SessionRecordKind::Lean:
    case SessionRecordKind::Sealed:
    case SessionRecordKind::Pair:
    case SessionRecordKind::AgyCli: {
        const std::optional<size_t> place = state_place(*kind);
        record.body.emplace<StateRecord>(std::string(place ? a.state_value(*place) : std::string_view()));
        break;
    }
    }
    return {};
}

JournalLineResult<SessionRecord> build_record(RecordAccumulator& a, bool nested)
{
    JournalLineResult<SessionRecord> out(std::in_place);
    if (auto built = build_record_into(a, *out, nested); !built)
        out = Fail(std::move(built.error()));
    return out; // one object returned: made in the caller's place
}

// Where each kind may stand in a snapshot, and whether its required keys appeared.
JournalLineResult<void> check_compact_entry(const SessionRecord& entry, const RecordAccumulator& a,
                                            const std::vector<SessionRecord>& accepted)
{
    const size_t n = accepted.size();
    bool complete = false;
    bool placed = false;
    switch (entry.kind) {
    case SessionRecordKind::Summary:
        complete = a.seen_text;
        placed = n == 0;
        break;
    case SessionRecordKind::Todo:
        complete = a.seen_items;
        placed = n == 1;
        break;
    case SessionRecordKind::Goal:
        complete = a.seen_goal;
        placed = n == 2;
        break;
    case SessionRecordKind::Schedule:
        complete = a.seen_schedules;
        placed = n == 3;
        break;
    case SessionRecordKind::Model:
        complete = a.seen_model && a.seen_effort;
        placed = n == 4;
        break;
    case SessionRecordKind::Stash:
        complete = true;
        placed = n == 4 || (n == 5 && accepted[4].kind == SessionRecordKind::Model);
        break;
    case SessionRecordKind::Message:
        complete = a.seen_role && a.seen_blocks;
        placed = n >= 4;
        break;
    default:
        return Fail("invalid compact entry");
    }
    if (!complete)
        return Fail("incomplete compact entry");
    if (!placed)
        return Fail("invalid compact snapshot");
    return {};
}

JournalLineResult<CompactSnapshot> read_compact_snapshot(JsonReader& reader)
{
    CompactSnapshot snapshot;
    auto walked = line::each_element(reader, [&]() -> JournalLineResult<void> {
        RecordAccumulator a;
        auto members = line::each_member(reader, [&](const json::JsonRawStr& key) { return read_member(a, key, reader, true); });
        if (!members)
            return members;
        auto entry = build_record(a, true);
        if (!entry)
            return Fail(entry.error());
        if (auto checked = check_compact_entry(*entry, a, snapshot.entries); !checked)
            return checked;
        snapshot.entries.push_back(std::move(*entry));
        return {};
    });
    if (!walked)
        return Fail(walked.error());
    if (snapshot.entries.size() < 4)
        return Fail("incomplete compact snapshot");
    return snapshot;
}

} // namespace

std::string journal_parse_error_text(json::JsonError error)
{
    return "the session line does not parse: " + std::string(json::json_error_kind_name(error.kind)) + " at offset " +
           std::to_string(error.offset);
}

JournalLineResult<ai::Role> message_role_parse(std::string_view decoded)
{
    if (decoded == "user")
        return ai::Role::User;
    if (decoded == "assistant")
        return ai::Role::Assistant;
    return Fail("unknown role `" + lossy(decoded) + "`");
}

uint64_t hex_u64_parse(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return 0;
    uint64_t value = 0;
    for (const char c : text) {
        const int digit = text::hex_digit_value(c);
        if (digit < 0 || value >> 60 != 0)
            return 0;
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    return value;
}

JournalLineResult<SessionRecord> session_parse_journal_line(std::string_view line)
{
    JournalLineResult<SessionRecord> out(std::in_place);
    if (auto read = session_parse_journal_line_into(line, *out); !read)
        out = Fail(std::move(read.error()));
    return out; // one object returned: made in the caller's place
}

JournalLineResult<void> session_parse_journal_line_into(std::string_view line, SessionRecord& record)
{
    JsonReader reader(line);
    RecordAccumulator a;
    const JournalLineResult<bool> opened = read_written_members(a, reader);
    if (!opened)
        return Fail(opened.error());
    if (!*opened) {
        if (auto begun = json::json_begin_inline(reader, '{'); !begun)
            return parse_fail(begun.error());
    }
    for (;;) {
        auto key = json::json_next_key_inline(reader);
        if (!key)
            return parse_fail(key.error());
        if (!*key)
            break;
        if (auto step = read_member(a, **key, reader, false); !step)
            return Fail(std::move(step.error()));
    }
    return build_record_into(a, record, false);
}

} // namespace quarnel::agent
