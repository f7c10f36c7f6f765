// agent/context/fold_notes.h: removing the pairs of calls and results that an earlier fold cleared,
// and the one note per user turn that lists them tool by tool with their telling arguments; pure
// functions over a history, on the thread that owns it.
#pragma once

#include "ai/content_block.h"
#include "agent/harness_notes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The opening of a folded-calls note (78 bytes); the note closes with "</note>".
inline constexpr std::string_view FOLD_NOTE_PREFIX = harness_open::FOLDED_CALLS;
inline constexpr std::string_view FOLD_NOTE_SUFFIX = harness_open::NOTE_CLOSE;
// At most this many items per entry; older ones go to the overflow list.
inline constexpr size_t FOLD_ENTRY_ITEMS = 8;

// One tool's line of the note: "read ×2 (src/a.rs:10-14, src/a.rs)".
struct FoldEntry {
    std::string name;
    std::vector<std::string> items; // most recent last
    std::vector<std::string> overflow;
    uint32_t count = 0;
    uint32_t more = 0;
    bool operator==(const FoldEntry&) const = default;
};

// The tool name as the note shows it: "tool" for a name the note could not parse back.
std::string fold_entry_name(std::string_view tool);
// 1 to 160 bytes, not beginning with "+", no control character and none of ( ) , ; < >.
bool fold_item_is_valid(std::string_view item);
// Adds an item at the end, moving a repeated one there and keeping at most 8.
void fold_entry_add_item(FoldEntry& entry, std::string_view item);
// Merges `more_entries` into `entries` by name.
void fold_entries_merge(std::vector<FoldEntry>& entries, std::span<const FoldEntry> more_entries);
// The note body: the entries joined by ", ".
std::string fold_entries_render(std::span<const FoldEntry> entries);
// The items a call of `tool` contributes: hosts, paths, read ranges.
std::vector<std::string> fold_call_items(std::string_view tool, std::string_view arguments);
// Whether a text is a whole folded-calls note: the prefix, then anything, then "</note>".
bool fold_note_text(std::string_view text);
// The entries of a note's body, none when the body is not one the note writer would render.
std::optional<std::vector<FoldEntry>> fold_note_parse(std::string_view body);

// Writes the pending entries into the note of message `target` (or the nearest non-empty user
// message before it down to `start`): merged into a note it can parse back, else as a new note.
// Returns the bytes added; nothing happens without entries or a target.
uint64_t fold_note_write(std::span<const FoldEntry> pending, std::vector<ai::ChatMessage>& history,
                         std::optional<size_t> target, size_t start);

// Removes, within [start, keep), the cleared results with their calls, lists the calls in notes,
// and merges or pads the emptied messages so that the roles keep alternating. Returns the bytes
// saved (removed call and thinking bytes less the bytes added), 0 when negative.
uint64_t fold_cleared_calls(std::vector<ai::ChatMessage>& history, size_t start, size_t keep);

} // namespace quarnel::agent
