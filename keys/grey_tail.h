// keys/grey_tail.h: the grey tail after the cursor (an earlier prompt or the suggester's text that
// continues the typed words), when the suggester is to be asked, the keys that take the tail,
// and two small input-line utilities. UI thread only.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "app/fwd.h"
#include "console/input_event.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// After every change of the input line: chooses the tail and arms (now + 500 ms) or disarms the
// suggester.
void grey_tail_update(app::AppState& state, std::chrono::steady_clock::time_point now);
bool suggester_should_ask(const app::AppState& state);
// The part of the tail that follows the typed text, or none.
std::optional<std::string_view> grey_tail_suffix(const app::AppState& state);
// Tab, and Right, at the end of the input: take the tail; else Right with the commands button
// drawn highlights the mode used last; else, at rest with a suggester set, ask it now (without
// colours a notice says the tail cannot be shown). NotHandled before the end of the input.
KeyOutcome grey_tail_keys(app::AppState& state, const console::KeyEvent& key,
                          std::chrono::steady_clock::time_point now);

// The text after a leading "/role" (after white space), or none; "/roles" is no /role command.
std::optional<std::string_view> role_command_rest(std::string_view text);
// Makes `text` the input line (an undo step when it differs, cursor at the end, paste chips
// dropped), then refreshes the command menu.
void line_editor_set_text(app::AppState& state, std::string_view text);

} // namespace quarnel::keys
