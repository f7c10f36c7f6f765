// app/settings/settings_unsaved.h: whether the settings in use hold edits that settings.toml does
// not, read through the preference table the accounts and settings window shows; pure functions.
#pragma once

#include "state/settings/settings.h"

#include <cstdint>
#include <optional>

namespace quarnel::app {

inline constexpr size_t SETTINGS_PREF_COUNT = 49;

// One preference of the window's table: whether it is set, and its value (numbers, switches,
// levels and the variant number of enumerated keys; text-valued keys give only whether set).
struct PrefValue {
    bool set = false;
    uint64_t value = 0;
    bool operator==(const PrefValue&) const = default;
};
PrefValue settings_pref_value(size_t index, const state::Settings& settings);

// True unless S (in use) and T (as the file holds it) agree on everything the window edits.
bool settings_differ_for_window(const state::Settings& in_use, const state::Settings& saved);

} // namespace quarnel::app
