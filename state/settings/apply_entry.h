// state/settings/apply_entry.h: applying one top-level `key = value` line of settings.toml to a
// Settings record, and the model lists that may run over several lines; pure, any thread.
#pragma once

#include "state/settings/settings.h"

#include <string>
#include <string_view>
#include <vector>

namespace quarnel::state {

// Applies one stripped, trimmed entry (or the joined text of a multi-line value). A line
// without '=', an unknown key or an unreadable value changes nothing but that key's field.
// Returns TopLevel, or the array state of a rotation, fallback or council array left open.
SettingsSection settings_apply_entry(Settings& settings, std::string_view line);

// Adds the model references of one line of an array (up to its first ']') to the list;
// true when the array goes on (the text holds no ']').
bool settings_read_model_list_items(std::vector<std::string>& list, std::string_view text);

// The model-list keys: the list is emptied (fallback: off/false Off, ring Ring, else Unset);
// a value opening '[' is read as an array (fallback becomes an empty List first).
SettingsSection settings_read_rotation(Settings& settings, std::string_view raw);
SettingsSection settings_read_council(Settings& settings, std::string_view raw);
SettingsSection settings_read_fallback(Settings& settings, std::string_view raw);

} // namespace quarnel::state
