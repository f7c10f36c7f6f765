// state/settings/key_block.h: the top-level keys of a Settings record as settings.toml lines,
// one line per set key in one fixed order; pure functions, any thread.
#pragma once

#include "state/settings/settings.h"

#include <array>
#include <string>
#include <string_view>

namespace quarnel::state {

// Appends the line of one key of the record, or nothing when the key is unset or its value
// cannot be written.
using SettingsWriteKey = void (*)(std::string& out, std::string_view key, const Settings& settings);

struct SettingsWrittenKey {
    std::string_view key;
    SettingsWriteKey write;
};

inline constexpr size_t SETTINGS_WRITTEN_KEY_COUNT = 84;
// The keys the writer owns, in their order of writing (not the order of SETTINGS_KEYS). The
// keys of SETTINGS_KEYS missing here are never written: their lines are the person's alone.
extern const std::array<SettingsWrittenKey, SETTINGS_WRITTEN_KEY_COUNT> SETTINGS_WRITTEN_KEYS;

// Appends the block: the lines of every written key, nothing between them. The same record
// always gives the same bytes; an all-unset record gives nothing.
void settings_render_keys(std::string& out, const Settings& settings);

} // namespace quarnel::state
