// transcript/followups_record.h: a follow-up list that is finished with, written into the
// transcript as a record of what was offered: picked rows (✓), the others struck through (✗),
// their stars, and a header word when none was picked. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/fwd.h"

namespace quarnel::transcript {

// The kinds of a finished list.
inline constexpr uint8_t FOLLOWUPS_SENT_ONE = 0;   // bits 8-15: its number 1-8
inline constexpr uint8_t FOLLOWUPS_SENT_SOME = 1;  // bits 8-15: the chosen set
inline constexpr uint8_t FOLLOWUPS_OWN_PROMPT = 2;
inline constexpr uint8_t FOLLOWUPS_DISMISSED = 3;
inline constexpr uint8_t FOLLOWUPS_UNANSWERED = 4;
// Bit 16 of the kind word: the sent text was edited first.
inline constexpr uint32_t FOLLOWUPS_EDITED = 1u << 16;

// The kind word as the log carries it: bits 0-7 the kind, 8-15 a number or set, bit 16 edited.
uint32_t followups_kind_word(uint8_t kind, uint8_t number_or_set, bool edited);

// Unpacks the kind word and writes the record.
void followups_item_render(app::AppState& state, std::span<const std::string> items, uint32_t kind_word);

// Writes the record: a blank separator, the header word of kinds 2-4, one row (or more, wrapped
// to the terminal less 4 cells) per item. `ratings`, one per item, stand in for the items'
// leading star markers.
void followups_render(app::AppState& state, std::span<const std::string> items,
                      const std::optional<std::vector<uint8_t>>& ratings, uint8_t kind, uint8_t chosen, bool edited);

} // namespace quarnel::transcript
