// keys/key_outcome.h: the outcome kinds that the key, click and paste handlers of the prompt
// return (a KeyOutcome is the app's UiAction with these variant numbers). Plain values.
#pragma once

#include <cstdint>

#include "app/app_effect.h"

namespace quarnel::keys {

using app::KeyOutcome;

// Taken, nothing to draw again.
inline constexpr uint8_t OUTCOME_NOTHING = 0;
// Taken, the screen is drawn again.
inline constexpr uint8_t OUTCOME_REDRAW = 1;
inline constexpr uint8_t OUTCOME_START_TURN = 2;
inline constexpr uint8_t OUTCOME_EXTERNAL_EDITOR = 5;
// The input line has just begun a slash command.
inline constexpr uint8_t OUTCOME_SLASH_STARTED = 12;
inline constexpr uint8_t OUTCOME_START_AFRESH = 13;
// Rewind to before the person's last message.
inline constexpr uint8_t OUTCOME_REWIND = 20;
// Write the offered permission rule (its text) into the person's rules.
inline constexpr uint8_t OUTCOME_WRITE_RULE = 41;
// Not taken: the next handler is asked. Never leaves the dispatch.
inline constexpr uint8_t OUTCOME_NOT_HANDLED = 71;
// End the session (the quit guard let it through).
inline constexpr uint8_t OUTCOME_QUIT = 75;

inline KeyOutcome outcome(uint8_t kind)
{
    KeyOutcome out;
    out.variant = kind;
    return out;
}
inline bool outcome_is(const KeyOutcome& out, uint8_t kind) { return out.variant == kind; }
inline bool outcome_taken(const KeyOutcome& out) { return out.variant != OUTCOME_NOT_HANDLED; }

} // namespace quarnel::keys
