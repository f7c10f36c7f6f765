// app/shell_bang.h: a line typed with "!" runs as a shell command between turns, and the cleaning
// of the texts that /ship asks the model for. UI thread only.
#pragma once

#include <string>
#include <string_view>
#include <functional>
#include <optional>

#include "app/ui_action.h"
#include "app/fwd.h"

namespace quarnel::app {

// Accepts the command (the action that runs it, the job opened in the transcript) or refuses it
// (the text goes back to the input box, the flash line says why).
UiAction shell_bang_run(AppState& state, std::string command, std::string_view submitted, Instant now);

// True while a `!` command of the person's runs.
bool shell_bang_running(const AppState& state);

// The text cleaned as the step uses it: code fences gone, only line breaks and printable
// characters kept, at most 16384 bytes, trimmed.
std::string ship_text_clean(std::string_view text);

} // namespace quarnel::app
