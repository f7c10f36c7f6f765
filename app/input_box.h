// app/input_box.h: the input line edits that applying events makes. UI thread only.
#pragma once

#include <string_view>

#include "app/app_state.h"

namespace quarnel::app {

// Replaces the whole text: when it differs, history browsing ends and the earlier text and cursor
// become one undo step (at most 64 kept) and the last edit is a replacement; the cursor goes to
// the end, the remembered column and the edit merging are dropped, and the paste placeholders go
// unless `keep_chips` or an undo step or a kill still holds one of them.
void input_replace_text(AppState& state, std::string_view text, bool keep_chips = false);
// The same on the line record alone.
void line_text_replace(LineEditor& ed, std::string_view text, bool keep_chips);
// Whether an undo or redo step or a kill-ring entry holds a paste's placeholder, which an undo or
// a yank can bring back into the line.
bool line_pastes_held(const LineEditor& ed);

} // namespace quarnel::app
