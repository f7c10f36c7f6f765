// app/input_box.cpp: whole-text replacement of the input line.
#include "app/input_box.h"

#include <algorithm>

namespace quarnel::app {

void input_replace_text(AppState& state, std::string_view text, bool keep_chips)
{
    line_text_replace(state.input, text, keep_chips);
}

// Edit merging, the yank state and the remembered column are dropped even when the text is the
// same.
void line_text_replace(LineEditor& ed, std::string_view text, bool keep_chips)
{
    // An identical text adds no undo step and keeps the redo steps and history browsing.
    if (ed.text != text) {
        ed.browsing = false;
        ed.saved_line.clear();
        ed.redo.clear();
        editor_push_undo(ed.undo, ed.text, ed.cursor);
        ed.last_edit = EDIT_OTHER;
    }
    ed.yank_active = false;
    ed.last_kill = KILL_NONE;
    ed.text.assign(text);
    ed.cursor = ed.text.size();
    ed.goal_col.reset();
    // Asked after the undo push, so a placeholder in the text just replaced counts as held and its
    // paste survives for an undo.
    if (!keep_chips && !line_pastes_held(ed))
        ed.pastes.clear();
}

bool line_pastes_held(const LineEditor& ed)
{
    const auto holds = [&](std::string_view text) {
        return std::ranges::any_of(ed.pastes, [&](const PastePair& p) {
            // An empty placeholder is skipped because find would match it in every string.
            return !p.placeholder.empty() && text.find(p.placeholder) != std::string_view::npos;
        });
    };
    for (const UndoSteps* steps : {&ed.undo, &ed.redo})
        for (size_t i = 0; i < steps->size(); ++i)
            if (holds(steps->step_text(i)))
                return true;
    return std::ranges::any_of(ed.kill_ring, holds);
}

} // namespace quarnel::app
