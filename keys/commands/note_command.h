// keys/commands/note_command.h: `/note` (and `/notes`): the terminal notes' state, their mode for
// this session, and the refusal outside the drovik terminal. UI thread.
#pragma once

#include <string_view>

#include "app/fwd.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

inline constexpr std::string_view NOTE_NOT_IN_DROVIK = "note: drovik notes are only available in fullscreen inside drovik";

KeyOutcome slash_note(app::AppState& state, std::string_view words);

} // namespace quarnel::keys
