// keys/commands/context_settings.h: the history-folding settings that `/context keep|clear|
// window|compact VALUE` sets for this session: each reads its value word, stores it in the live
// settings (the next turn reads them) and answers, or refuses the word with its own line and
// changes nothing. UI thread only.
#pragma once

#include <string_view>

#include "app/app_state.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// `compact_keep`: a share from 0 to 50 (a last '%' allowed), or off.
KeyOutcome context_keep_set(app::AppState& state, std::string_view value);
// `clear_tools`: a number of tokens (100k, 150000), or off.
KeyOutcome context_clear_set(app::AppState& state, std::string_view value);
// The `[windows]` entry of the model in use: a number of tokens (131072, 200k, 1m), or auto
// (the entry removed: the window the model reports).
KeyOutcome context_window_set(app::AppState& state, std::string_view value);
// `compact_at`: a share from 1 to 100, or off.
KeyOutcome context_compact_set(app::AppState& state, std::string_view value);

} // namespace quarnel::keys
