// keys/paste_route.h: where a bracketed paste goes: a busy window swallows it, a window with a
// text field takes it under that field's rules, pasted file paths become attachments, and the
// rest goes into the input line through the line editor. UI thread only.
#pragma once

#include <string_view>

#include "app/fwd.h"
#include "keys/key_outcomes.h"
#include "keys/line_editor.h"

namespace quarnel::keys {

// The paste's outcome, or (`to_editor`) the line editor's result for the caller to finish.
struct PasteRoute {
    bool to_editor = false;
    KeyOutcome outcome;
    EditResult edit;
};

PasteRoute paste_route(app::AppState& state, std::string_view text);

// The text as one paste of the input line's editor, which cleans it and makes a long one a
// paste chip.
EditResult editor_paste(app::AppState& state, std::string_view text);

// Passes (NotHandled) when every character is a line feed or printable; otherwise refuses the
// role text with its message.
KeyOutcome role_text_check(app::AppState& state, std::string_view text);

// The first line of a paste for a one-line field: up to the first LF, a CR before it dropped.
std::string_view paste_first_line(std::string_view text);

} // namespace quarnel::keys
