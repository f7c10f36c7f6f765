// app/input_box.h: the input box edits that applying events makes. UI thread only.
#pragma once

#include <string>

#include "app/app_state.h"

namespace quarnel::app {

// Replaces the whole text: the earlier text goes on the undo history when it differs (at most 64
// steps kept), the cursor goes to the end, the last edit is the whole-text kind; the chips are
// dropped unless `keep_chips`.
void input_replace_text(AppState& state, std::string text, bool keep_chips = false);

} // namespace quarnel::app
