// keys/composites_editor.h: the settings window's Composites section edited in place: a new
// composite named, renamed or removed, its sources added, taken out, moved and given models, the
// policy, effort and "start sessions here" stepped. Every edit changes the window's copy of the
// pools and ends in SavePools with the whole rendered pools.toml. UI thread only.
#pragma once

#include <filesystem>
#include <optional>

#include "app/fwd.h"
#include "app/models/settings_window.h"
#include "console/input_event.h"
#include "keys/accounts_actions.h"

namespace quarnel::keys {

// The Composites section's keys before the list's own: an open name or model input, the removal
// question, then the section's edit keys. None for a key the list handles (moves, Esc, Left).
std::optional<SettingsAction> composites_editor_key(app::AppState& state, const console::KeyEvent& key);

// Enter on a row of the section: the policy stepped on a composite, a source taken out or added,
// the name input opened on "+ new composite".
SettingsAction composites_enter(app::AppState& state, const app::SettingsRow& row);

// The window's working copy of the composites and their roles, read from pools.toml of the
// configuration directory (none: an empty copy).
void composites_window_load(app::AppState& state, const std::optional<std::filesystem::path>& config_dir);
// The working copy as pools.toml has it when the window never read it (an empty copy), for the
// commands that name a composite; the window's list is left to its own reading.
void composites_read_if_unread(app::AppState& state, const std::optional<std::filesystem::path>& config_dir);
// The Models list names the composites of the working copy: after it changes (read, or an edit
// saved) the names follow and the list is rebuilt.
void composites_names_follow(app::AppState& state);

} // namespace quarnel::keys
