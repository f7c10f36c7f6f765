// keys/focus_rows.h: the focus modes of the input area that hold a row or a line of their own:
// the pull-request comment being written in the prompt (Esc drops it, Enter posts it through the
// git action thread), the side panel's rows after F6 (moves, the scroll that keeps the row in
// sight, giving the keys back) and the subagent rows under the input. UI thread only.
#pragma once

#include <cstdint>

#include "app/fwd.h"
#include "console/input_event.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// An account that waits for its sign-in (after a refused key or a failed turn): Ctrl+L, or Enter
// on the empty input, starts the sign-in the waiting hint offers.
KeyOutcome pending_account_keys(app::AppState& state, const console::KeyEvent& key);

// Esc and Enter without modifiers while a composer is active; every other key goes on.
KeyOutcome composer_keys(app::AppState& state, const console::KeyEvent& key);

// The side panel's rows while it holds the keys and is still on the screen; a panel that left
// the screen, or a key it does not use, drops the focus and the key goes on.
KeyOutcome side_panel_focus_keys(app::AppState& state, const console::KeyEvent& key);

// The subagent rows under the input while one of them has the focus (its name is the selected
// subagent); a subagent that is gone, or a key the rows do not use, drops the focus.
KeyOutcome subagent_row_keys(app::AppState& state, const console::KeyEvent& key);
// Down on the input's last row: the first running subagent takes the focus (Nothing when none runs).
KeyOutcome subagent_rows_enter(app::AppState& state);

// The scroll offset that brings panel line `line` into the view, from the offset `s`, the covered
// top rows `k`, the content lines `n` and the panel rows `r`.
uint64_t side_panel_scroll_to(uint64_t line, uint64_t s, uint64_t k, uint64_t n, uint64_t r);

} // namespace quarnel::keys
