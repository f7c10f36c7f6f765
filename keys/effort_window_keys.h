// keys/effort_window_keys.h: the keys of the effort window (Ctrl+T): moving between its four
// columns and along their values, each value applied the moment the cursor reaches it. UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "ai/effort.h"
#include "app/fwd.h"
#include "app/ui_action.h"
#include "console/input_event.h"

namespace quarnel::keys {

// What applying a value needs from the session's commands. Any may be empty: the value is then
// not applied and the footer says it is not available yet.
struct EffortWindowApply {
    std::function<app::KeyOutcome(app::AppState&, ai::EffortLevel)> level;
    std::function<app::KeyOutcome(app::AppState&, uint64_t tokens)> output_limit;
    std::function<app::KeyOutcome(app::AppState&, std::string_view tier)> speed;
    // The session's level and limit become the model's own (Ctrl+S).
    std::function<app::KeyOutcome(app::AppState&)> save_as_model_own;
};

// Every key while the effort window is open; NotHandled for a character (the window closes and
// the character goes to the input line), NotHandled also when the window is closed.
app::KeyOutcome effort_window_key(app::AppState& state, const console::KeyEvent& key, const EffortWindowApply& apply);

} // namespace quarnel::keys
