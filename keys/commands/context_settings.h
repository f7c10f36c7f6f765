// keys/commands/context_settings.h: the history-folding settings that `/context keep|clear|
// window|compact VALUE` sets for this session: each reads its value word, stores it in the live
// settings (the next turn reads them) and answers, or refuses the word with its own line and
// changes nothing. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/fwd.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// A number of tokens: digits (underscores and one leading '+' allowed) with an optional k or m,
// one decimal after a point only with the suffix (1.5m); never 0.
std::optional<uint64_t> token_count_parse(std::string_view text);

// Each answers with one notice, the value refused or taken; a taken value is in force at once
// and reaches settings.toml only when the settings are saved.
// `compact_at`: a share from 1 to 100 (trailing '%' allowed), or off.
KeyOutcome context_compact_command(app::AppState& state, std::string_view value);
// The `[windows]` entry of the model in use: a number of tokens, or auto (the entry removed).
KeyOutcome context_window_command(app::AppState& state, std::string_view value);
// `clear_tools`: a number of tokens, or off.
KeyOutcome context_clear_command(app::AppState& state, std::string_view value);
// `compact_keep`: a share from 0 to 50 (trailing '%' allowed), or off.
KeyOutcome context_keep_command(app::AppState& state, std::string_view value);

} // namespace quarnel::keys
