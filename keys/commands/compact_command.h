// keys/commands/compact_command.h: `/compact`: the history folded now, keeping what the words name,
// or the picker of the ways to fold it. UI thread only.
#pragma once

#include <optional>
#include <string_view>

#include "app/fwd.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// The picker rows' two action marks: a row that runs its command as it stands, and one that
// puts its command on the input line for the person to finish.
inline constexpr uint8_t PICKER_ROW_RUNS = 1;
inline constexpr uint8_t PICKER_ROW_TO_LINE = 2;

// `/compact now`, `/compact WORDS`, or the picker "compact · fold the history" without words.
KeyOutcome slash_compact(app::AppState& state, std::string_view words);

// Folds the history now, keeping what `keep` names; one fold at a time.
KeyOutcome compact_now(app::AppState& state, std::optional<std::string_view> keep);

} // namespace quarnel::keys
