// keys/picker_window_keys.cpp: moving in the picker and taking a row.
#include "keys/picker_window_keys.h"
#include "app/app_state.h"

#include <algorithm>

#include "keys/commands/compact_command.h"
#include "keys/grey_tail.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

namespace {

using console::KeyTag;

// The rows a page key moves by.
constexpr size_t PICKER_PAGE_ROWS = 10;

} // namespace

app::KeyOutcome picker_window_keys(app::AppState& state, const console::KeyEvent& key, const PickerLineRun& run)
{
    app::PickerWindow& picker = state.rewind_picker;
    if (picker.rows.empty())
        return outcome(OUTCOME_NOT_HANDLED);
    const size_t last = picker.rows.size() - 1;
    size_t& at = picker.selected;
    at = std::min(at, last);
    const bool ctrl_c = key.code.tag() == KeyTag::Char && key.mods == console::MOD_CTRL &&
                        (key.code.ch() == U'c' || key.code.ch() == U'C');
    if (ctrl_c || (key.code.tag() == KeyTag::Esc && key.mods == console::MOD_NONE)) {
        picker = {};
        return outcome(OUTCOME_REDRAW);
    }
    switch (key.code.tag()) {
    case KeyTag::Up: at = at == 0 ? last : at - 1; return outcome(OUTCOME_REDRAW);
    case KeyTag::Down: at = at == last ? 0 : at + 1; return outcome(OUTCOME_REDRAW);
    case KeyTag::PageUp: at = at > PICKER_PAGE_ROWS ? at - PICKER_PAGE_ROWS : 0; return outcome(OUTCOME_REDRAW);
    case KeyTag::PageDown: at = std::min(at + PICKER_PAGE_ROWS, last); return outcome(OUTCOME_REDRAW);
    case KeyTag::Home: at = 0; return outcome(OUTCOME_REDRAW);
    case KeyTag::End: at = last; return outcome(OUTCOME_REDRAW);
    case KeyTag::Wheel:
        at = key.code.up() ? (at == 0 ? 0 : at - 1) : std::min(at + 1, last);
        return outcome(OUTCOME_REDRAW);
    case KeyTag::Enter: {
        if (key.mods != console::MOD_NONE)
            return outcome(OUTCOME_REDRAW);
        const app::PickerRow row = picker.rows[at];
        picker = {};
        picker.chosen = true;
        if (row.style == PICKER_ROW_TO_LINE) {
            line_editor_set_text(state, row.command + " ");
            return outcome(OUTCOME_REDRAW);
        }
        if (!run)
            return outcome(OUTCOME_REDRAW);
        const app::KeyOutcome out = run(state, row.command);
        return outcome_taken(out) ? out : outcome(OUTCOME_REDRAW);
    }
    default: return outcome(OUTCOME_REDRAW);
    }
}

} // namespace quarnel::keys
