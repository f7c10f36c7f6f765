/*
 * Turns one journal record into the members of its JSON line, and maps record kinds to and from
 * their words, state keys and tree classes. A caller builds a record with the make functions,
 * opens a JSON object itself and hands both to the body writer, which picks the layout from the
 * body's type. A compact snapshot holds records of its own and sends each one through that same
 * writer. A kind's number indexes both the word and the class table, so the enum and the two
 * tables must keep one order. Nothing is remembered here between calls; whether a comma is owed
 * lives in the JsonWriter.
 */
#include "agent/journal/session_record.h"

#include "json/members.h"
#include "text/hex.h"
#include "text/packed_texts.h"

#include <algorithm>
#include <array>

namespace quarnel::agent {

namespace {

// Indexed by the kind's number, so a word added or moved here needs the same change in the enum
// and in the class table: "failed" stands at 20 because Failed is 20. The words are also what
// lines are read back by, so a changed word is no longer recognised in journals already written.
constexpr auto KIND_WORDS = text::pack_texts([] {
    return std::array<std::string_view, SESSION_RECORD_KIND_COUNT>{
        "meta",   "message", "summary", "compact", "model", "todo",       "goal",  "schedule", "commit",
        "head",   "signed",  "ultra",   "rules",   "would", "stash",      "offer", "pick",     "tail",
        "outline", "child_read", "failed", "lean", "sealed", "pair", "persona", "persona_carry", "agy_cli",
    };
});

// Tree classes by kind number; the message's own class depends on its blocks.
constexpr std::array<uint8_t, SESSION_RECORD_KIND_COUNT> KIND_CLASSES = {
    1, 2, 5, 31, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
};

// Writes one block as a complete object whose "t" member tells the block types apart. Optional
// members are left out instead of written empty, so a reader must take a missing key as the empty
// or default value.
void write_block(const ai::ContentBlock& block, json::JsonWriter& w)
{
    json::jsonw_begin_object(w);
    std::visit(
        [&](const auto& b) {
            using B = std::decay_t<decltype(b)>;
            // Appending straight to the buffer works only because the object was opened just
            // before, so no comma is owed ahead of the first member.
            if constexpr (std::is_same_v<B, ai::TextBlock>) {
                // Nearly every block: its first member and the text's key in one append.
                w.buffer.append(R"("t":"text","text":)");
                json::jsonw_string_bytes(w, b.text);
            } else if constexpr (std::is_same_v<B, ai::RawJsonBlock>) {
                // Shares the word "text" with a plain text block; the "server" member is what sets
                // it apart on the line. The block's JSON goes out as an escaped string, not as
                // nested JSON.
                json::jsonw_member_string(w, "t", "text");
                json::jsonw_member_string(w, "text", b.display_text);
                json::jsonw_member_string(w, "server", b.json);
                if (!b.provider.empty())
                    json::jsonw_member_string(w, "by", b.provider);
            } else if constexpr (std::is_same_v<B, ai::ThinkingBlock>) {
                json::jsonw_member_string(w, "t", "thinking");
                json::jsonw_member_string(w, "text", b.text);
                json::jsonw_member_string(w, "sig", b.signature);
                if (!b.provider.empty())
                    json::jsonw_member_string(w, "by", b.provider);
            } else if constexpr (std::is_same_v<B, ai::ToolUseBlock>) {
                json::jsonw_member_string(w, "t", "tool_use");
                json::jsonw_member_string(w, "id", b.id);
                json::jsonw_member_string(w, "name", b.name);
                json::jsonw_member_string(w, "args", b.arguments);
                if (!b.signature.empty())
                    json::jsonw_member_string(w, "sig", b.signature);
            } else if constexpr (std::is_same_v<B, ai::ToolResultBlock>) {
                json::jsonw_member_string(w, "t", "tool_result");
                json::jsonw_member_string(w, "id", b.tool_use_id);
                json::jsonw_member_string(w, "content", b.content);
                if (b.is_error) {
                    json::jsonw_key(w, "error");
                    json::jsonw_bool(w, true);
                }
            } else {
                // Images and documents share this last branch. A block type added to the variant
                // lands here too, and fails to compile unless it has these attachment fields.
                constexpr bool image = std::is_same_v<B, ai::ImageBlock>;
                json::jsonw_member_string(w, "t", image ? "image" : "document");
                json::jsonw_member_string(w, "media", ai::attachment_media_type(b.kind));
                json::jsonw_member_string(w, "name", b.name);
                json::jsonw_member_string(w, "path", b.path);
                if constexpr (image) {
                    json::jsonw_key(w, "w");
                    json::jsonw_u64(w, b.width);
                    json::jsonw_key(w, "h");
                    json::jsonw_u64(w, b.height);
                } else {
                    json::jsonw_key(w, "pages");
                    json::jsonw_u64(w, b.pages);
                }
                json::jsonw_key(w, "size");
                json::jsonw_u64(w, b.byte_size);
                json::jsonw_member_string(w, "fnv", text::hex_number(b.content_hash, 16));
                // The attachment's bytes are never written, only its path, size and hash. "sent"
                // appears only as false, when the block holds no bytes; its absence means they
                // were there.
                if (!b.bytes) {
                    json::jsonw_key(w, "sent");
                    json::jsonw_bool(w, false);
                }
            }
        },
        block);
    json::jsonw_end_object(w);
}

} // namespace

// Defined here and not defaulted in the struct, because SessionRecord is still incomplete where
// the snapshot is declared. Entries compare as whole records, so a nested snapshot compares
// recursively.
bool CompactSnapshot::operator==(const CompactSnapshot& other) const { return entries == other.entries; }

// The kind is used as an index without a range check, so it must be one of the enum's values.
std::string_view session_record_kind_word(SessionRecordKind kind) { return KIND_WORDS[static_cast<size_t>(kind)]; }

namespace {

// Every record's kind is looked up, so a word goes straight to the one kind it can be: its slot in
// the table below comes from its length and first two bytes, no two kinds sharing one.
constexpr size_t kind_slot(std::string_view word)
{
    // Needs at least two bytes. "meta" gives 4*13 + 109*19 + 101 = 2224, slot 48; "message" starts
    // with the same two bytes, but its length makes it 2263, slot 23.
    return (word.size() * 13 + static_cast<unsigned char>(word[0]) * 19 + static_cast<unsigned char>(word[1])) % 64;
}

constexpr std::array<int8_t, 64> KIND_SLOTS = [] {
    std::array<int8_t, 64> slots{};
    // -1 marks a slot no kind uses; 0 can't, being Meta's number.
    slots.fill(-1);
    for (size_t i = 0; i < KIND_WORDS.size(); ++i) {
        if (slots[kind_slot(KIND_WORDS[i])] != -1)
            throw "two kinds share a slot"; // fails the constant evaluation
        slots[kind_slot(KIND_WORDS[i])] = static_cast<int8_t>(i);
    }
    return slots;
}();

} // namespace

std::optional<SessionRecordKind> session_record_kind_from_word(std::string_view word)
{
    // The slot is computed from the first two bytes, so shorter words must be turned away before
    // it.
    if (word.size() < 2)
        return std::nullopt;
    const int8_t kind = KIND_SLOTS[kind_slot(word)];
    // A filled slot only names a candidate: "meto" lands in slot 48 just as "meta" does, and the
    // full comparison rejects it.
    if (kind < 0 || KIND_WORDS[static_cast<size_t>(kind)] != word)
        return std::nullopt;
    return static_cast<SessionRecordKind>(kind);
}

TreeKind session_record_kind_tree_kind(SessionRecordKind kind)
{
    // The numbers don't follow the kinds evenly: Compact (3) is class 31 while Model (4) is class
    // 6. For Message this gives the fixed class 2, whatever the message holds.
    return static_cast<TreeKind>(KIND_CLASSES[static_cast<size_t>(kind)]);
}

SessionRecordBody::SessionRecordBody(const SessionRecordBody& other) = default;
SessionRecordBody::SessionRecordBody(SessionRecordBody&& other) noexcept = default;
SessionRecordBody& SessionRecordBody::operator=(const SessionRecordBody& other) = default;
SessionRecordBody& SessionRecordBody::operator=(SessionRecordBody&& other) noexcept = default;
SessionRecordBody::~SessionRecordBody() = default;
SessionRecordBody SessionRecordBody::head() { return HeadRecord{}; }

SessionRecord session_record_make(SessionRecordKind kind, SessionRecordBody body)
{
    // Id, parent and time keep their defaults (0, none, 0) for the caller to fill in. That the
    // body fits the kind isn't checked here.
    SessionRecord record;
    record.kind = kind;
    record.body = std::move(body);
    return record;
}

SessionRecord session_record_message(ai::ChatMessage message)
{
    return session_record_make(SessionRecordKind::Message, std::move(message));
}

std::string_view session_state_record_key(SessionRecordKind kind)
{
    // Without a default case, compilers that warn about unhandled enumerators point here when a
    // kind is added. An empty key makes the writer put down the kind alone.
    switch (kind) {
    case SessionRecordKind::Todo:
        return "items";
    case SessionRecordKind::Schedule:
        return "schedules";
    case SessionRecordKind::Sealed:
        return "edges";
    case SessionRecordKind::Goal:
    case SessionRecordKind::Commit:
    case SessionRecordKind::Signed:
    case SessionRecordKind::Ultra:
    case SessionRecordKind::Rules:
    case SessionRecordKind::Would:
    case SessionRecordKind::Stash:
    case SessionRecordKind::Offer:
    case SessionRecordKind::Pick:
    case SessionRecordKind::Lean:
    case SessionRecordKind::Pair:
    case SessionRecordKind::AgyCli:
        return session_record_kind_word(kind);
    case SessionRecordKind::Meta:
    case SessionRecordKind::Message:
    case SessionRecordKind::Summary:
    case SessionRecordKind::Compact:
    case SessionRecordKind::Model:
    case SessionRecordKind::Head:
    case SessionRecordKind::Tail:
    case SessionRecordKind::Outline:
    case SessionRecordKind::ChildRead:
    case SessionRecordKind::Failed:
    case SessionRecordKind::Persona:
    case SessionRecordKind::PersonaCarry:
        return {};
    }
    return {};
}

TreeKind session_record_tree_kind(const SessionRecord& record)
{
    // Goes by the body's type, not by the kind field. One tool result among other blocks makes a
    // user message ToolResults; one without blocks is a UserMessage.
    if (const auto* message = std::get_if<ai::ChatMessage>(&record.body)) {
        if (message->role == ai::Role::Assistant)
            return TreeKind::AssistantMessage;
        for (const auto& block : message->blocks)
            if (std::holds_alternative<ai::ToolResultBlock>(block))
                return TreeKind::ToolResults;
        return TreeKind::UserMessage;
    }
    return session_record_kind_tree_kind(record.kind);
}

void message_record_continue(ai::ChatMessage& message, const ai::ChatMessage& piece)
{
    for (const ai::ContentBlock& block : piece.blocks) {
        const auto* text = std::get_if<ai::TextBlock>(&block);
        // Looked up again for each block, since push_back can move the blocks and change which is
        // last. A message ending in "Hel" continued by "lo" and a tool use ends as "Hello" and the
        // tool use; no separator is put between the texts, and a text after the tool use starts a
        // new block.
        auto* last = message.blocks.empty() ? nullptr : std::get_if<ai::TextBlock>(&message.blocks.back());
        if (text && last)
            last->text += text->text;
        else
            message.blocks.push_back(block);
    }
}

void message_record_write(const ai::ChatMessage& message, json::JsonWriter& w)
{
    // The members every message line opens with, as the member steps write them, in one append.
    json::jsonw_comma_if_pending(w);
    // Any role but Assistant is written as "user".
    w.buffer.append(message.role == ai::Role::Assistant ? R"("kind":"message","role":"assistant","blocks":[)"
                                                        : R"("kind":"message","role":"user","blocks":[)");
    // The appended text ends with the opening bracket, so the first block must not be preceded by
    // a comma.
    w.comma_pending = false;
    for (const auto& block : message.blocks)
        write_block(block, w);
    json::jsonw_end_array(w);
}

void session_record_write_body(const SessionRecord& record, json::JsonWriter& w)
{
    // A message body always writes the kind "message", whatever the record's kind field says. Id,
    // parent and time are not written here; they are left to whoever opened the object.
    if (const auto* message = std::get_if<ai::ChatMessage>(&record.body)) {
        message_record_write(*message, w);
        if (record.continues) {
            json::jsonw_key(w, "continues");
            json::jsonw_bool(w, true);
        }
        return;
    }
    if (const auto* state = std::get_if<StateRecord>(&record.body)) {
        // A whole-state line (a turn's statistics among them): its kind and its value's key, plain
        // words both, put together in place and added before the value as written.
        const std::string_view word = session_record_kind_word(record.kind);
        const std::string_view key = state->value.empty() ? std::string_view() : session_state_record_key(record.kind);
        // Room for the comma, both quoted words and their punctuation.
        static_assert(std::ranges::all_of(KIND_WORDS, [](std::string_view kind) { return kind.size() <= 24; }));
        // With both words at the 24-byte limit this takes 1 + 8 + 24 + 1 + 2 + 24 + 2 = 62 bytes.
        // The check above covers the kind words only, so a longer special key such as "schedules",
        // or more punctuation, has to be counted by hand.
        char head[64];
        char* at = head;
        const auto put = [&at](std::string_view bytes) { at = std::copy(bytes.begin(), bytes.end(), at); };
        if (w.comma_pending)
            put(",");
        put(R"("kind":")");
        put(word);
        put("\"");
        if (!key.empty()) {
            put(",\"");
            put(key);
            put("\":");
        }
        // The buffer has no terminating zero, so the length comes from the write position.
        w.buffer.append(head, static_cast<size_t>(at - head));
        if (!key.empty())
            w.buffer.append(state->value);
        // The direct appends bypass the writer's own bookkeeping; without this the caller's next
        // member would follow with no comma.
        w.comma_pending = true;
        return;
    }
    // A head record has no branch below, so its kind is all it writes.
    json::jsonw_member_string(w, "kind", session_record_kind_word(record.kind));
    std::visit(
        [&](const auto& b) {
            using B = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<B, MetaRecord>) {
                json::jsonw_member_string(w, "cwd", b.cwd);
                json::jsonw_member_string(w, "model", b.model);
            } else if constexpr (std::is_same_v<B, SummaryRecord>) {
                json::jsonw_member_string(w, "text", b.text);
            } else if constexpr (std::is_same_v<B, CompactSnapshot>) {
                json::jsonw_key(w, "crit");
                json::jsonw_u64(w, 1);
                json::jsonw_key(w, "compact");
                json::jsonw_begin_array(w);
                for (const auto& entry : b.entries) {
                    // Each entry gets the same placeholder id 1 and time 0, and no parent, so an
                    // entry's own envelope is lost on the line. Its kind and fields come from the
                    // recursive call, which also keeps a message's "continues".
                    json::jsonw_begin_object(w);
                    json::jsonw_key(w, "id");
                    json::jsonw_u64(w, 1);
                    json::jsonw_key(w, "time");
                    json::jsonw_u64(w, 0);
                    session_record_write_body(entry, w);
                    json::jsonw_end_object(w);
                }
                json::jsonw_end_array(w);
            } else if constexpr (std::is_same_v<B, ModelRecord>) {
                json::jsonw_member_string(w, "model", b.model);
                json::jsonw_member_string(w, "effort", ai::effort_word(b.effort));
                if (!b.composite.empty())
                    json::jsonw_member_string(w, "composite", b.composite);
            } else if constexpr (std::is_same_v<B, TailRecord>) {
                json::jsonw_member_string(w, "env", b.env);
            } else if constexpr (std::is_same_v<B, OutlineRecord>) {
                // Written only when true, so a missing key stands for false.
                if (b.index_tools) {
                    json::jsonw_key(w, "index_tools");
                    json::jsonw_bool(w, true);
                }
                // No list and an empty list stay distinct: the first leaves the key out, the
                // second writes "tools":[].
                if (b.tools) {
                    json::jsonw_key(w, "tools");
                    json::jsonw_begin_array(w);
                    for (const auto& tool : *b.tools)
                        json::jsonw_string_bytes(w, tool);
                    json::jsonw_end_array(w);
                }
            } else if constexpr (std::is_same_v<B, ChildReadRecord>) {
                json::jsonw_member_string(w, "task", b.task);
                json::jsonw_member_string(w, "args", b.args);
                // Tests whether a count is present, not its value, so a count of 0 is still
                // written.
                if (b.bytes) {
                    json::jsonw_key(w, "bytes");
                    json::jsonw_u64(w, *b.bytes);
                }
            } else if constexpr (std::is_same_v<B, FailedRecord>) {
                json::jsonw_member_string(w, "why", b.why);
            } else if constexpr (std::is_same_v<B, PersonaRecord>) {
                // A cleared persona leaves only the kind, while an empty text is written as
                // "text":"", which keeps the two apart.
                if (b.text)
                    json::jsonw_member_string(w, "text", *b.text);
            } else if constexpr (std::is_same_v<B, PersonaCarryRecord>) {
                json::jsonw_member_string(w, "text", b.text);
            } else if constexpr (std::is_same_v<B, StateRecord>) {
                const std::string_view key = session_state_record_key(record.kind);
                if (!key.empty() && !b.value.empty()) {
                    json::jsonw_key(w, key);
                    json::jsonw_raw(w, b.value);
                    w.comma_pending = true;
                }
            }
        },
        record.body);
}

} // namespace quarnel::agent
