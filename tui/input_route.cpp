// tui/input_route.cpp: the keys and mouse reports the run loop takes itself (size reports, the
// side panel's wheel, selection and clicks, the find bar, the find key, scrolling and marker
// jumps of the full-screen view), the hand-over of everything else to the key dispatch, and the
// hooks it installs in the app context.
#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "app/apply_event.h"
#include "app/app_hooks.h"
#include "app/auto_turns.h"
#include "app/context_note.h"
#include "app/frame_state.h"
#include "app/limits/fold_progress.h"
#include "app/limits/fold_result.h"
#include "app/limits/turn_ended.h"
#include "app/scheduler.h"
#include "app/goal_view.h"
#include "app/models/model_hooks.h"
#include "app/notices.h"
#include "app/settings/settings_reload.h"
#include "app/swarm_board_render.h"
#include "app/swarm_board_state.h"
#include "console/fullscreen_find.h"
#include "console/history_store.h"
#include "keys/command_menu.h"
#include "keys/commands/role_command.h"
#include "keys/grey_tail.h"
#include "keys/inquiry_outcomes.h"
#include "keys/input_dispatch.h"
#include "keys/input_geometry.h"
#include "keys/model_levels.h"
#include "keys/mouse_select.h"
#include "keys/outcome_effect.h"
#include "keys/preference_choices.h"
#include "keys/prompt_keys_calls.h"
#include "session/app_event_parts.h"
#include "transcript/account_rows.h"
#include "tui/notes_surface.h"
#include "tui/main_loop.h"
#include "tui/peer_menu.h"
#include "tui/permission_hooks.h"
#include "tui/worker_hooks.h"
#include "state/lang/lang.h"
#include "transcript/sheet_content.h"
#include "session/worker/session_job.h"

