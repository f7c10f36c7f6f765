// app/input_box.cpp: whole-text replacement of the input box.
#include "app/input_box.h"

namespace quarnel::app {

void input_replace_text(AppState& state, std::string text, bool keep_chips)
{
    if (state.input_text != text) {
        if (state.input_undo.size() >= INPUT_UNDO_MAX)
            state.input_undo.erase(state.input_undo.begin());
        state.input_undo.push_back({std::move(state.input_text), state.input_cursor});
    }
    state.input_text = std::move(text);
    state.input_cursor = state.input_text.size();
    state.input_last_edit = EDIT_KIND_WHOLE_TEXT;
    if (!keep_chips)
        state.input_chips.clear();
}

} // namespace quarnel::app
