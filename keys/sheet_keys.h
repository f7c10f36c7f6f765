// keys/sheet_keys.h: the keys of the open sheet (the text viewer): scrolling, the find bar and
// its matches, closing; a key the sheet has no use for closes it and goes on to the prompt. UI
// thread only.
#pragma once

#include "app/app_state.h"
#include "console/input_event.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// Opens the find bar with one character already typed as the whole find text; the view stays.
void sheet_find_start(app::SheetState& sheet, char32_t ch);

// The keys that close a sheet in its viewing mode: q, Enter, Esc and F1, without modifiers.
bool sheet_close_key(const console::KeyEvent& key);

// Any open sheet's key. NotHandled after closing the sheet for a key that is the prompt's.
KeyOutcome sheet_key(app::AppState& state, const console::KeyEvent& key);

} // namespace quarnel::keys
