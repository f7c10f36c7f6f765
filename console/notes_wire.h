// console/notes_wire.h: the messages of the drovik terminal's in-band notes channel (OSC 777
// "drovik;notes"): reading a received payload into its verb and fields, the rules each field's
// value must keep, the JSON body of a note and of a reply, the writers of the outgoing sequences
// and the classes of the terminal's refusal reasons. Plain functions without state, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::console {

// What every sequence of the channel starts with; outgoing ones end with ESC "\".
inline constexpr std::string_view NOTES_ENVELOPE = "\x1b]777;drovik;notes;";
// An encoded note body longer than this goes as several `add` chunks of this many characters.
inline constexpr size_t NOTES_CHUNK_CHARS = 3584;

// A received payload: its verb and its fields as views into it (a repeated name: the last wins).
struct NotesPayload {
    std::string_view verb;
    std::vector<std::pair<std::string_view, std::string_view>> fields;
    std::optional<std::string_view> field(std::string_view name) const;
};

// Splits at every ";": the verb must be `hello`, `added` or `reply`, else none. Pieces without
// "=" are skipped.
std::optional<NotesPayload> notes_payload_read(std::string_view payload);

// The terminal's limits, as its handshake answer sets them.
struct NotesLimits {
    uint64_t max_note = 131072; // bytes of the JSON body
    uint64_t max_title = 120;   // characters
    uint64_t max_brief = 300;   // characters
    uint64_t max_options = 8;   // count
    uint64_t max_option = 40;   // characters of one option
    bool operator==(const NotesLimits&) const = default;
};

// 1 to 64 hexadecimal digits, either case.
bool notes_key_valid(std::string_view key);
// Decimal digits with an optional leading "+", within 64 bits.
std::optional<uint64_t> notes_limit_parse(std::string_view value);
// 1 to 16 decimal digits.
bool notes_note_number_valid(std::string_view note);
// 1 to 64 characters, each an ASCII letter, a digit, "-" or "_".
bool notes_message_id_valid(std::string_view id);
// An unsigned 32-bit decimal number with an optional leading "+".
std::optional<uint32_t> notes_seq_parse(std::string_view value);

// A handshake answer the bridge may take: a valid key, version 1, the pane's name (empty when
// none came or it was not Base64 of UTF-8) and the limits over `current`.
struct NotesHelloAnswer {
    std::string key;
    std::string pane;
    NotesLimits limits;
};
std::optional<NotesHelloAnswer> notes_hello_read(const NotesPayload& payload, const NotesLimits& current);

// The terminal's answer to an `add`; none without `id`. A `note` that is no note number is none.
struct NotesAdded {
    std::string id;
    bool ok = false;
    std::optional<std::string> note;
    std::optional<std::string> err;
};
std::optional<NotesAdded> notes_added_read(const NotesPayload& payload);

// One chunk of a reply; none without `id` or `data`, or with a malformed `seq`.
struct NotesReplyChunk {
    std::string_view id;
    uint32_t seq = 0;
    bool last = true;
    std::string_view data;
};
std::optional<NotesReplyChunk> notes_reply_read(const NotesPayload& payload);

// The JSON body of a note: "title", "brief" (when not empty), "options" (when any), "text" and
// "note" (only when it is 1 to 16 digits).
std::string note_body_json(std::string_view title, std::string_view brief, const std::vector<std::string>& options,
                           std::string_view text, std::optional<std::string_view> note);

// The person's answer to a note, as the terminal sends it.
struct NoteReply {
    std::string id;
    std::string note;
    uint32_t n = 0;
    std::string text;
    std::optional<uint32_t> choice;
    std::optional<std::string> label;
    uint64_t at = 0;
    bool operator==(const NoteReply&) const = default;
};
// None for anything but an object with a non-empty "id", for a value of the wrong type, a broken
// number or a string that is not UTF-8 once its escapes are decoded.
std::optional<NoteReply> note_reply_parse(std::string_view bytes);

// Appenders of the outgoing sequences.
// "hello;v=1;agent=quarnel", ";session=" and the Base64url session id when there is one, ";replies=1".
void notes_write_hello(std::string_view session_id, std::string& out);
// One `add` when the encoded body fits a chunk, else one per chunk with `seq` and `last`.
void notes_write_add(std::string_view key, std::string_view id, std::string_view encoded_body, std::string& out);
// Nothing unless key and id are not empty and the note is 1 to 16 digits.
void notes_write_hide(std::string_view key, std::string_view id, std::string_view note, std::string& out);
// Nothing unless the key is not empty and the id is a valid message id.
void notes_write_ack(std::string_view key, std::string_view id, std::string& out);
void notes_write_bye(std::string_view key, std::string& out);

// Reason classes of a refused note: the reason trimmed, cut at its first ":", trimmed again and
// compared without case; failing that, its Base64 decoding (as UTF-8) is classed the same way.
bool notes_reason_is_key_error(std::string_view reason);
bool notes_reason_is_transient(std::string_view reason);

} // namespace quarnel::console
