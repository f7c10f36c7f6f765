// keys/prompt_buttons.h: the ten mode commands that a button of the commands picker puts at the
// start of the prompt, the left clicks on the picker and on the prompt's text, and the interrupt
// key (Ctrl+C on an empty prompt): what it stops, and the two presses that quit. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/fwd.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

inline constexpr size_t MODE_COMMAND_COUNT = 10;
// The mode that counts when the `prompt_button` setting names none: /interview.
inline constexpr uint8_t MODE_DEFAULT = 1;

// The index of the `prompt_button` setting's mode (a name without "/").
uint8_t mode_from_setting(const state::Settings& settings);
// The mode command at the start of the text (after leading white space, followed by white space
// or the end): its index and the byte range it takes.
struct ModeAtStart {
    uint8_t index = 0;
    size_t start = 0;
    size_t end = 0;
};
std::optional<ModeAtStart> mode_command_at_start(std::string_view text);

// Puts mode `index` at the start of the prompt and remembers it; sends the line at once when it
// holds a task (or the mode needs none: /enhance, /boost).
KeyOutcome mode_command_press(app::AppState& state, uint8_t index);

// A left click on the commands picker's rows or on the prompt's text; NotHandled elsewhere.
KeyOutcome prompt_click(app::AppState& state, uint64_t row, uint64_t column);

// The frame line of the stash row when it was drawn (a stash held, no question open).
std::optional<uint64_t> stash_row(const app::AppState& state);
// A left click on the stash row swaps the stash with the typed prompt; NotHandled elsewhere.
KeyOutcome stash_row_click(app::AppState& state, uint64_t row);
// A left click on the git, goal, todo or jobs part of the rule above the input runs that part's
// panel action; NotHandled elsewhere.
KeyOutcome status_chip_click(app::AppState& state, uint64_t row, uint64_t column);

// Stops a running turn or `!` command; NotHandled when nothing runs.
KeyOutcome active_work_stop(app::AppState& state);
// Ctrl+C once the line editor found the line empty: the ultra cycle is left to /stop, running
// work stops, a pending next-step request is dropped; at rest the first press arms quitting
// ("Ctrl+C again — quit" in the hint row) and the second goes to the quit guard.
KeyOutcome interrupt_request(app::AppState& state);

} // namespace quarnel::keys
