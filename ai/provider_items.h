// ai/provider_items.h: looks into provider items kept as raw JSON (readable text, one value
// rewritten, plain text or not, the phase, verbatim replay) without a value tree; pure, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/content_block.h"
#include "json/reader.h"

namespace quarnel::ai {

// Values nested this deep or deeper add no text.
inline constexpr uint32_t READABLE_TEXT_MAX_DEPTH = 16;

// A stretch [start, end) of the text buffer that came from one "text" member.
struct TextSpan {
    size_t start = 0;
    size_t end = 0;
    bool operator==(const TextSpan&) const = default;
};

// Appends the readable strings of an item's JSON to `buffer`, one line feed between
// strings: strings anywhere in arrays, and in objects only under the members that hold
// text ("text", "content", "title", "url", "snippet", ...). With `spans`, each stretch a
// "text" member (directly or under "content") added is recorded. The first malformed
// value stops the walk with its error; what was appended before it stays. Offsets in
// errors are offsets into `json`.
json::JsonResult<void> json_readable_text_collect(std::string_view json, std::string& buffer, uint32_t depth,
                                                  std::vector<TextSpan>* spans);

// `json` with the stretch [start, start + length) (a whole string value, quotes
// included) replaced by `text` written as a JSON string.
std::string json_span_replace_string(std::string_view json, size_t start, size_t length, std::string_view text);

// False when the item is plain text: its "type" says "text", "reasoning" or "message",
// or without a type it has "text", "thought" or "thoughtSignature" and none of the
// search and tool members. Anything unreadable counts as more than text.
bool content_item_json_check(std::string_view item);

// True when the stored item is a thought: a member "thought" that is true, or a "type" of
// "reasoning" (the first "type" decides); anything unreadable is no thought.
bool content_item_is_thought(std::string_view item);

enum class ItemPhase : uint8_t { Commentary, FinalAnswer };
// "commentary" or "final_answer".
std::string_view item_phase_text(ItemPhase phase);

// The "phase" of a Responses message item, compared as written (no escapes decoded).
std::optional<ItemPhase> provider_item_phase(std::string_view item);

// The kind of a media type as a journal stores it, without regard to ASCII case;
// AttachmentKind::Other for anything unknown.
AttachmentKind attachment_kind_from_media_type(std::string_view media_type);

// Whether a stored item may be sent back verbatim to the family "google", "anthropic"
// or "responses"; false for other families and for anything unreadable.
bool raw_item_replayable(std::string_view item, std::string_view family);

// Consumes the array at the reader and tells whether it had an element.
json::JsonResult<bool> json_array_nonempty_read(json::JsonReader& reader);

} // namespace quarnel::ai
