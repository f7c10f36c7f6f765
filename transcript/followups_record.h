// transcript/followups_record.h: a follow-up list that is finished with, written into the
// transcript as a record of what was offered: picked rows (✓), the others struck through (✗),
// their stars, and a header word when none was picked. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/app_state.h"

namespace quarnel::transcript {

// The kinds of a finished list.
inline constexpr uint8_t FOLLOWUPS_SENT_ONE = 0;
inline constexpr uint8_t FOLLOWUPS_SENT_SOME = 1;
inline constexpr uint8_t FOLLOWUPS_OWN_PROMPT = 2;
inline constexpr uint8_t FOLLOWUPS_DISMISSED = 3;
inline constexpr uint8_t FOLLOWUPS_UNANSWERED = 4;

// Writes the record: a blank separator, the header word of kinds 2-4, one row (or more, wrapped
// to the terminal less 4 cells) per item. `ratings`, one per item, stand in for the items'
// leading star markers.
void followups_render(app::AppState& state, std::span<const std::string> items,
                      const std::optional<std::vector<uint8_t>>& ratings, uint8_t kind, uint8_t chosen, bool edited);

} // namespace quarnel::transcript
