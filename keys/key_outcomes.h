// keys/key_outcomes.h: the outcome kinds the key handlers of the windows return, and the one way
// to make an outcome of a kind. Plain values.
#pragma once

#include <cstdint>

#include "app/app_effect.h"

namespace quarnel::keys {

inline constexpr uint8_t OUTCOME_NOTHING = 0;       // taken, nothing to draw again
inline constexpr uint8_t OUTCOME_REDRAW = 1;        // taken, draw again
inline constexpr uint8_t OUTCOME_START_AFRESH = 13; // a fresh conversation
inline constexpr uint8_t OUTCOME_OPEN_ACCOUNTS = 53; // the models and accounts window on its accounts
inline constexpr uint8_t OUTCOME_COPY = 68;         // copy texts[0] to the clipboard, texts[1] the label
inline constexpr uint8_t OUTCOME_NOT_HANDLED = 71;  // not taken: the next handler gets the key

inline app::KeyOutcome key_outcome(uint8_t kind)
{
    app::KeyOutcome outcome;
    outcome.variant = kind;
    return outcome;
}

inline bool key_taken(const app::KeyOutcome& outcome) { return outcome.variant != OUTCOME_NOT_HANDLED; }

} // namespace quarnel::keys
