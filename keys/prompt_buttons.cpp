// keys/prompt_buttons.cpp: the mode commands, the prompt's clicks and the interrupt key.
#include "keys/prompt_buttons.h"

#include <algorithm>

#include "app/notices.h"
#include "keys/command_menu.h"
#include "keys/input_geometry.h"
#include "keys/line_editor.h"
#include "keys/prompt_keys.h"
#include "keys/prompt_keys_calls.h"
#include "keys/running_keys.h"
#include "keys/side_targets.h"
#include "keys/commands/stash_command.h"
#include "screen/commands_picker.h"
#include "screen/live_rows.h"
#include "screen/side_panel.h"
#include "text/white_space.h"
#include "app/commands_picker_state.h"
#include "app/frame_state.h"
#include "app/running_keys_state.h"

namespace quarnel::keys {

namespace {

// Turns mode presses, left clicks and the interrupt key into edits of the input line, submissions
// or stop requests. A mode press finds the command already at the start of the line, rewrites it
// in undoable steps, and hands the line to editor_submit_line once it has something to send. The
// click handlers answer NotHandled for a cell that is not theirs, so a caller can try them one
// after another. The interrupt key works down from the ultra cycle through running work and a
// pending request to quitting, with ctrl_c_armed carrying the first press over to the second.
std::string_view mode_name(uint8_t index) { return screen::COMMANDS_PICKER_ENTRIES[index].command; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One undoable step of the line: the text before it is recorded, then the change made.
void undoable(LineEditor& ed, std::string text, size_t cursor)
{
    // The old text and cursor must be recorded before they are overwritten below. The redo list is
    // emptied because its entries no longer follow from the new text.
    editor_push_undo(ed.undo, ed.text, ed.cursor);
    ed.redo = {};
    ed.text = std::move(text);
    ed.cursor = cursor;
    ed.last_edit = EDIT_OTHER;
    ed.last_kill = KILL_NONE;
    ed.yank_active = false;
    ed.browsing = false;
    ed.goal_col.reset();
}

// The ultra cycle is active: it asks, approves, works or judges.
bool ultra_active(const app::AppState& state) { return state.cycle_state.phase >= 2; }

} // namespace

uint8_t mode_from_setting(const state::Settings& settings)
{
    if (!settings.prompt_button)
        return MODE_DEFAULT;
    // The table's names carry a leading slash and the setting does not, so the slash is cut before
    // comparing. A name that matches no entry falls through to the default, like an unset one.
    for (uint8_t i = 0; i < MODE_COMMAND_COUNT; ++i)
        if (mode_name(i).substr(1) == *settings.prompt_button)
            return i;
    return MODE_DEFAULT;
}

std::optional<ModeAtStart> mode_command_at_start(std::string_view text)
{
    size_t start = 0;
    while (start < text.size() && is_blank(text[start]))
        ++start;
    for (uint8_t i = 0; i < MODE_COMMAND_COUNT; ++i) {
        const std::string_view name = mode_name(i);
        const size_t end = start + name.size();
        // The byte after the name must be blank or the end, so "/boosted" is not taken for
        // "/boost". For "  /boost x" the result has start 2 and end 8; the blanks around the
        // command are outside the range.
        if (text.substr(start).starts_with(name) && (end == text.size() || is_blank(text[end])))
            return ModeAtStart{i, start, end};
    }
    return std::nullopt;
}

KeyOutcome mode_command_press(app::AppState& state, uint8_t index)
{
    // Checked first because mode_name indexes the table without a check of its own.
    if (index >= MODE_COMMAND_COUNT)
        return outcome(OUTCOME_NOT_HANDLED);
    state.prompt_area.picker_selection = app::PICKER_CLOSED;
    const std::string_view name = mode_name(index);
    if (state.settings.prompt_button != name.substr(1))
        state.settings.prompt_button = std::string(name.substr(1));

    LineEditor& ed = state.input;
    const std::optional<ModeAtStart> present = mode_command_at_start(ed.text);
    if (!present) {
        // Two undo steps, the space and then the name. "fix it" with the cursor at 3 becomes " fix
        // it" at 4, then "/boost fix it" at 10, so the cursor stays on the same letter.
        undoable(ed, " " + ed.text, ed.cursor + 1);
        undoable(ed, std::string(name) + ed.text, ed.cursor + name.size());
    } else if (present->index != index) {
        std::string text = ed.text;
        // Only the command's own bytes are swapped; leading blanks and the task after it stay.
        // When the same command is already there, neither branch runs and no undo step is
        // recorded.
        text.replace(present->start, present->end - present->start, name);
        undoable(ed, std::move(text), ed.cursor);
    }
    if (ed.cursor != ed.text.size())
        undoable(ed, ed.text, ed.text.size());

    // Searched again because the edits above moved the offsets. `rest` is a view into the line's
    // text, so it must be used before the submission changes that text.
    const std::optional<ModeAtStart> now = mode_command_at_start(ed.text);
    const std::string_view rest = text::trim_unicode_white_space(std::string_view(ed.text).substr(now ? now->end : 0));
    const bool needs_task = name != "/enhance" && name != "/boost";
    if (rest.empty() && needs_task) {
        command_menu_update(state);
        return outcome(OUTCOME_REDRAW);
    }
    // A line that could not be sent stays as it was.
    KeyOutcome out = editor_submit_line(state);
    command_menu_update(state);
    // The press has already closed the picker and may have edited the line, so a submission that
    // reports Nothing still needs a redraw.
    return outcome_is(out, OUTCOME_NOTHING) ? outcome(OUTCOME_REDRAW) : out;
}

KeyOutcome prompt_click(app::AppState& state, uint64_t row, uint64_t column)
{
    const app::CommandsPickerState& picker = *state.commands_picker;
    // The row is compared with the first line before the subtraction, since unsigned values would
    // wrap. The distance from that line is the mode's index: a click two lines below it presses
    // index 2.
    if (state.prompt_area.picker_selection < app::PICKER_CLOSED && picker.drawn && row >= picker.first_overlaid_line &&
        row - picker.first_overlaid_line < MODE_COMMAND_COUNT && column >= picker.left_column &&
        column < picker.left_column + picker.width) {
        KeyOutcome out = mode_command_press(state, uint8_t(row - picker.first_overlaid_line));
        if (outcome_taken(out))
            return out;
    }
    const std::optional<size_t> offset = input_cell_to_offset(state, row, column);
    if (!offset)
        return outcome(OUTCOME_NOT_HANDLED);
    if (line_editor_click_at(state.input, *offset))
        command_menu_update(state);
    return outcome(OUTCOME_REDRAW);
}

std::optional<uint64_t> stash_row(const app::AppState& state)
{
    // A negative line means the stash row is not on the screen, even though a stash is held.
    if (!state.stash || state.frame->stash_line < 0)
        return std::nullopt;
    return uint64_t(state.frame->stash_line);
}

KeyOutcome stash_row_click(app::AppState& state, uint64_t row)
{
    // An empty optional equals no row number, so a row that was not drawn never matches.
    if (stash_row(state) != row)
        return outcome(OUTCOME_NOT_HANDLED);
    stash_put_aside(state);
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome status_chip_click(app::AppState& state, uint64_t row, uint64_t column)
{
    const app::PromptAreaLayout& area = state.prompt_area;
    // The chips sit on the rule one line above the input. The test for zero comes before the
    // subtraction, which would otherwise wrap.
    if (!area.rules_shown || !area.input_top_line || *area.input_top_line == 0 || row != *area.input_top_line - 1)
        return outcome(OUTCOME_NOT_HANDLED);
    const app::RuleLayout& rule = state.frame->rule.layout;
    struct Chip {
        bool shown;
        uint16_t start, end;
        screen::PanelTarget target;
    };
    const Chip chips[] = {
        {rule.git_shown != 0, rule.git_start, rule.git_end, screen::PanelTarget::Git},
        {rule.goal_shown != 0, rule.goal_start, rule.goal_end, screen::PanelTarget::Goal},
        {rule.todo_shown != 0, rule.todo_start, rule.todo_end, screen::PanelTarget::Todo},
        {rule.jobs_shown != 0, rule.jobs_start, rule.jobs_end, screen::PanelTarget::Jobs},
    };
    // A chip's end column is exclusive. A column that passes the test is below a 16-bit end, so
    // the narrowing does not change it.
    for (const Chip& chip : chips)
        if (chip.shown && column >= chip.start && column < chip.end)
            return side_target_activate(state, uint16_t(chip.target), uint16_t(std::min<uint64_t>(column, 0xFFFF)));
    return outcome(OUTCOME_NOT_HANDLED);
}

KeyOutcome active_work_stop(app::AppState& state)
{
    const bool command = std::any_of(state.live.tool_rows.begin(), state.live.tool_rows.end(),
                                     [](const app::ToolCallRow& row) { return row.id == "!"; });
    // State 2 means the stop was already asked for; another press only redraws and sends no second
    // request.
    if (state.turn_running == 2)
        return outcome(OUTCOME_REDRAW);
    if (state.turn_running == 0 && !command && state.live.tool_rows.empty())
        return outcome(OUTCOME_NOT_HANDLED);
    // Only a running turn is marked as stopping. A `!` command without a turn leaves the state at
    // 0 and still gives StopTurn.
    if (state.turn_running == 1)
        state.turn_running = 2;
    return outcome(OUTCOME_STOP_TURN);
}

KeyOutcome interrupt_request(app::AppState& state)
{
    app::InputKeysState& keys = state.input_keys;
    // An active cycle is not stopped here: the press clears typed text, which undo can bring back,
    // or shows the hint. Disarming keeps an earlier press from counting as the first of two.
    if (ultra_active(state)) {
        keys.ctrl_c_armed = false;
        if (!state.input.text.empty()) {
            LineEditor& ed = state.input;
            undoable(ed, "", 0);
            command_menu_update(state);
        } else {
            app::flash_for(state, app::ui_text("use /stop to stop active work, or /quit to exit"),
                           std::chrono::steady_clock::now());
        }
        return outcome(OUTCOME_REDRAW);
    }
    KeyOutcome out = active_work_stop(state);
    if (outcome_taken(out))
        return out;
    // Phase 1 is not yet active in the sense of ultra_active. With no turn running the whole cycle
    // goes back to its default state, and the press does not count towards quitting.
    if (state.cycle_state.phase == 1 && state.turn_running == 0) {
        state.cycle_state = app::UltraCycle{};
        keys.ctrl_c_armed = false;
        return outcome(OUTCOME_REDRAW);
    }
    if (state.running_keys->next_step_pending) {
        state.running_keys->next_step_pending = false;
        // Another kind of sheet may be the one on display, and it stays open.
        if (state.sheet_view.kind == app::SHEET_VIEW_KIND_NEXT_STEP)
            state.sheet_view.open = false;
        app::flash_for(state, app::ui_text("Next-step request cancelled."), std::chrono::steady_clock::now());
        keys.ctrl_c_armed = false;
        return outcome(OUTCOME_REDRAW);
    }
    // The guard can still refuse. Nothing here disarms the flag then, so the next press at rest
    // goes straight to the guard again.
    if (keys.ctrl_c_armed)
        return quit_guard_check(state);
    keys.ctrl_c_armed = true;
    return outcome(OUTCOME_REDRAW);
}

} // namespace quarnel::keys
