// tui/input_route.cpp: the keys and mouse reports the run loop takes itself (scrolling, the find
// bar, size reports), the hand-over of everything else to the key dispatch, and the hooks it
// installs in the app context.
#include <chrono>
#include <optional>
#include <utility>

#include "app/apply_event.h"
#include "app/app_hooks.h"
#include "app/context_note.h"
#include "app/goal_view.h"
#include "app/input_route.h"
#include "app/models/model_hooks.h"
#include "app/notices.h"
#include "app/settings/settings_reload.h"
#include "console/fullscreen_find.h"
#include "keys/commands/role_command.h"
#include "keys/grey_tail.h"
#include "keys/inquiry_outcomes.h"
#include "keys/input_dispatch.h"
#include "keys/input_geometry.h"
#include "keys/mouse_select.h"
#include "keys/outcome_effect.h"
#include "keys/prompt_keys_calls.h"
#include "tui/notes_surface.h"
#include "tui/main_loop.h"
#include "tui/peer_menu.h"
#include "tui/permission_hooks.h"
#include "state/lang/lang.h"
#include "transcript/sheet_content.h"

namespace quarnel::tui {

namespace {

constexpr int WHEEL_ROWS = 3;

using Route = std::pair<app::AppEffect, bool>;

Route taken()
{
    return {app::EffectNone{}, true};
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
    if (event.kind == console::InputKind::Resize) {
        tui_resize(ui, event.cols, event.rows);
        return taken();
    }
    if (event.kind != console::InputKind::Key)
        return dispatch(ui, event, now);
    const console::KeyEvent& key = event.key;
    TuiScreen& screen = *ui.screen;
    if (console::FullscreenView* view = screen.view()) {
        if (view->find_state != console::FindState::Off && console::find_handle_key(*view, key, screen.page_rows()))
            return taken();
        if (key.code == console::KeyCode::character(U'/') && (key.mods & console::MOD_ALT)) {
            console::find_open(*view, "");
            return taken();
        }
    }
    // The slash-command menu pages with PageUp and PageDown while it shows entries.
    const bool menu_pages = keys::command_menu_shown(*ui.app.state);
    switch (key.code.tag()) {
    case console::KeyTag::PageUp:
    case console::KeyTag::PageDown:
        if (menu_pages)
            break;
        screen.scroll_pages(key.code.tag() == console::KeyTag::PageUp ? 1 : -1);
        return taken();
    case console::KeyTag::Wheel:
        screen.scroll_rows(key.code.up() ? WHEEL_ROWS : -WHEEL_ROWS);
        return taken();
    case console::KeyTag::ScrollUp:
        screen.scroll_rows(1);
        return taken();
    case console::KeyTag::ScrollDown:
        screen.scroll_rows(-1);
        return taken();
    default:
        break;
    }
    if (console::FullscreenView* view = screen.view(); view && input_selection_delete(*ui.app.state, *view, key, now))
        return taken();
    if (console::FullscreenView* view = screen.view()) {
        // No part of the UI holds the mouse for itself yet: every button event is the selection's.
        const keys::MouseSelectResult selected = keys::mouse_select(false, *view, key, std::chrono::steady_clock::now());
        if (selected.plain_click) {
            const console::ClickTarget target = console::fullscreen_open_link(*view);
            if (target.kind == console::ClickKind::Link)
                return {app::EffectOpenLink{view->link_text}, true};
            if (target.kind == console::ClickKind::File)
                return {app::EffectOpenFile{view->link_text, uint32_t(target.line)}, true};
            // A click on the prompt, its buttons, a window or the side panel goes to the key
            // dispatcher as a click key.
            if (const std::optional<console::KeyCode> click = app::click_target_key(target)) {
                console::InputEvent clicked;
                clicked.kind = console::InputKind::Key;
                clicked.key = {*click, console::MOD_NONE};
                auto [effect, redraw] = dispatch(ui, clicked, now);
                return {std::move(effect), true};
            }
            return taken();
        }
        if (selected.consumed)
            return {app::EffectNone{}, selected.redraw};
        if (selected.redraw) {
            auto [effect, redraw] = dispatch(ui, event, now);
            return {std::move(effect), true};
        }
    } else if (key.code.tag() == console::KeyTag::MouseDown || key.code.tag() == console::KeyTag::MouseDrag ||
               key.code.tag() == console::KeyTag::MouseUp) {
        return {app::EffectNone{}, false};
    }
    return dispatch(ui, event, now);
}

} // namespace

void tui_hooks_install(UiContext& ui)
{
    app::AppHooks& hooks = app::app_hooks(ui.app);
    // The model rules: reported limits and the settings reload (the latter set again below with
    // the UI's clock).
    app::app_model_hooks_install(hooks);
    hooks.command_menu_update = keys::command_menu_update;
    hooks.grey_tail_refresh = keys::grey_tail_update;
    hooks.input_event_route = [&ui](app::AppCtx&, const console::InputEvent& event, app::Instant now) {
        return input_route(ui, event, now);
    };
    hooks.settings_reload_on_change = [](app::AppState& state, session::SettingsReloaded&& reloaded) {
        return app::app_settings_reloaded(state, std::move(reloaded), std::chrono::steady_clock::now());
    };
    // Without the context gauge's texts the note says the plain sentence and the parts.
    hooks.context_parts_note = [](const app::AppState& state) { return app::context_parts_note(state, {}); };
    // The open role window follows the role the session applied.
    hooks.role_window_refresh = keys::roles_window_show;
    hooks.role_review_window = keys::role_review_window;
    // A goal the cycle proposed (a resumed session's, or one that waited for a turn to end).
    hooks.goal_proposal_offer = keys::offer_proposed_goal;
    hooks.goal_resume_notice = [](app::AppState& state, const std::optional<agent::GoalView>& goal) {
        return app::goal_view_refresh(state, goal);
    };
    // A sheet the session made (the `/context` gauge) opens with its kind's title.
    hooks.sheet_open = [](app::AppState& state, uint8_t kind, std::string_view text) {
        const auto sheet = static_cast<app::SheetKind>(kind);
        transcript::sheet_open(state.sheet_view, sheet, state::translate_ui_text(transcript::sheet_kind_title(sheet)),
                               text);
    };
    // A fold's result: its line is filed already; the report says how it went.
    hooks.fold_result_apply = [](app::AppCtx& ctx, session::AppEventHistoryFoldResult&& result, app::Instant) {
        if (result.ok)
            app::app_push_notice_plain(*ctx.state, result.text);
        else
            app::app_push_error_notice(*ctx.state, result.text);
    };
    hooks.notes_channel_receive = [&ui](app::AppCtx&, std::string_view payload, app::Instant now) {
        return notes_message_apply(ui, payload, now);
    };
    tui_permission_hooks_install(ui);
}

} // namespace quarnel::tui
