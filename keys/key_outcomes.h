// keys/key_outcomes.h: the outcome kinds that the key, click and paste handlers return (a
// KeyOutcome is the app's UiAction with these variant numbers), and the one way to make one.
// Plain values.
#pragma once

#include <cstdint>

#include "app/ui_action.h"
#include "app/signin_offer.h"

namespace quarnel::keys {

using app::KeyOutcome;

inline constexpr uint8_t OUTCOME_NOTHING = 0;  // taken, nothing to draw again
inline constexpr uint8_t OUTCOME_REDRAW = 1;   // taken, the screen is drawn again
inline constexpr uint8_t OUTCOME_START_TURN = 2;
inline constexpr uint8_t OUTCOME_STOP_TURN = 3; // stop the running turn and the command it runs
inline constexpr uint8_t OUTCOME_STEER_NOW = 4; // texts[0] went into the running turn: take it now
inline constexpr uint8_t OUTCOME_EXTERNAL_EDITOR = 5;
inline constexpr uint8_t OUTCOME_SLASH_STARTED = 12; // the input line has just begun a slash command
inline constexpr uint8_t OUTCOME_START_AFRESH = 13;  // a fresh conversation
inline constexpr uint8_t OUTCOME_EXTENSION_COMMAND = 14; // texts[0] the command word, texts[1] its words
inline constexpr uint8_t OUTCOME_RESUME_SESSION = 15; // texts[0] the session when named; none: the list
inline constexpr uint8_t OUTCOME_EFFORT_CHOSEN = 16;  // numbers: 1 when the level was saved, the level
inline constexpr uint8_t OUTCOME_SESSION_OUTPUT_LIMIT_SET = 17; // numbers[0]: the session's output limit
inline constexpr uint8_t OUTCOME_SESSION_SPEED_TIER_SET = 18;   // texts[0]: the tier, written to the file at once
inline constexpr uint8_t OUTCOME_REFRESH_FOLLOWUPS = 32; // numbers[0]: the generation; texts: the current choices
inline constexpr uint8_t OUTCOME_SAVE_WITH_LEVELS = 27; // write the settings files: the levels became the model's own
inline constexpr uint8_t OUTCOME_RELAY_RESTART = 37;     // numbers[0]: the relay command (5: reconnect as now set)
inline constexpr uint8_t OUTCOME_COMPACTOR_CHANGED = 39; // texts: the compactor model (none: empty)
inline constexpr uint8_t OUTCOME_USE_LIMIT_RESET = 72; // texts[0]: the account whose limit reset is used
inline constexpr uint8_t OUTCOME_USAGE_ACCOUNT = 87;   // texts[0] the account, texts[1] the model: fresh figures for `/usage`
inline constexpr uint8_t OUTCOME_COMPACT_HISTORY = 30; // texts: what the summary must keep (none: nothing named)
inline constexpr uint8_t OUTCOME_REWIND = 20;        // numbers: none, the list; else N, back to before message N
inline constexpr uint8_t OUTCOME_SESSION_ACTION = 8; // numbers[0] the action, texts[0] the session
inline constexpr uint8_t SESSION_ACTION_PIN = 1;
inline constexpr uint8_t SESSION_ACTION_DELETE = 2;
inline constexpr uint8_t OUTCOME_RENAME_SESSION = 9; // texts[0]: the session's new name (may be empty)
inline constexpr uint8_t OUTCOME_THEME_CHANGED = 28; // texts[0] the theme's name
inline constexpr uint8_t OUTCOME_CHECKER_SET = 38;   // texts: the checker (none or empty: cleared); numbers[0]: its effort level, 6 unset
inline constexpr uint8_t OUTCOME_WRITE_RULE = 41;    // write the offered permission rule (its text)
// The sign-in choices and the pending request (the accounts window at its section) are the app's.
using app::OUTCOME_OUTSIDE_AGENT_SIGN_IN;
using app::OUTCOME_RUN_PENDING_REQUEST;
using app::OUTCOME_SIGN_IN;
inline constexpr uint8_t OUTCOME_ASK_BALANCE = 55;   // texts[0]: the account whose sign-in is checked
inline constexpr uint8_t OUTCOME_ATTACH_CLIPBOARD = 6; // read the clipboard's image into the attachments
inline constexpr uint8_t OUTCOME_GENERATE_IMAGE = 7;   // texts[0]: the words after /image, run on an errand
inline constexpr uint8_t OUTCOME_SAVE_SETTINGS = 50; // the settings changed in memory: write them
inline constexpr uint8_t OUTCOME_SIDEBAR_SET = 58;   // numbers[0]: the new state::SidebarMode
inline constexpr uint8_t OUTCOME_INDEX_MODE_SET = 73; // numbers[0]: the new state::IndexMode, for settings.toml
inline constexpr uint8_t OUTCOME_SWITCH_MODEL = 52;
inline constexpr uint8_t OUTCOME_OPEN_LINK = 60;     // open texts[0] in the browser
inline constexpr uint8_t OUTCOME_COPY = 68;          // copy texts[0] to the clipboard, texts[1] the label
inline constexpr uint8_t OUTCOME_FIND_IN_TRANSCRIPT = 69; // find texts[0] (may be empty) in the transcript
inline constexpr uint8_t OUTCOME_NOT_HANDLED = 71;   // not taken: the next handler is asked
inline constexpr uint8_t OUTCOME_LEAN_SETTING = 83; // numbers[0]: the lean_check offer (0 auto, 1 on, 2 as it is)
inline constexpr uint8_t OUTCOME_QUIT = 75;          // end the session (the quit guard let it through)
inline constexpr uint8_t OUTCOME_REFRESH_MODEL_CATALOG = 86; // fetch the model list of account texts[0]

inline KeyOutcome outcome(uint8_t kind)
{
    KeyOutcome out;
    out.variant = kind;
    return out;
}
inline bool outcome_is(const KeyOutcome& out, uint8_t kind) { return out.variant == kind; }
inline bool outcome_taken(const KeyOutcome& out) { return out.variant != OUTCOME_NOT_HANDLED; }

} // namespace quarnel::keys
