// app/input_route.cpp: screen-level input before the key dispatcher.
#include "app/input_route.h"

#include <algorithm>

#include "app/app_hooks.h"
#include "app/apply_event.h"
#include "console/fullscreen_find.h"
#include "console/history_store.h"

namespace quarnel::app {
namespace {

using console::FullscreenView;
using console::InputEvent;
using console::InputKind;
using console::KeyCode;
using console::KeyTag;

constexpr uint16_t PANEL_MIN_COLUMNS = 120;
constexpr uint64_t WHEEL_ROWS = 3;

std::pair<AppEffect, bool> none(bool redraw) { return {AppEffect{EffectNone{}}, redraw}; }

// The last condition keeps at least one column for the transcript, so subtracting the panel's
// width from the columns cannot reach zero or wrap.
bool panel_shown(const FullscreenView& view) {
    return view.columns >= PANEL_MIN_COLUMNS && view.panel_width > 0 && view.panel_width < view.columns;
}

// Columns left of the panel: 120 columns with a panel of 40 leave 80; with no panel shown, the
// full width.
uint64_t content_width(const FullscreenView& view) {
    return panel_shown(view) ? view.columns - view.panel_width : view.columns;
}

bool any_window_open(const AppState& state) {
    return state.sheet.open || state.accounts_window.open || state.bottom_view != 0 || !state.rewind_picker.rows.empty();
}

// The wheel over the side panel scrolls the panel; nullopt when the wheel is not over it.
std::optional<bool> panel_wheel(AppState& state, const FullscreenView& view, const console::KeyEvent& key) {
    // With 120 columns and a panel of 40, the wheel is over the panel from column 80 on.
    if (!panel_shown(view) || key.code.col() < view.columns - view.panel_width)
        return std::nullopt;
    // Returns false, not nullopt: the wheel is still taken by the empty panel and does not scroll
    // the transcript behind it.
    if (state.side_panel_content.empty())
        return false;
    uint64_t before = state.side_panel_scroll;
    if (key.code.up()) {
        // Content that fits, or a panel with fewer than three rows beyond its head, stays at the
        // top.
        state.side_panel_scroll = before >= WHEEL_ROWS ? before - WHEEL_ROWS : 0;
    } else if (state.side_panel_lines <= state.side_panel_rows || state.side_panel_rows < state.side_panel_head + 3) {
        state.side_panel_scroll = 0;
    } else {
        // The furthest scroll is lines minus rows plus one: with 50 lines and 20 rows it is 31, so
        // a step from 30 stops there.
        state.side_panel_scroll = std::min(before + WHEEL_ROWS, state.side_panel_lines - state.side_panel_rows + 1);
    }
    return state.side_panel_scroll != before;
}

// A viewport of 0 rows counts as not set, and the console's height stands in for it.
uint64_t viewport_of(const console::HistoryStore& history, uint16_t console_rows) {
    return history.viewport_rows != 0 ? history.viewport_rows : console_rows;
}

// Alt+Up / Alt+Down: the previous or next marker line to the top; true when the offset moved.
bool marker_jump(console::HistoryStore& history, uint16_t console_rows, bool up) {
    uint64_t viewport = viewport_of(history, console_rows);
    if (history.total_rows <= viewport)
        return false;
    uint64_t span = history.total_rows - viewport;
    // scroll_offset counts rows up from the end, while markers are compared as rows from the top.
    // With 100 rows and a viewport of 20, span is 80, and an offset of 30 puts row 50 at the top.
    uint64_t top = history.scroll_offset >= span ? 0 : span - history.scroll_offset;
    std::optional<uint64_t> target;
    for (uint64_t marker : history.markers) {
        // Markers count lines from the start of the history, evicted ones included, so the evicted
        // count comes off to index `lines`. Markers of evicted lines are skipped.
        if (marker < history.evicted)
            continue;
        size_t index = size_t(marker - history.evicted);
        if (index >= history.lines.size())
            break;
        uint64_t above = console::history_rows_before(history, index);
        // Going up, each later match overwrites the earlier one, leaving the nearest marker above;
        // going down, the first match ends the search. Both rely on ascending markers. With
        // markers at rows 10, 40 and 70 and the top at 50, up picks 40 and down picks 70.
        if (up && above < top)
            target = above;
        if (!up && above > top) {
            target = above;
            break;
        }
    }
    uint64_t offset = 0;
    // Turns the row back into an offset from the end: row 40 with a span of 80 gives 40. A marker
    // past the span lands on the end. With no marker below, down also goes to the end, while up
    // stays put.
    if (target)
        offset = span - std::min(*target, span);
    else if (up)
        return false;
    if (offset == history.scroll_offset)
        return false;
    history.scroll_offset = offset;
    ++history.generation;
    return true;
}

// The scroll keys of the full-screen view; nullopt when the key is none of them.
std::optional<bool> view_scroll(console::HistoryStore& history, uint16_t console_rows, const console::KeyEvent& key) {
    // Page keys move half the console's height, and at least one row on a tiny console.
    uint64_t step = std::max<uint64_t>(console_rows / 2, 1);
    bool ctrl = key.mods & console::MOD_CTRL;
    uint64_t viewport = viewport_of(history, console_rows);
    uint64_t span = history.total_rows > viewport ? history.total_rows - viewport : 0;
    uint64_t offset = history.scroll_offset;
    // Both helpers clamp: `up` stops at the oldest row, and `down` at 0, where a plain unsigned
    // subtraction would wrap.
    auto up = [&](uint64_t rows) { return std::min(offset + rows, span); };
    auto down = [&](uint64_t rows) { return offset > rows ? offset - rows : 0; };
    switch (key.code.tag()) {
    case KeyTag::Home:
        // Home and End without Ctrl are left for the key dispatcher.
        if (!ctrl)
            return std::nullopt;
        offset = span;
        break;
    case KeyTag::End:
        if (!ctrl)
            return std::nullopt;
        offset = 0;
        break;
    case KeyTag::PageUp: offset = up(step); break;
    case KeyTag::PageDown: offset = down(step); break;
    case KeyTag::ScrollUp: offset = up(WHEEL_ROWS); break;
    case KeyTag::ScrollDown: offset = down(WHEEL_ROWS); break;
    default: return std::nullopt;
    }
    // Counted for each scroll key taken, even when clamping leaves the offset where it was; the
    // return value alone tells whether it moved.
    ++history.generation;
    bool changed = offset != history.scroll_offset;
    history.scroll_offset = offset;
    return changed;
}

// Two steps: the key hook turns the event into a UiAction, and the sheet hook carries that out and
// gives the effect. Both hooks must be set, or the event ends in a notice.
std::pair<AppEffect, bool> dispatch(AppCtx& ctx, const InputEvent& event, bool redraw) {
    AppHooks& hooks = app_hooks(ctx);
    if (!hooks.key_event_dispatch || !hooks.sheet_handle_input) {
        hook_missing(*ctx.state, "key handling");
        return none(true);
    }
    UiAction action = hooks.key_event_dispatch(ctx, event);
    // Read before the action is moved into the next call.
    bool acted = !action.is(UiActionKind::Nothing);
    AppEffect effect = hooks.sheet_handle_input(ctx, std::move(action));
    return {std::move(effect), redraw || acted};
}

InputEvent synthetic_key(KeyCode code) {
    InputEvent event;
    event.kind = InputKind::Key;
    event.key = {code, console::MOD_NONE};
    return event;
}

// Both ends must lie in the input's rows and left of the side panel; a selection that begins in
// the transcript does not count.
bool selection_in_input(const FullscreenView& view, size_t input_first_row) {
    uint64_t width = content_width(view);
    for (const console::ViewPoint& end : {view.selection_anchor, view.selection_head})
        if (end.row < input_first_row || end.col >= width)
            return false;
    return true;
}

} // namespace

// Clicks on the live area, panel or overlay become key codes for the dispatcher. Links, files and
// empty places give nullopt, and input_event_route handles those itself.
std::optional<KeyCode> click_target_key(const console::ClickTarget& target)
{
    switch (target.kind) {
    case console::ClickKind::LiveArea: return KeyCode::click(uint16_t(target.index), uint16_t(target.col));
    case console::ClickKind::SidePanel: return KeyCode::panel_click(uint16_t(target.index));
    case console::ClickKind::Overlay: return KeyCode::button_click(uint16_t(target.index), uint16_t(target.col));
    case console::ClickKind::Link:
    case console::ClickKind::File:
    case console::ClickKind::Nothing: break;
    }
    return std::nullopt;
}

// The order of the stages decides who gets a key: the panel's wheel, deletion of selected input,
// the mouse, find, the transcript's scroll keys, then the dispatcher. A stage that takes the event
// returns at once.
std::pair<AppEffect, bool> input_event_route(AppCtx& ctx, RouteView route, const InputEvent& original) {
    AppState& state = *ctx.state;
    AppHooks& hooks = app_hooks(ctx);
    FullscreenView* view = route.view;
    InputEvent event = original;

    if (event.kind == InputKind::Resize) {
        // Set before the comparison, so a report that repeats the current size still marks the
        // size as known.
        ctx.console_size_known = true;
        ConsoleSize size{event.cols, event.rows};
        if (size == ctx.console_size)
            return none(false);
        if (hooks.resize_apply) {
            hooks.resize_apply(ctx, size.cols, size.rows);
        } else {
            ctx.console_size = size;
            hook_missing(state, "following the console size");
        }
        return none(true);
    }
    if (event.kind != InputKind::Key)
        return dispatch(ctx, event, false);

    // A reference into the local copy, so rewriting the wheel below also changes what dispatch
    // receives.
    console::KeyEvent& key = event.key;
    if (key.code.tag() == KeyTag::Wheel) {
        if (view)
            if (auto changed = panel_wheel(state, *view, key))
                return none(*changed);
        // Away from the panel, or without a full-screen view, the wheel becomes a plain scroll key
        // and loses its modifiers. The tag is read after this, so the later stages see the new
        // key.
        key = {KeyCode::plain(key.code.up() ? KeyTag::ScrollUp : KeyTag::ScrollDown), console::MOD_NONE};
    }

    KeyTag tag = key.code.tag();
    if ((tag == KeyTag::Backspace || tag == KeyTag::Delete) && key.mods == console::MOD_NONE && view &&
        view->selection_active && selection_in_input(*view, route.input_first_row) && !state.sheet.open &&
        state.bottom_view == 0) {
        if (!hooks.input_selection_delete) {
            hook_missing(state, "deleting the selected input");
        } else {
            console::ViewPoint from = view->selection_anchor;
            console::ViewPoint to = view->selection_head;
            // A selection dragged backwards has its head before its anchor, so the ends are put in
            // reading order, by row and then column.
            if (std::pair(to.row, to.col) < std::pair(from.row, from.col))
                std::swap(from, to);
            // Rows become relative to the input: with the input starting at row 10, row 12 becomes
            // 2. selection_in_input has ruled out smaller rows, which would wrap here.
            from.row -= route.input_first_row;
            to.row -= route.input_first_row;
            // When the hook declines, the key goes on as an ordinary Backspace or Delete, and the
            // selection is cleared below.
            if (hooks.input_selection_delete(state, from, to)) {
                view->selection_active = false;
                return none(true);
            }
        }
    }

    bool redraw = false;
    bool mouse = tag == KeyTag::MouseDown || tag == KeyTag::MouseDrag || tag == KeyTag::MouseUp;
    // Any key other than a mouse one ends the selection and the copy message but is not used up by
    // that; `redraw` carries the change to whichever stage returns.
    if (!mouse) {
        if (view && view->selection_active) {
            view->selection_active = false;
            redraw = true;
        }
        if (view && view->copy_message_shown) {
            view->flash_text.clear();
            view->copy_message_shown = false;
            redraw = true;
        }
    } else if (!hooks.fullscreen_mouse_apply) {
        hook_missing(state, "mouse selection");
        return none(true);
    } else {
        // Set before the hook runs, so it works with the current border between transcript and
        // input.
        if (view)
            view->transcript_rows = route.input_first_row;
        MouseOutcome outcome = hooks.fullscreen_mouse_apply(ctx, view, key);
        if (outcome.taken && outcome.selection_changed)
            return none(true);
        if (outcome.taken && outcome.plain_click) {
            if (!view)
                return none(true);
            console::ClickTarget target = console::fullscreen_open_link(*view);
            // The redraw is forced whatever the action turns out to be.
            if (const std::optional<KeyCode> click = click_target_key(target))
                return dispatch(ctx, synthetic_key(*click), true);
            switch (target.kind) {
            case console::ClickKind::LiveArea:
            case console::ClickKind::SidePanel:
            case console::ClickKind::Overlay: break;
            case console::ClickKind::Link: return {AppEffect{EffectOpenLink{view->link_text}}, true};
            case console::ClickKind::File:
                return {AppEffect{EffectOpenFile{view->link_text, uint32_t(target.line)}}, true};
            case console::ClickKind::Nothing: return none(true);
            }
        }
    }

    // While find is on it sees keys before scrolling and the dispatcher do; those it declines go
    // on.
    if (view && view->find_state != console::FindState::Off && console::find_handle_key(*view, key, ctx.console_size.rows))
        return none(true);

    // Page keys belong to the command menu while it is shown, so they must skip the transcript's
    // scrolling.
    bool menu_takes = (tag == KeyTag::PageUp || tag == KeyTag::PageDown) && hooks.command_menu_shown &&
                      hooks.command_menu_shown(state);
    // With a window open, the scroll keys go to the dispatcher instead of moving the transcript
    // behind it.
    if (!any_window_open(state) && !menu_takes) {
        if (tag == KeyTag::Char && key.code.ch() == U'/' && key.mods == console::MOD_ALT) {
            // Alt+/ opens find in full screen, and the transcript sheet otherwise.
            if (view)
                console::find_open(*view, "");
            else if (hooks.transcript_sheet_open)
                hooks.transcript_sheet_open(state);
            else
                hook_missing(state, "the transcript sheet");
            return none(true);
        }
        // In full screen these two keys end here even when there is no marker to jump to.
        if (view && (tag == KeyTag::Up || tag == KeyTag::Down) && key.mods == console::MOD_ALT)
            return none(marker_jump(view->history, ctx.console_size.rows, tag == KeyTag::Up) || redraw);
        if (view)
            if (auto changed = view_scroll(view->history, ctx.console_size.rows, key))
                return none(*changed || redraw);
    }
    return dispatch(ctx, event, redraw);
}

} // namespace quarnel::app
