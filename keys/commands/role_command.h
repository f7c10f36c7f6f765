// keys/commands/role_command.h: `/role` and the session role window: the role staged for the
// next turn (the worker applies it and answers with the role in effect), switching back to the
// role before, and the window that shows the role now, the staged one and the draft. UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/fwd.h"
#include "console/input_event.h"
#include "session/fwd.h"
#include "keys/key_outcomes.h"
#include "app/role_windows_state.h"

namespace quarnel::keys {

// texts: the role (none: the role is cleared from the next turn). The effect of the same number
// carries it to the session worker's role job. With numbers (the roles list window's generation)
// it asks the worker's role list job instead and stages nothing; with the numbers {draft number,
// ROLE_EFFECT_DRAFT} it hands the draft of that number (the app state holds it) to the worker's
// draft job.
inline constexpr uint8_t OUTCOME_ROLE_STAGE = 80;
inline constexpr uint8_t EFFECT_ROLE_STAGE = 21;
inline constexpr int64_t ROLE_EFFECT_DRAFT = -1;

inline constexpr std::string_view ROLE_CHARS_REFUSED =
    "Role not changed: use plain text and line breaks, without control characters.";
inline constexpr std::string_view ROLE_USAGE =
    "Role not changed: use /role --presets, /role --preset SLUG, /role --history, /role --prev (-), /role --clear, "
    "or /role -- TEXT.";
inline constexpr std::string_view ROLE_SLUG_MISSING =
    "Role not changed: pass a template slug, e.g. /role --preset architect.";
inline constexpr std::string_view ROLE_SLUG_INVALID = "Role not changed: invalid template slug.";
inline constexpr std::string_view ROLE_NO_PREVIOUS = "No previous role to switch back to.";
inline constexpr std::string_view ROLE_PASTE_REFUSED = "Role not changed: pasted text contains control characters.";
inline constexpr std::string_view ROLE_CLEARED_NEXT = "role cleared \xE2\x80\x94 from the next turn";
// The template editor's refusals of a text it cannot apply.
inline constexpr std::string_view ROLE_CONTROLS_REFUSED = "Role not changed: remove control characters before applying.";
inline constexpr std::string_view ROLE_EMPTY_REFUSED = "Role text cannot be empty.";

// The argument of a `/role` line (after the word and the one white-space character that follows
// it; empty for the bare word); none when the line is no `/role` command.
std::optional<std::string_view> role_command_argument(std::string_view line);

// True when the text holds only printable characters and line feeds.
bool role_text_plain(std::string_view text);

// Runs a `/role` line; none when the line is no `/role` command (it goes on to the next link).
std::optional<KeyOutcome> role_command_run(app::AppState& state, std::string_view line);

// Stages the role (none: a clear) for the next turn, tells the person so, and hands it on.
KeyOutcome role_stage(app::AppState& state, std::optional<std::string> role);

// `/role --prev`: the staged changes undone, else the role before the last change staged again.
KeyOutcome role_switch_back(app::AppState& state);

// Opens the roles list window: the recent roles alone (history) or above the templates and role
// files; the worker's answer fills it (`role_choices_loaded`).
KeyOutcome role_choices_open(app::AppState& state, bool history);
void role_choices_loaded(app::AppState& state, session::AppEventRolePresetsLoaded&& loaded);

// Whether a row matches every word of the filter (case folded) and how well: 0 all words in its
// name and one at the name's start, 2 a word only in its text, else 1; none when a word is
// nowhere.
std::optional<uint8_t> role_row_match(const app::RoleChoice& row, std::string_view filter);
// The rows the list shows for its filter, best tier first, recent roles before templates within
// a tier; without a filter at most five recent roles (all in history mode) above the templates.
void role_choice_rows_rebuild(app::RoleChoiceList& list);

// A mouse press on the roles list, `line` counted from the window's top border: a row is selected
// and previewed; none when the list is not open.
std::optional<KeyOutcome> role_list_press(app::AppState& state, uint64_t line);

// A paste into the role screens: the review's clarification, the templates list's filter, or the
// role editor (with the line breaks made line feeds); the preview drops it. False when none of
// them is open (the paste goes on).
bool role_template_paste(app::AppState& state, std::string_view text);

// Opens (or redraws) the session role window.
void roles_window_show(app::AppState& state);

// `/role TEXT`: any draft before is dropped, a new one is made from the description with the
// session's model, and its job starts.
KeyOutcome role_draft_new(app::AppState& state, std::string_view description);
// Starts (or starts again) the draft's job under a new number and a fresh cancel flag; the
// review is shown; the effect hands the job to the worker.
KeyOutcome role_draft_start(app::AppState& state);
// `/role --review`, and the show after a job starts: the review sheet when the screen is free;
// set aside while a permission question or a card is open; else the flash that points to it.
KeyOutcome role_review_request(app::AppState& state);
// Opens or refreshes the "review role" sheet from the draft (nothing without one).
void role_review_window(app::AppState& state);
// The review's keys: a accept, c clarify, o use original, r retry, Esc discard; while clarifying
// the editor's keys (Enter sends, Shift+Enter a new line, Esc back).
KeyOutcome role_review_key(app::AppState& state, const console::KeyEvent& key);
// A review set aside for a question or a card comes back once both are gone: the sheet when the
// input is empty and no other window is open, else the flash that points to it.
void role_review_when_free(app::AppState& state);
// A paste into the clarification; false when the person is not clarifying.
bool role_review_paste(app::AppState& state, std::string_view text);

// The session role window's letters: c clears the shown role, b switches back; Esc and the rest
// are the sheet's. NotHandled when the window is not open or the key is none of them.
KeyOutcome roles_window_key(app::AppState& state, const console::KeyEvent& key);

} // namespace quarnel::keys
