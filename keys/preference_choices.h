// keys/preference_choices.h: a pick on the preferences page of the models and accounts window
// written into the session's settings (it waits for Ctrl+S with every other edit), and the
// running app brought in line with it: the UI language, the update restart timer, the side
// panel's width and the session's effort level. UI thread.
#pragma once

#include <cstdint>

#include "app/fwd.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// The fixed row codes of the preferences that need more than their field written.
inline constexpr uint8_t PREF_EFFORT = 1;
inline constexpr uint8_t PREF_ULTRA_TASK_EFFORT = 2;
inline constexpr uint8_t PREF_TASK_LANES = 11;
inline constexpr uint8_t PREF_TASK_MINUTES = 12;
inline constexpr uint8_t PREF_SIDEBAR = 18;
inline constexpr uint8_t PREF_UPDATES = 26;
inline constexpr uint8_t PREF_RESTART_ON_UPDATE = 27;
inline constexpr uint8_t PREF_LANGUAGE = 30;
inline constexpr uint8_t PREF_SEARCH = 31;
inline constexpr uint8_t PREF_FETCH_FALLBACK = 34;
inline constexpr uint8_t PREF_LAST_CODE = 47;

// The image model a pick of an image row's first model stores when none is named.
inline constexpr std::string_view DEFAULT_IMAGE_MODEL = "gemini-nano-banana-2.1";

// Writes row `code`'s field: `set` 1 a choice (`value` the word's index or the number), any
// other byte the field's unset value. A code above 47 changes nothing.
void prefs_apply_choice(state::Settings& settings, uint8_t code, uint8_t set, uint64_t value);

// The stored value of the word rows: the chosen index mapped through the row's words; an index
// outside the list, or `set` other than 1, gives the unset value.
state::GithubMode pref_github_value(uint8_t set, uint64_t index);
state::CommitScope pref_commit_scope_value(uint8_t set, uint64_t index);
state::UpdateSource pref_updates_value(uint8_t set, uint64_t index);
state::RestartMode pref_restart_on_update_value(uint8_t set, uint64_t index);
state::Autonomy pref_autonomy_value(uint8_t set, uint64_t index);

// The UI language of the settings (QUARNEL_LANG still wins) put in force, and the translated
// parts of the screen built again; an open keys table is opened again in the new language.
void ui_language_apply(app::AppState& state);

// The settings writer wrote the files: the file's copy becomes the settings as written, the
// request settings follow, the update restart timer is set again.
void settings_written_apply(app::AppState& state, app::Instant now);

// Arms (3 s from now, unless armed) or disarms the idle restart onto an installed update, by
// the `updates` and `restart_on_update` settings.
void idle_restart_timer_update(app::AppState& state, app::Instant now);

// The session's subagent runner takes `task_lanes`, `task_minutes` and `ultra_task_effort` as the
// settings hold them now: its next wave runs that many at once, the time limit reaches the
// running ones too, and the next subagent whose type names no level takes that one. Nothing
// without a runner.
void subagent_limits_apply(app::AppState& state);

// The side panel's width from the terminal's width and the `sidebar` setting; the transcript
// and the input line take the rest.
void side_panel_width_apply(app::AppState& state);

// The `PreferenceChoice` action of the window.
KeyOutcome accounts_preference_choice(app::AppState& state, uint8_t code, uint8_t set, uint64_t value,
                                      app::Instant now);

} // namespace quarnel::keys