namespace quarnel::tui {

namespace {

// The wheel and the scroll keys move the view by three rows.
constexpr uint64_t WHEEL_ROWS = 3;
// The side panel stands beside the transcript only from this width.
constexpr uint16_t PANEL_MIN_COLUMNS = 120;

using Route = std::pair<app::AppEffect, bool>;

Route taken(bool redraw = true)
{
    return {app::EffectNone{}, redraw};
}

// The key handlers' outcome as the run loop's effect and whether to draw again.
Route outcome_route(UiContext& ui, app::KeyOutcome outcome)
{
    const bool redraw = outcome.variant != keys::OUTCOME_NOTHING && outcome.variant != keys::OUTCOME_NOT_HANDLED;
    const keys::OutcomeView view{ui.screen->view(), &ui.screen->raw_queue()};
    return {keys::outcome_into_effect(*ui.app.state, view, std::move(outcome)), redraw};
}

Route dispatch(UiContext& ui, const console::InputEvent& event, app::Instant now)
{
    app::AppState& state = *ui.app.state;
    // Up and Down move by the rows the prompt area wrapped the input into.
    if (state.prompt_area.input_top_line)
        state.input.wrap_width = state.prompt_area.wrap_width;
    Route route = outcome_route(ui, keys::input_dispatch(state, event, now));
    peer_menu_follow_input(ui);
    return route;
}

console::InputEvent key_input(console::KeyEvent key)
{
    console::InputEvent event;
    event.kind = console::InputKind::Key;
    event.key = key;
    return event;
}

// The key a plain click on the full-screen view becomes for the key dispatcher: a click on the
// live area, the side panel or an overlay; none for links, file places and empty places.
std::optional<console::KeyCode> click_target_key(const console::ClickTarget& target)
{
    switch (target.kind) {
    case console::ClickKind::LiveArea: return console::KeyCode::click(uint16_t(target.index), uint16_t(target.col));
    case console::ClickKind::SidePanel: return console::KeyCode::panel_click(uint16_t(target.index));
    case console::ClickKind::Overlay:
        return console::KeyCode::button_click(uint16_t(target.index), uint16_t(target.col));
    case console::ClickKind::Link:
    case console::ClickKind::File:
    case console::ClickKind::Nothing: break;
    }
    return std::nullopt;
}

bool panel_shown(const console::FullscreenView& view)
{
    return view.columns >= PANEL_MIN_COLUMNS && view.panel_width > 0 && view.panel_width < view.columns;
}

// The wheel over the side panel scrolls the panel; none when the wheel is not over it, else
// whether the panel's scroll moved.
std::optional<bool> panel_wheel(app::AppState& state, const console::FullscreenView& view, const console::KeyEvent& key)
{
    if (!panel_shown(view) || key.code.col() < view.columns - view.panel_width)
        return std::nullopt;
    if (state.side_panel_content.empty())
        return false;
    const uint64_t before = state.side_panel_scroll;
    if (key.code.up())
        state.side_panel_scroll = before >= WHEEL_ROWS ? before - WHEEL_ROWS : 0;
    else if (state.side_panel_lines <= state.side_panel_rows || state.side_panel_rows < state.side_panel_head + 3)
        state.side_panel_scroll = 0;
    else
        state.side_panel_scroll = std::min(before + WHEEL_ROWS, state.side_panel_lines - state.side_panel_rows + 1);
    return state.side_panel_scroll != before;
}

uint64_t viewport_of(const console::HistoryStore& history, uint16_t console_rows)
{
    return history.viewport_rows != 0 ? history.viewport_rows : console_rows;
}

// Alt+Up brings the nearest marker line above the top row to the top, Alt+Down the next one
// below it (or the tail when there is none); whether the view moved.
bool marker_jump(console::HistoryStore& history, uint16_t console_rows, bool up)
{
    const uint64_t viewport = viewport_of(history, console_rows);
    if (history.total_rows <= viewport)
        return false;
    const uint64_t span = history.total_rows - viewport;
    const uint64_t top = history.scroll_offset >= span ? 0 : span - history.scroll_offset;
    std::optional<uint64_t> target;
    for (const uint64_t marker : history.markers) {
        if (marker < history.evicted)
            continue;
        const size_t index = size_t(marker - history.evicted);
        if (index >= console::history_line_count(history))
            break;
        const uint64_t above = console::history_rows_before(history, index);
        if (up && above < top)
            target = above;
        if (!up && above > top) {
            target = above;
            break;
        }
    }
    if (!target && up)
        return false;
    const uint64_t offset = target ? span - std::min(*target, span) : 0;
    if (offset == history.scroll_offset)
        return false;
    history.scroll_offset = offset;
    ++history.generation;
    return true;
}

// The scroll keys of the full-screen view, by half the console's rows a page; none when the key
// is not one of them, else whether the view moved.
std::optional<bool> view_scroll(console::HistoryStore& history, uint16_t console_rows, const console::KeyEvent& key)
{
    const uint64_t step = std::max<uint64_t>(console_rows / 2, 1);
    const bool ctrl = key.mods & console::MOD_CTRL;
    const uint64_t viewport = viewport_of(history, console_rows);
    const uint64_t span = history.total_rows > viewport ? history.total_rows - viewport : 0;
    uint64_t offset = history.scroll_offset;
    const auto up = [&](uint64_t rows) { return std::min(offset + rows, span); };
    const auto down = [&](uint64_t rows) { return offset > rows ? offset - rows : 0; };
    switch (key.code.tag()) {
    case console::KeyTag::Home:
        if (!ctrl)
            return std::nullopt;
        offset = span;
        break;
    case console::KeyTag::End:
        if (!ctrl)
            return std::nullopt;
        offset = 0;
        break;
    case console::KeyTag::PageUp: offset = up(step); break;
    case console::KeyTag::PageDown: offset = down(step); break;
    case console::KeyTag::ScrollUp: offset = up(WHEEL_ROWS); break;
    case console::KeyTag::ScrollDown: offset = down(WHEEL_ROWS); break;
    default: return std::nullopt;
    }
    ++history.generation;
    const bool moved = offset != history.scroll_offset;
    history.scroll_offset = offset;
    return moved;
}

// A window, sheet, card or bottom view over the prompt takes the view's keys itself.
bool window_takes_view_keys(const app::AppState& state)
{
    return state.frame->window_top >= 0 || state.sheet.open || state.sheet_view.open || state.accounts_window.open ||
           state.bottom_view != 0 || !state.rewind_picker.rows.empty() || state.inquiry.has_value() ||
           state.pending_permission.has_value();
}

// Backspace or Delete over a selection that lies in the input rows deletes the selected text
// through the editor (undo holds it), the last selected column included.
bool input_selection_delete(app::AppState& state, console::FullscreenView& view, const console::KeyEvent& key,
                            app::Instant now)
{
    const console::KeyTag tag = key.code.tag();
    if ((tag != console::KeyTag::Backspace && tag != console::KeyTag::Delete) || key.mods != console::MOD_NONE ||
        !view.selection_active || state.sheet.open || state.bottom_view != 0)
        return false;
    console::ViewPoint from = view.selection_anchor;
    console::ViewPoint to = view.selection_head;
    if (std::pair(to.row, to.col) < std::pair(from.row, from.col))
        std::swap(from, to);
    if (from.row < view.area_rows)
        return false; // it starts in the history
    const uint64_t width = panel_shown(view) ? view.columns - view.panel_width : view.columns;
    if (from.col >= width || to.col >= width)
        return false; // it reaches into the side panel
    const auto live_row = [&view](size_t row) { return row - view.area_rows + view.live_hidden; };
    const std::optional<size_t> start = keys::input_cell_to_offset(state, live_row(from.row), from.col);
    const std::optional<size_t> end = keys::input_cell_to_offset(state, live_row(to.row), to.col + 1);
    if (!start || !end || !keys::input_delete_range(state, *start, *end))
        return false;
    view.selection_active = false;
    keys::command_menu_update(state);
    keys::grey_tail_update(state, now);
    return true;
}

Route input_route(UiContext& ui, const console::InputEvent& event, app::Instant now)
{
    app::AppState& state = *ui.app.state;
    if (event.kind == console::InputKind::Resize) {
        // A report of the size the screen has already changes nothing.
        const app::ConsoleSize before = ui.app.console_size;
        ui.app.console_size_known = true;
        tui_resize(ui, event.cols, event.rows);
        return taken(ui.app.console_size != before);
    }
    if (event.kind != console::InputKind::Key)
        return dispatch(ui, event, now);
    TuiScreen& screen = *ui.screen;
    console::FullscreenView* view = screen.view();
    console::KeyEvent key = event.key;
    if (key.code.tag() == console::KeyTag::Wheel) {
        if (view)
            if (const std::optional<bool> moved = panel_wheel(state, *view, key))
                return taken(*moved);
        // Any other wheel is a scroll key: the view's, or the open window's.
        key = {console::KeyCode::plain(key.code.up() ? console::KeyTag::ScrollUp : console::KeyTag::ScrollDown),
               console::MOD_NONE};
    }
    console::InputEvent routed = event;
    routed.key = key;
    if (view && input_selection_delete(state, *view, key, now))
        return taken();
    bool redraw = false;
    const console::KeyTag tag = key.code.tag();
    const bool mouse =
        tag == console::KeyTag::MouseDown || tag == console::KeyTag::MouseDrag || tag == console::KeyTag::MouseUp;
    if (view) {
        // No part of the UI holds the mouse for itself yet: every button event is the selection's;
        // any other key drops the selection.
        const keys::MouseSelectResult selected = keys::mouse_select(false, *view, key, std::chrono::steady_clock::now());
        if (selected.plain_click) {
            const console::ClickTarget target = console::fullscreen_open_link(*view);
            if (target.kind == console::ClickKind::Link)
                return {app::EffectOpenLink{view->link_text}, true};
            if (target.kind == console::ClickKind::File)
                return {app::EffectOpenFile{view->link_text, uint32_t(target.line)}, true};
            // A click on the prompt, its buttons, a window or the side panel goes to the key
            // dispatcher as a click key.
            if (const std::optional<console::KeyCode> click = click_target_key(target)) {
                auto [effect, ignored] = dispatch(ui, key_input({*click, console::MOD_NONE}), now);
                return {std::move(effect), true};
            }
            return taken();
        }
        if (selected.consumed)
            return taken(selected.redraw);
        redraw = selected.redraw;
    } else if (mouse) {
        return taken(false);
    }
    if (view && view->find_state != console::FindState::Off && console::find_handle_key(*view, key, screen.page_rows()))
        return taken();
    // The slash-command menu pages with PageUp and PageDown while it shows entries.
    const bool menu_pages =
        (tag == console::KeyTag::PageUp || tag == console::KeyTag::PageDown) && keys::command_menu_shown(state);
    if (!window_takes_view_keys(state) && !menu_pages) {
        const uint16_t rows = ui.app.console_size.rows;
        if (key.code == console::KeyCode::character(U'/') && key.mods == console::MOD_ALT) {
            if (view)
                console::find_open(*view, "");
            else
                keys::transcript_find_open(state, "");
            return taken();
        }
        if (view && (tag == console::KeyTag::Up || tag == console::KeyTag::Down) && key.mods == console::MOD_ALT)
            return taken(marker_jump(view->history, rows, tag == console::KeyTag::Up) || redraw);
        if (view)
            if (const std::optional<bool> moved = view_scroll(view->history, rows, key))
                return taken(*moved || redraw);
    }
    auto [effect, acted] = dispatch(ui, routed, now);
    return {std::move(effect), acted || redraw};
}

} // namespace

void tui_hooks_install(UiContext& ui)
{
    app::AppHooks& hooks = app::app_hooks(ui.app);
    // The model rules: reported limits and the settings reload (the latter set again below with
    // the UI's clock).
    app::app_model_hooks_install(hooks);
    hooks.command_menu_update = keys::command_menu_update;
    hooks.fast_mode_list_arrived = [](app::AppState& state) -> app::AppEffect {
        app::KeyOutcome out = keys::speed_tier_round(state);
        if (!keys::outcome_is(out, keys::OUTCOME_SESSION_SPEED_TIER_SET))
            return app::EffectNone{};
        return keys::outcome_into_effect(state, {}, std::move(out));
    };
    hooks.grey_tail_refresh = keys::grey_tail_update;
    hooks.input_event_route = [&ui](app::AppCtx&, const console::InputEvent& event, app::Instant now) {
        return input_route(ui, event, now);
    };
    hooks.settings_reload_on_change = [](app::AppState& state, session::SettingsReloaded&& reloaded) {
        const std::optional<state::UiLanguage> language = state.settings.language;
        app::SettingsReloadReport report =
            app::app_settings_reloaded(state, std::move(reloaded), std::chrono::steady_clock::now());
        // A language chosen in the file is the screen's at once, as the preferences page makes it.
        if (state.settings.language != language)
            keys::ui_language_apply(state);
        return report;
    };
    // Without the context gauge's texts the note says the plain sentence and the parts.
    hooks.context_parts_note = [](const app::AppState& state) { return app::context_parts_note(state, {}); };
    // An open `/context` sheet is counted again once the turn, fold or `!` command it waited for
    // has ended: the session worker counts the context and answers with the sheet.
    hooks.context_sheet_refresh = [&ui](app::AppState& state) {
        state.context_sheet_live = false;
        if (state.sheet_view.open && state.sheet_view.kind == uint8_t(app::SheetKind::Context))
            (void)tui_worker_post(ui, session::SessionJob::of(session::SessionJobKind::ContextGauge));
    };
    // The skills the session worker listed join the slash menu's commands.
    hooks.menu_sources_refresh = keys::command_menu_sources_refresh;
    // The open role window follows the role the session applied.
    hooks.role_window_refresh = keys::roles_window_show;
    hooks.role_review_window = keys::role_review_window;
    // A goal the cycle proposed (a resumed session's, or one that waited for a turn to end).
    hooks.goal_proposal_offer = keys::offer_proposed_goal;
    hooks.pending_show_next = keys::tui_show_next_pending;
    hooks.goal_resume_notice = [](app::AppState& state, const std::optional<agent::GoalView>& goal) {
        return app::goal_view_refresh(state, goal);
    };
    // The swarm board's refresh: the window's model rebuilt from the hub, an idle lead woken for
    // the posts waiting for it when automatic turns may start, the run's report when the window
    // went while nothing else followed.
    hooks.swarm_board_shown = [](const app::AppState& state) { return state.swarm_board->open; };
    hooks.swarm_board_redraw = [](app::AppState& state) {
        app::swarm_board_render(*state.swarm_board);
        app::swarm_board_sync(*state.swarm_board);
        return app::UiAction::nothing();
    };
    hooks.swarm_lead_step = [](app::AppState& state) {
        return app::auto_swarm_turn(state, std::chrono::steady_clock::now());
    };
    hooks.swarm_board_announce = [](app::AppState& state) {
        if (state.swarm_board->hub)
            if (std::optional<std::string> report = app::swarm_status_text(*state.swarm_board->hub))
                app::app_push_notice_plain(state, *report);
    };
    // A sheet the session made (the `/context` gauge) opens with its kind's title.
    hooks.sheet_open = [](app::AppState& state, uint8_t kind, std::string_view text) {
        const auto sheet = static_cast<app::SheetKind>(kind);
        transcript::sheet_open(state.sheet_view, sheet, state::translate_ui_text(transcript::sheet_kind_title(sheet)),
                               text);
    };
    // The first turn back on an account that signed in again says so.
    hooks.switch_back_line = [](app::AppState& state, std::string_view account) {
        transcript::account_signed_in_again_notice(state, account);
    };
    // A fold's result: the fold view closes and its result line says how it went.
    hooks.fold_result_apply = [](app::AppCtx& ctx, session::AppEventHistoryFoldResult&& result, app::Instant now) {
        app::fold_result_apply(*ctx.state, result, now);
    };
    // A running fold's progress: the fold view follows it.
    hooks.fold_progress_apply = [](app::AppCtx& ctx, session::AppEventHistoryFoldProgress&& progress, app::Instant now) {
        app::fold_progress_apply(*ctx.state, progress, now);
    };
    hooks.notes_channel_receive = [&ui](app::AppCtx&, std::string_view payload, app::Instant now) {
        return notes_message_apply(ui, payload, now);
    };
    // A turn the session reports failed or closed goes through the turn-end rules.
    hooks.turn_ended = [](app::AppCtx& ctx, std::optional<std::string> error,
                          std::optional<std::vector<std::string>> suggestions, app::Instant now) {
        return app::app_turn_ended(ctx, std::move(error), std::move(suggestions), now,
                                   uint64_t(std::max<int64_t>(app::schedule_wall_now(), 0)));
    };
    tui_permission_hooks_install(ui);
}

} // namespace quarnel::tui
