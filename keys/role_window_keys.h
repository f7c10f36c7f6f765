// keys/role_window_keys.h: the keys of the role screens, in the order the prompt's dispatch offers
// them: the role text editor with the templates list and the preview (sheet kinds 0 and 1), the
// role review window, and the roles window. Keys they do not use go on (NotHandled). UI thread
// only.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui_action.h"
#include "app/app_state.h"
#include "console/input_event.h"

namespace quarnel::keys {

// The role services these keys call (the role store, the draft worker, the role windows'
// drawing). An empty one answers "… is not available yet" where it would act; the redraw
// services are only skipped.
struct RoleWindowOps {
    // Assigns the text as the role from the next turn, or clears the role (none).
    std::function<app::KeyOutcome(app::AppState&, std::optional<std::string>)> role_apply;
    std::function<app::KeyOutcome(app::AppState&)> role_draft_retry;
    std::function<app::KeyOutcome(app::AppState&)> role_review_open;
    std::function<app::KeyOutcome(app::AppState&)> role_switch_back;
    std::function<app::KeyOutcome(app::AppState&)> role_templates_open;
    // Open the list entry `entry` for preview or for editing.
    std::function<app::KeyOutcome(app::AppState&, size_t entry)> role_template_preview_open;
    std::function<app::KeyOutcome(app::AppState&, size_t entry)> role_template_edit_open;
    std::function<app::KeyOutcome(app::AppState&, std::string text)> role_edit_open;
    // Leaves the preview: back to the editor or the list.
    std::function<void(app::AppState&)> role_preview_back;
    // Filters the templates list again by its filter text and rebuilds its rows.
    std::function<void(app::AppState&)> roles_list_refilter;
    std::function<void(app::AppState&)> roles_window_refresh;
    std::function<void(app::AppState&)> role_review_window;
    // Scrolls the open overlay for a scroll key; false when the key is none.
    std::function<bool(app::AppState&, const console::KeyEvent&)> sheet_scroll_key;
};

inline constexpr std::string_view ROLE_CONTROLS_REFUSED = "Role not changed: remove control characters before applying.";
inline constexpr std::string_view ROLE_EMPTY_REFUSED = "Role text cannot be empty.";
inline constexpr std::string_view ROLE_DRAFT_DISCARDED = "Draft discarded. Role unchanged.";
// Characters a filter holds at most.
inline constexpr size_t ROLE_FILTER_MAX = 120;

// Steps 5 to 7 of the prompt's key dispatch, one after the other; NotHandled (71) when none of
// the role screens takes the key.
app::KeyOutcome role_window_keys(app::AppState& state, const console::KeyEvent& key, const RoleWindowOps& ops,
                                 app::Instant now);

// The three steps on their own.
app::KeyOutcome role_editor_keys(app::AppState& state, const console::KeyEvent& key, const RoleWindowOps& ops);
app::KeyOutcome role_review_keys(app::AppState& state, const console::KeyEvent& key, const RoleWindowOps& ops,
                                 app::Instant now);
app::KeyOutcome roles_window_keys(app::AppState& state, const console::KeyEvent& key, const RoleWindowOps& ops);

// Drops the role draft and its review input and closes the review window.
void role_review_close(app::AppState& state);

// A role text as it is applied: CR LF and lone CR made LF; or the refusal's English text.
struct RoleTextChecked {
    std::optional<std::string> text;
    std::string_view refusal;
};
RoleTextChecked role_text_for_apply(std::string_view text);

} // namespace quarnel::keys
