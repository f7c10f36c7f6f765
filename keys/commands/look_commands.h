// keys/commands/look_commands.h: `/model`, `/theme` and the effort words of `/effort`
// (`/thinking`): the model switched, the colour theme set by name, the session's effort level
// set or saved for the model. UI thread only.
#pragma once

#include <array>
#include <string_view>

#include "app/fwd.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// The theme names `/theme` takes besides "auto", in the order its refusal lists them.
extern const std::array<std::string_view, 29> THEME_NAMES;

// `/theme NAME` or `/theme auto`: the theme in force and in the settings at once, the outcome
// carries the name for the palette and the write; an unknown name is refused with the list.
KeyOutcome slash_theme(app::AppState& state, std::string_view words);

// `/model`, `/models` and `/settings` with the words after them: `MODEL@ACCOUNT`, `@ACCOUNT` or the
// label of a composite switches the session's model; anything else opens the models page.
KeyOutcome slash_model(app::AppState& state, std::string_view words);

// `/effort save` keeps the level in force (with the model's output limit) for the model;
// `/effort LEVEL` sets the session's level when the model takes it. No words: the effort window.
KeyOutcome slash_effort_words(app::AppState& state, std::string_view words);

// `/accounts` (the models and accounts window on its accounts page) and `/setup` (the set-up
// guide); `word` is the command word as typed.
KeyOutcome slash_accounts_setup(app::AppState& state, std::string_view word, std::string_view words);

// `/switch [PAIR]`: the session on a composite moves to its next usable pair, or to the pair the
// words name (`MODEL@ACCOUNT`, an account or a model), taking the composite's effort for it.
KeyOutcome slash_switch(app::AppState& state, std::string_view words);

} // namespace quarnel::keys
