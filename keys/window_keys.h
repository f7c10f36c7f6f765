// keys/window_keys.h: the modal states that take keys before the prompt: the model's question in
// place of the input, the next-step window, the overlays with keys of their own, the
// confirmations and the refused-key window, and the list of windows that take every key while
// they are open. Each entry point returns NotHandled (71) when its state does not take the key,
// and the dispatch goes on in its fixed order. UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui_action.h"
#include "app/app_state.h"
#include "console/input_event.h"
#include "keys/effort_window_keys.h"
#include "keys/picker_window_keys.h"
#include "app/confirm_state.h"
#include "app/palette_state.h"

namespace quarnel::keys {

using WindowKeyHandler = std::function<app::KeyOutcome(app::AppState&, const console::KeyEvent&)>;
using StateAction = std::function<app::KeyOutcome(app::AppState&)>;

// One entry of the window list: open while `open` says so; its keys are `keys`.
struct ListedWindow {
    std::string_view name;
    std::function<bool(const app::AppState&)> open;
    WindowKeyHandler keys;
};

// The handlers of other windows and services these states hand keys to. Any may be empty: the
// key is then taken and the person is told, in the footer, that the thing is not available yet.
struct WindowKeyServices {
    // The question window's own keys (its action for the key, applied); NotHandled when it has none.
    WindowKeyHandler inquiry_key;
    StateAction keys_table_open;
    std::function<app::KeyOutcome(app::AppState&, bool shift)> sidebar_mode_cycle;
    StateAction transcript_sheet_toggle;
    StateAction quit_guard_check;
    StateAction interrupt_request;
    std::function<app::KeyOutcome(app::AppState&, const app::PaletteItem&)> palette_run;
    // The picker's chosen command, run as a submitted line.
    PickerLineRun picker_run;
    // The next-step window: whether a request is still pending, and its four steps.
    std::function<bool(const app::AppState&)> next_request_pending;
    StateAction next_window_close;
    std::function<app::KeyOutcome(app::AppState&, char32_t)> next_window_type;
    StateAction next_window_send;
    StateAction next_window_take;
    // Overlays with keys of their own (job output, repository file, Linear issue, subagents);
    // each returns NotHandled for keys it leaves to the scroll keys.
    WindowKeyHandler job_output_keys;
    WindowKeyHandler repository_file_keys;
    WindowKeyHandler linear_issue_keys;
    WindowKeyHandler subagents_overlay_keys;
    // Confirmations.
    std::function<void(app::AppState&, const std::string& worktree)> worktree_remove_post;
    std::function<void(app::AppState&)> worktree_flow_cancelled;
    std::function<void(app::AppState&)> jobs_wind_down;
    std::function<void(app::AppState&)> jobs_stop;
    std::function<void(app::AppState&)> subagents_stop;
    std::function<void(app::AppState&)> restart_request;
    std::function<void(app::AppState&)> conversation_reset;
    std::function<void(app::AppState&, const app::RefusedKeyWindow&)> refused_park;
    // The effort window's values applied (keys/effort_window_keys.h).
    EffortWindowApply effort_apply;
    std::function<app::KeyOutcome(app::AppState&, const std::string& account)> refused_sign_in;
    bool subagents_at_work = false;
    // The windows after the command palette, in order: effort, todo, jobs, Linear board, books,
    // skills, repository, memory, schedules, the @ mention picker.
    std::vector<ListedWindow> windows;
};

// ---- the dispatch's steps ----

// The model's question in place of the input (the inquiry slot holds a window). NotHandled:
// the dispatch goes on at the next-step window.
app::KeyOutcome inquiry_focus_keys(app::AppState& state, const console::KeyEvent& key,
                                   const WindowKeyServices& services);
// The next-step window (sheet kind 15 open).
app::KeyOutcome next_step_window_keys(app::AppState& state, const console::KeyEvent& key,
                                      const WindowKeyServices& services);
// The overlays: job output, repository file, Linear issue, subagents, then any sheet's scroll keys.
app::KeyOutcome overlay_keys(app::AppState& state, const console::KeyEvent& key, const WindowKeyServices& services);
// The confirmations, the running worktree operation and the refused-key window, then the first
// open window of the list. `permission_pending`: a permission question waits.
app::KeyOutcome confirmation_and_window_keys(app::AppState& state, const console::KeyEvent& key,
                                             bool permission_pending, const WindowKeyServices& services);

// ---- the states' own steps ----

// Up, Down, Home, End, PageUp, PageDown and the wheel scroll an open sheet; true when the key
// was one of these.
bool sheet_scroll_key(app::SheetState& sheet, const console::KeyEvent& key);
// Opens a sheet of a kind with a title and a text, as the transcript library's sheet_open does (the
// kind's own key line, paragraphs joined).
void sheet_open(app::SheetState& sheet, uint8_t kind, std::string_view title, std::string_view text);
// The text of the whole question for the overlay (kind 16) by the window's kind; none when there
// is none to show.
std::optional<std::string> inquiry_whole_text(const app::Inquiry& inquiry);

// A key against a confirmation: yes, no, or ignore (Tab, Left and Right move the highlight).
enum class ConfirmMatch : uint8_t { No = 0, Yes = 1, Ignore = 2 };
ConfirmMatch key_event_matches(app::ConfirmRecord& confirm, const console::KeyEvent& key);

// Rebuilds the palette's filtered view from its filter (names and descriptions, ignoring case).
void palette_refilter(app::PaletteState& palette);
// The palette's key step: the item to run, or none (the key moved the selection, edited the
// filter or closed the palette).
std::optional<size_t> palette_take(app::PaletteState& palette, const console::KeyEvent& key);

// The refused-key window's Enter: the window goes away, then the selected button is pressed.
app::KeyOutcome refused_choice_enter(app::AppState& state, uint8_t button, const WindowKeyServices& services);

} // namespace quarnel::keys
