// keys/effort_window_keys.cpp: the effort window's keys.

#include "keys/effort_window_keys.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>
#include <string>

#include "app/models/effort_rules.h"
#include "app/models/request_settings.h"
#include "app/notices.h"
#include "keys/key_outcomes.h"
#include "state/lang/lang.h"
#include "state/settings/sections.h"
#include "app/confirm_state.h"

namespace quarnel::keys {

namespace {

using console::KeyTag;

// Turns key presses into moves inside the effort window and carries out a newly selected value at
// once. effort_window_key is the way in: it settles the closing and pass-through keys, then hands
// column keys to effort_section_move and value keys to effort_value_move, which ends in
// effort_apply. They share state.confirm_windows->effort, which holds the focused column and a
// selected index per column. Levels, output limits and speeds go through the caller's
// EffortWindowApply, while the context size is written to the settings here.
constexpr std::array<size_t, 4> ORDER_WITH_SPEEDS = {app::EFFORT_LEVELS, app::EFFORT_OUTPUT, app::EFFORT_SPEED,
                                                     app::EFFORT_CONTEXT};
constexpr std::array<size_t, 3> ORDER_WITHOUT_SPEEDS = {app::EFFORT_LEVELS, app::EFFORT_OUTPUT, app::EFFORT_CONTEXT};

app::KeyOutcome ew_handled() { return outcome(OUTCOME_REDRAW); }

app::KeyOutcome effort_close(app::AppState& state)
{
    // Only the flag changes. The focus and the selected indexes stay, and no value waits to be
    // committed, since moving onto it already applied it.
    state.confirm_windows->effort.open = false;
    return ew_handled();
}

app::KeyOutcome effort_not_available(app::AppState& state, std::string_view what)
{
    std::string text(what);
    // The phrase is joined before translation, so the lookup gets it whole, as in "the speed: not
    // available yet".
    text += ": not available yet";
    app::flash_for(state, std::string(state::translate_ui_text(text)), std::chrono::steady_clock::now());
    return ew_handled();
}

// The span views constants that live as long as the program, so it stays valid after the return.
std::span<const size_t> effort_order(const app::EffortWindowState& effort)
{
    if (effort.has_speeds())
        return ORDER_WITH_SPEEDS;
    return ORDER_WITHOUT_SPEEDS;
}

app::KeyOutcome effort_section_move(app::EffortWindowState& effort, KeyTag tag)
{
    const std::span<const size_t> order = effort_order(effort);
    size_t place = 0;
    // A focused column missing from the order, such as the speed when there are no speeds, leaves
    // place at 0, so the move counts from the levels.
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] == effort.focused_column)
            place = i;
    // Tab wraps while Right and Left stop at the ends: of four columns, place 3 goes to 0 on Tab
    // but stays 3 on Right.
    if (tag == KeyTag::Tab)
        place = (place + 1) % order.size();
    else if (tag == KeyTag::Right)
        place = std::min(place + 1, order.size() - 1);
    else if (place > 0)
        place -= 1;
    effort.focused_column = order[place];
    return ew_handled();
}

// The number of values behind the focused column.
size_t effort_value_count(const app::EffortWindowState& effort, size_t column)
{
    switch (column) {
    case app::EFFORT_LEVELS: return effort.level_values.size();
    case app::EFFORT_OUTPUT: return effort.output_values.size();
    case app::EFFORT_SPEED: return effort.speed_values.size();
    case app::EFFORT_CONTEXT: return effort.context_values.size();
    }
    return 0;
}

// Zero tokens means no window size for the model: the settings get nullopt instead of a number.
// The setting is written first, so the two calls after it run with the new value in place.
app::KeyOutcome effort_context_apply(app::AppState& state, uint64_t tokens)
{
    state::settings_set_model_window(state.settings, state.current_model,
                                     tokens == 0 ? std::nullopt : std::optional<uint64_t>(tokens));
    app::app_refresh_request_settings(state);
    app::app_apply_model_limits(state);
    return ew_handled();
}

