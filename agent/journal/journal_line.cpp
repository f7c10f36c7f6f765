#include "agent/journal/journal_line.h"

#include "agent/journal/records/state_value_check.h"
#include "ai/provider_items.h"
#include "json/record_steps.h"
#include "json/text.h"
#include "text/hex.h"
#include "text/utf8.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <tuple>

namespace quarnel::agent {

namespace {

using json::JsonReader;

// A value error: the line's parse text, or one of the record texts.
using Fail = std::unexpected<std::string>;

Fail parse_fail(json::JsonError error) { return Fail(journal_parse_error_text(error)); }
Fail parse_fail(JsonReader& reader, json::JsonErrorKind kind) { return parse_fail({kind, reader.position()}); }

std::string lossy(std::string_view bytes)
{
    std::string out;
    text::utf8_append_lossy(out, bytes);
    return out;
}

JournalLineResult<std::string> read_text(JsonReader& reader)
{
    auto raw = json::json_read_string_inline(reader);
    if (!raw)
        return parse_fail(raw.error());
    // Most texts hold no escape and are valid as they stand: one copy, no second pass.
    if (!raw->has_backslash && text::utf8_is_valid(raw->bytes))
        return std::string(raw->bytes);
    if (!raw->has_backslash)
        return lossy(raw->bytes);
    // Decoded straight into the text kept (as `json_string_to_owned` decodes), which is copied
    // again only when the decoded bytes are not valid UTF-8.
    std::string decoded;
    if (!json::json_unescape_into(raw->bytes, decoded))
        return parse_fail(reader, json::JsonErrorKind::InvalidEscape);
    if (text::utf8_is_valid(decoded))
        return decoded;
    return lossy(decoded);
}

// A word a record compares and does not keep, as `read_text` gives it: where it stands in the
// line when it holds no escape and is valid UTF-8 (no copy), else decoded into `storage`.
JournalLineResult<std::string_view> read_word(JsonReader& reader, std::string& storage)
{
    auto raw = json::json_read_string_inline(reader);
    if (!raw)
        return parse_fail(raw.error());
    if (!raw->has_backslash && text::utf8_is_valid(raw->bytes))
        return raw->bytes;
    std::optional<std::string> owned = json::json_string_to_owned(raw->bytes);
    if (!owned)
        return parse_fail(reader, json::JsonErrorKind::InvalidEscape);
    storage = std::move(*owned);
    return std::string_view(storage);
}

JournalLineResult<int64_t> read_i64(JsonReader& reader)
{
    auto value = json::json_read_i64_inline(reader);
    if (!value)
        return parse_fail(value.error());
    return *value;
}

JournalLineResult<uint32_t> read_record_number(JsonReader& reader)
{
    auto read = read_i64(reader);
    if (!read)
        return Fail(read.error());
    const int64_t value = *read;
    if (value < 0 || value > int64_t{UINT32_MAX})
        return Fail("record number out of range: " + std::to_string(value));
    return static_cast<uint32_t>(value);
}

JournalLineResult<bool> read_bool(JsonReader& reader)
{
    auto value = json::json_read_bool(reader);
    if (!value)
        return parse_fail(value.error());
    return *value;
}

JournalLineResult<void> skip_value(JsonReader& reader)
{
    if (auto skipped = json::json_skip_value(reader); !skipped)
        return parse_fail(skipped.error());
    return {};
}

// Skips the next value; an integer a record keeps beside what is read (a time stamp) is passed in
// one look.
JournalLineResult<void> skip_integer_or_value(JsonReader& reader)
{
    if (json::json_skip_integer_inline(reader))
        return {};
    return skip_value(reader);
}

// Walks an object, handing each key to `visit`, which must consume the value.
template <class Visit>
JournalLineResult<void> each_member(JsonReader& reader, Visit&& visit)
{
    if (auto begun = json::json_begin_inline(reader, '{'); !begun)
        return parse_fail(begun.error());
    for (;;) {
        auto key = json::json_next_key_inline(reader);
        if (!key)
            return parse_fail(key.error());
        if (!*key)
            return {};
        if (auto step = visit(**key); !step)
            return step;
    }
}

template <class Visit>
JournalLineResult<void> each_element(JsonReader& reader, Visit&& visit)
{
    if (auto begun = json::json_begin_inline(reader, '['); !begun)
        return parse_fail(begun.error());
    for (;;) {
        auto more = json::json_array_has_next_inline(reader);
        if (!more)
            return parse_fail(more.error());
        if (!*more)
            return {};
        if (auto step = visit(); !step)
            return step;
    }
}

// ---- content blocks ----

enum class BlockKind : uint8_t { Text, Thinking, ToolUse, ToolResult, Image, Document };

struct BlockAccumulator {
    std::optional<std::string_view> kind_word; // as decoded: in the line, or in `kind_storage`
    std::string kind_storage;
    std::string text, sig, by, id, name, args, content, media, path;
    std::optional<std::string> server;
    uint64_t size = 0, fnv = 0;
    uint32_t w = 0, h = 0, pages = 0;
    bool error = false;
    bool not_sent = false;
};

uint32_t clamp_u32(int64_t value) { return value < 0 || value > int64_t{UINT32_MAX} ? 0 : static_cast<uint32_t>(value); }

std::optional<ai::AttachmentKind> media_type_parse(std::string_view text)
{
    const ai::AttachmentKind kind = ai::attachment_kind_from_media_type(text);
    if (kind == ai::AttachmentKind::Other)
        return std::nullopt;
    return kind;
}

JournalLineResult<ai::ContentBlock> content_block_build(BlockAccumulator& a)
{
    if (!a.kind_word)
        return Fail("unknown block ``");
    const std::string_view word = *a.kind_word;
    if (word == "text") {
        if (a.server)
            return ai::ContentBlock{ai::RawJsonBlock{std::move(a.by), std::move(*a.server), std::move(a.text)}};
        return ai::ContentBlock{ai::TextBlock{std::move(a.text)}};
    }
    if (word == "thinking")
        return ai::ContentBlock{ai::ThinkingBlock{std::move(a.text), std::move(a.sig), std::move(a.by)}};
    if (word == "tool_use")
        return ai::ContentBlock{
            ai::ToolUseBlock{std::move(a.id), std::move(a.name), std::move(a.args), std::move(a.sig)}};
    if (word == "tool_result")
        return ai::ContentBlock{ai::ToolResultBlock{std::move(a.id), std::move(a.content), a.error}};
    if (word == "image" || word == "document") {
        const std::optional<ai::AttachmentKind> media = media_type_parse(a.media);
        if (!media)
            return Fail("unknown attachment type `" + lossy(a.media) + "`");
        const uint64_t fnv = a.not_sent ? 0 : a.fnv;
        if (word == "image") {
            ai::ImageBlock image;
            image.kind = *media;
            image.width = a.w;
            image.height = a.h;
            image.byte_size = a.size;
            image.name = std::move(a.name);
            image.path = std::move(a.path);
            image.content_hash = fnv;
            return ai::ContentBlock{std::move(image)};
        }
        ai::DocumentBlock document;
        document.kind = *media;
        document.pages = a.pages;
        document.byte_size = a.size;
        document.name = std::move(a.name);
        document.path = std::move(a.path);
        document.content_hash = fnv;
        return ai::ContentBlock{std::move(document)};
    }
    return Fail("unknown block `" + std::string(word) + "`");
}

// A block's keys, told apart once by length and first byte (a key with an escape is none).
enum class BlockKey : uint8_t { Other, T, Text, Sig, By, Id, Name, Args, Content, Media, Path, Server, W, H, Pages, Size, Fnv, Sent, Error };

BlockKey block_key_of(const json::JsonRawStr& raw)
{
    if (raw.has_backslash || raw.bytes.empty())
        return BlockKey::Other;
    const std::string_view k = raw.bytes;
    auto is = [&]<size_t N>(const char(&name)[N], BlockKey key) { return json::json_key_is(raw, name) ? key : BlockKey::Other; };
    switch (k.size()) {
    case 1:
        return k[0] == 't' ? BlockKey::T : k[0] == 'w' ? BlockKey::W : k[0] == 'h' ? BlockKey::H : BlockKey::Other;
    case 2:
        return k[0] == 'b' ? is("by", BlockKey::By) : is("id", BlockKey::Id);
    case 3:
        return k[0] == 's' ? is("sig", BlockKey::Sig) : is("fnv", BlockKey::Fnv);
    case 4:
        switch (k[0]) {
        case 't': return is("text", BlockKey::Text);
        case 'n': return is("name", BlockKey::Name);
        case 'a': return is("args", BlockKey::Args);
        case 'p': return is("path", BlockKey::Path);
        case 's': return k[1] == 'i' ? is("size", BlockKey::Size) : is("sent", BlockKey::Sent);
        default: return BlockKey::Other;
        }
    case 5:
        switch (k[0]) {
        case 'm': return is("media", BlockKey::Media);
        case 'p': return is("pages", BlockKey::Pages);
        case 'e': return is("error", BlockKey::Error);
        default: return BlockKey::Other;
        }
    case 6:
        return is("server", BlockKey::Server);
    case 7:
        return is("content", BlockKey::Content);
    default:
        return BlockKey::Other;
    }
}

JournalLineResult<ai::ContentBlock> content_block_read_general(JsonReader& reader);

// Nearly every block is a text written as `{"t":"text","text":"..."}`: read at once into its
// block. Any other spelling, or a text that does not read, goes the general way from the start.
JournalLineResult<ai::ContentBlock> content_block_read(JsonReader& reader)
{
    static constexpr std::string_view TEXT_BLOCK = R"({"t":"text","text":)";
    const std::string_view line = reader.text();
    if (line.substr(reader.position(), TEXT_BLOCK.size()) == TEXT_BLOCK) {
        JsonReader at = reader;
        json::json_advance(at, TEXT_BLOCK.size());
        if (auto text = read_text(at); text && at.position() < line.size() && line[at.position()] == '}') {
            json::json_advance(at, 1);
            reader = at;
            return ai::ContentBlock{ai::TextBlock{std::move(*text)}};
        }
    }
    return content_block_read_general(reader);
}

JournalLineResult<ai::ContentBlock> content_block_read_general(JsonReader& reader)
{
    BlockAccumulator a;
    auto walked = each_member(reader, [&](const json::JsonRawStr& raw) -> JournalLineResult<void> {
        const BlockKey key = block_key_of(raw);
        std::string* slot = nullptr;
        switch (key) {
        case BlockKey::T: {
            auto word = read_word(reader, a.kind_storage);
            if (!word)
                return Fail(word.error());
            a.kind_word = *word;
            return {};
        }
        case BlockKey::Text: slot = &a.text; break;
        case BlockKey::Sig: slot = &a.sig; break;
        case BlockKey::By: slot = &a.by; break;
        case BlockKey::Id: slot = &a.id; break;
        case BlockKey::Name: slot = &a.name; break;
        case BlockKey::Args: slot = &a.args; break;
        case BlockKey::Content: slot = &a.content; break;
        case BlockKey::Media: slot = &a.media; break;
        case BlockKey::Path: slot = &a.path; break;
        case BlockKey::Server: {
            auto value = read_text(reader);
            if (!value)
                return Fail(value.error());
            a.server = std::move(*value);
            return {};
        }
        case BlockKey::W:
        case BlockKey::H:
        case BlockKey::Pages:
        case BlockKey::Size: {
            auto value = read_i64(reader);
            if (!value)
                return Fail(value.error());
            if (key == BlockKey::Size)
                a.size = *value < 0 ? 0 : static_cast<uint64_t>(*value);
            else
                (key == BlockKey::W ? a.w : key == BlockKey::H ? a.h : a.pages) = clamp_u32(*value);
            return {};
        }
        case BlockKey::Fnv: {
            auto value = read_text(reader);
            if (!value)
                return Fail(value.error());
            a.fnv = hex_u64_parse(*value);
            return {};
        }
        case BlockKey::Sent:
        case BlockKey::Error: {
            auto value = read_bool(reader);
            if (!value)
                return Fail(value.error());
            if (key == BlockKey::Sent)
                a.not_sent = !*value;
            else
                a.error = *value;
            return {};
        }
        case BlockKey::Other:
            break;
        }
        if (slot) {
            auto value = read_text(reader);
            if (!value)
                return Fail(value.error());
            *slot = std::move(*value);
            return {};
        }
        return skip_value(reader);
    });
    if (!walked)
        return Fail(walked.error());
    return content_block_build(a);
}

// ---- the line's accumulator ----

struct RecordAccumulator {
    std::optional<uint32_t> id;
    std::optional<uint32_t> parent;
    uint64_t time = 0;
    std::optional<std::string_view> kind; // decoded: in the line, or in `kind_storage`
    std::string kind_storage;
    std::string cwd, model, effort, composite, env, task, args, why;
    std::optional<std::string> text;
    std::optional<CompactSnapshot> compact;
    std::optional<std::vector<std::string>> tools;
    bool index_tools = false;
    bool continues = false;
    std::optional<uint64_t> bytes;
    ai::Role role = ai::Role::User;
    std::vector<ai::ContentBlock> blocks;
    // Whole-state values by their place in STATE_KEYS, as written in the line (the last wins).
    std::array<std::optional<std::string_view>, 15> state;
    // The keys a compact entry must show, noted as they appear.
    bool seen_text = false, seen_items = false, seen_goal = false, seen_schedules = false;
    bool seen_model = false, seen_effort = false, seen_role = false, seen_blocks = false;
};

constexpr std::string_view STATE_KEYS[] = {"items", "goal",  "schedules", "commit", "signed", "ultra",
                                           "rules", "would", "stash",     "offer",  "pick",   "lean",
                                           "edges", "pair",  "agy_cli"};
static_assert(std::size(STATE_KEYS) == std::tuple_size_v<decltype(RecordAccumulator::state)>);
static_assert(STATE_KEYS[0] == "items" && STATE_KEYS[1] == "goal" && STATE_KEYS[2] == "schedules" &&
              STATE_KEYS[3] == "commit" && STATE_KEYS[4] == "signed" && STATE_KEYS[5] == "ultra" &&
              STATE_KEYS[6] == "rules" && STATE_KEYS[7] == "would" && STATE_KEYS[8] == "stash" &&
              STATE_KEYS[9] == "offer" && STATE_KEYS[10] == "pick" && STATE_KEYS[11] == "lean" &&
              STATE_KEYS[12] == "edges" && STATE_KEYS[13] == "pair" && STATE_KEYS[14] == "agy_cli");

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

JournalLineResult<void> read_member(RecordAccumulator& a, const json::JsonRawStr& key, JsonReader& reader,
                                    bool nested)
{
    auto set_text = [&](std::string& slot) -> JournalLineResult<void> {
        auto value = read_text(reader);
        if (!value)
            return Fail(value.error());
        slot = std::move(*value);
        return {};
    };
    size_t state_index = 0;
    const RecordKey k = record_key_of(key, state_index);
    if (k == RecordKey::Id) {
        auto value = read_record_number(reader);
        if (!value)
            return Fail(value.error());
        a.id = *value;
        return {};
    }
    if (k == RecordKey::Parent) {
        auto value = read_record_number(reader);
        if (!value)
            return Fail(value.error());
        a.parent = *value;
        return {};
    }
    if (k == RecordKey::Time || k == RecordKey::Bytes) {
        auto value = read_i64(reader);
        if (!value)
            return Fail(value.error());
        const uint64_t clamped = *value < 1 ? 0 : static_cast<uint64_t>(*value);
        if (k == RecordKey::Time)
            a.time = clamped;
        else
            a.bytes = clamped;
        return {};
    }
    if (k == RecordKey::Kind) {
        auto raw = json::json_read_string_inline(reader);
        if (!raw)
            return parse_fail(raw.error());
        if (!raw->has_backslash) {
            a.kind = raw->bytes;
            return {};
        }
        std::string decoded;
        if (auto ok = json::json_unescape_into(raw->bytes, decoded); !ok)
            return parse_fail(reader, json::JsonErrorKind::InvalidEscape);
        a.kind_storage = std::move(decoded);
        a.kind = a.kind_storage;
        return {};
    }
    if (k == RecordKey::Cwd)
        return set_text(a.cwd);
    if (k == RecordKey::Model) {
        a.seen_model = true;
        return set_text(a.model);
    }
    if (k == RecordKey::Effort) {
        a.seen_effort = true;
        return set_text(a.effort);
    }
    if (k == RecordKey::Composite)
        return set_text(a.composite);
    if (k == RecordKey::Text) {
        a.seen_text = true;
        std::string value;
        if (auto set = set_text(value); !set)
            return set;
        a.text = std::move(value);
        return {};
    }
    if (k == RecordKey::Env)
        return set_text(a.env);
    if (k == RecordKey::Task)
        return set_text(a.task);
    if (k == RecordKey::Args)
        return set_text(a.args);
    if (k == RecordKey::Why)
        return set_text(a.why);
    if (k == RecordKey::Continues) {
        auto value = read_bool(reader);
        if (!value)
            return Fail(value.error());
        a.continues = *value;
        return {};
    }
    if (k == RecordKey::IndexTools) {
        auto value = read_bool(reader);
        if (!value)
            return Fail(value.error());
        a.index_tools = *value;
        return {};
    }
    if (k == RecordKey::Tools) {
        std::vector<std::string> tools;
        auto walked = each_element(reader, [&]() -> JournalLineResult<void> {
            auto value = read_text(reader);
            if (!value)
                return Fail(value.error());
            tools.push_back(std::move(*value));
            return {};
        });
        if (!walked)
            return walked;
        a.tools = std::move(tools);
        return {};
    }
    if (k == RecordKey::Compact) {
        if (nested)
            return Fail("nested compact snapshot");
        auto snapshot = read_compact_snapshot(reader);
        if (!snapshot)
            return Fail(snapshot.error());
        a.compact = std::move(*snapshot);
        return {};
    }
    if (k == RecordKey::Role) {
        a.seen_role = true;
        auto value = read_text(reader);
        if (!value)
            return Fail(value.error());
        auto role = message_role_parse(*value);
        if (!role)
            return Fail(role.error());
        a.role = *role;
        return {};
    }
    if (k == RecordKey::Blocks) {
        a.seen_blocks = true;
        auto blocks = message_blocks_read(reader);
        if (!blocks)
            return Fail(blocks.error());
        a.blocks = std::move(*blocks);
        return {};
    }
    if (k == RecordKey::State) {
        const std::string_view state_key = STATE_KEYS[state_index];
        a.seen_items = a.seen_items || state_index == 0;
        a.seen_goal = a.seen_goal || state_index == 1;
        a.seen_schedules = a.seen_schedules || state_index == 2;
        // The value is read by its state's own reader, so a value it refuses fails the line, and
        // kept as written for the state's owner.
        reader.skip_whitespace();
        const size_t start = reader.position();
        if (auto value = state_value_check(state_key, reader)) {
            if (!*value)
                return Fail(value->error());
            a.state[state_index] = reader.text().substr(start, reader.position() - start);
            return {};
        }
        auto raw = json::json_read_raw_value(reader);
        if (!raw)
            return parse_fail(raw.error());
        a.state[state_index] = *raw;
        return {};
    }
    return skip_integer_or_value(reader);
}

JournalLineResult<SessionRecord> build_record(RecordAccumulator& a)
{
    if (!a.id)
        return Fail("the session record has no id field");
    if (!a.kind)
        return Fail("the session record has no kind field");
    const std::optional<SessionRecordKind> kind = session_record_kind_from_word(*a.kind);
    if (!kind)
        return Fail("unknown kind of record `" + lossy(*a.kind) + "`");
    SessionRecord record;
    record.id = *a.id;
    record.parent = a.parent;
    record.time = a.time;
    record.kind = *kind;
    switch (*kind) {
    case SessionRecordKind::Meta:
        record.body = MetaRecord{std::move(a.cwd), std::move(a.model)};
        break;
    case SessionRecordKind::Message:
        record.body = ai::ChatMessage{a.role, std::move(a.blocks)};
        record.continues = a.continues && a.role == ai::Role::Assistant;
        break;
    case SessionRecordKind::Summary:
        record.body = SummaryRecord{a.text.value_or("")};
        break;
    case SessionRecordKind::Compact:
        if (!a.compact)
            return Fail("missing compact payload");
        record.body = std::move(*a.compact);
        break;
    case SessionRecordKind::Model:
        record.body =
            ModelRecord{std::move(a.model), ai::effort_parse_word(a.effort).value_or(ai::EffortLevel::Off),
                        std::move(a.composite)};
        break;
    case SessionRecordKind::Head:
        record.body = HeadRecord{};
        break;
    case SessionRecordKind::Tail:
        record.body = TailRecord{std::move(a.env)};
        break;
    case SessionRecordKind::Outline:
        record.body = OutlineRecord{a.index_tools, std::move(a.tools)};
        break;
    case SessionRecordKind::ChildRead:
        record.body = ChildReadRecord{std::move(a.task), std::move(a.args), a.bytes};
        break;
    case SessionRecordKind::Failed:
        record.body = FailedRecord{std::move(a.why)};
        break;
    case SessionRecordKind::Persona:
        record.body = PersonaRecord{std::move(a.text)};
        break;
    case SessionRecordKind::PersonaCarry:
        record.body = PersonaCarryRecord{a.text.value_or("")};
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
        const std::string_view key = session_state_record_key(*kind);
        const auto* place = std::find(std::begin(STATE_KEYS), std::end(STATE_KEYS), key);
        const std::optional<std::string_view> value =
            place == std::end(STATE_KEYS) ? std::nullopt : a.state[static_cast<size_t>(place - std::begin(STATE_KEYS))];
        record.body = StateRecord{std::string(value.value_or(std::string_view()))};
        break;
    }
    }
    return record;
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
    auto walked = each_element(reader, [&]() -> JournalLineResult<void> {
        RecordAccumulator a;
        auto members = each_member(reader, [&](const json::JsonRawStr& key) { return read_member(a, key, reader, true); });
        if (!members)
            return members;
        auto entry = build_record(a);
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

std::expected<SessionRecordKind, std::string> session_record_kind_parse(std::string_view word)
{
    if (auto kind = session_record_kind_from_word(word))
        return *kind;
    return std::unexpected(lossy(word));
}

JournalLineResult<ai::Role> message_role_parse(std::string_view decoded)
{
    if (decoded == "user")
        return ai::Role::User;
    if (decoded == "assistant")
        return ai::Role::Assistant;
    return Fail("unknown role `" + lossy(decoded) + "`");
}

JournalLineResult<std::vector<ai::ContentBlock>> message_blocks_read(JsonReader& reader)
{
    std::vector<ai::ContentBlock> blocks;
    auto walked = each_element(reader, [&]() -> JournalLineResult<void> {
        auto block = content_block_read(reader);
        if (!block)
            return Fail(block.error());
        blocks.push_back(std::move(*block));
        return {};
    });
    if (!walked)
        return Fail(walked.error());
    return blocks;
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
    JsonReader reader(line);
    RecordAccumulator a;
    auto walked = each_member(reader, [&](const json::JsonRawStr& key) { return read_member(a, key, reader, false); });
    if (!walked)
        return Fail(walked.error());
    return build_record(a);
}

} // namespace quarnel::agent