// The index must be below the column's value count, which effort_value_move ensures by clamping.
// Each callback is tested before use because calling an empty std::function throws.
app::KeyOutcome effort_apply(app::AppState& state, size_t column, size_t at, const EffortWindowApply& apply)
{
    const app::EffortWindowState& effort = state.confirm_windows->effort;
    switch (column) {
    case app::EFFORT_LEVELS:
        return apply.level ? apply.level(state, effort.level_values[at]) : effort_not_available(state, "the effort level");
    case app::EFFORT_OUTPUT:
        return apply.output_limit ? apply.output_limit(state, effort.output_values[at])
                                  : effort_not_available(state, "the output limit");
    case app::EFFORT_SPEED:
        return apply.speed ? apply.speed(state, effort.speed_values[at]) : effort_not_available(state, "the speed");
    case app::EFFORT_CONTEXT:
        return effort_context_apply(state, effort.context_values[at]);
    }
    return ew_handled();
}

app::KeyOutcome effort_value_move(app::AppState& state, KeyTag tag, const EffortWindowApply& apply)
{
    app::EffortWindowState& effort = state.confirm_windows->effort;
    const size_t column = std::min<size_t>(effort.focused_column, app::EFFORT_CONTEXT);
    const size_t count = effort_value_count(effort, column);
    // Has to come before count - 1 below, which would wrap to a huge number for an empty column.
    if (count == 0)
        return ew_handled();
    const size_t at = std::min(effort.selected[column], count - 1);
    size_t next = at;
    switch (tag) {
    case KeyTag::Up: next = at > 0 ? at - 1 : 0; break;
    case KeyTag::Down: next = std::min(at + 1, count - 1); break;
    case KeyTag::Home: next = 0; break;
    case KeyTag::End: next = count - 1; break;
    default: break;
    }
    // Compared with the stored index, not the clamped one. With 3 values and a stored 7, at is 2
    // and Down keeps next at 2, which differs from 7, so the index is corrected and the value
    // applied.
    if (next == effort.selected[column])
        return ew_handled();
    effort.selected[column] = next;
    return effort_apply(state, column, next, apply);
}

bool effort_section_key(KeyTag tag) { return tag == KeyTag::Tab || tag == KeyTag::Left || tag == KeyTag::Right; }

} // namespace

app::KeyOutcome effort_window_key(app::AppState& state, const console::KeyEvent& key, const EffortWindowApply& apply)
{
    app::EffortWindowState& effort = state.confirm_windows->effort;
    if (!effort.open)
        return outcome(OUTCOME_NOT_HANDLED);
    const KeyTag tag = key.code.tag();
    if (key.mods != console::MOD_NONE) {
        if (key.is_ctrl('c') || key.is_ctrl('t'))
            return effort_close(state);
        if (key.is_ctrl('s'))
            return apply.save_as_model_own ? apply.save_as_model_own(state)
                                           : effort_not_available(state, "saving as the model's own");
        if (effort_section_key(tag))
            return effort_section_move(effort, tag);
        // A shifted character is ordinary typing, so it closes the window and goes on to the input
        // line. Other modified keys left over, such as Alt with a letter, are swallowed and the
        // window stays open.
        if (key.mods == console::MOD_SHIFT && tag == KeyTag::Char) {
            effort_close(state);
            return outcome(OUTCOME_NOT_HANDLED);
        }
        return ew_handled();
    }
    switch (tag) {
    case KeyTag::Char:
        effort_close(state);
        return outcome(OUTCOME_NOT_HANDLED);
    case KeyTag::Enter:
    case KeyTag::Esc:
        return effort_close(state);
    case KeyTag::Tab:
    case KeyTag::Left:
    case KeyTag::Right:
        return effort_section_move(effort, tag);
    case KeyTag::Up:
    case KeyTag::Down:
    case KeyTag::Home:
    case KeyTag::End:
        return effort_value_move(state, tag, apply);
    default:
        return ew_handled();
    }
}

} // namespace quarnel::keys
