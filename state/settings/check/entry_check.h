// state/settings/check/entry_check.h: the value check of one top-level settings line; pure, any
// thread.
#pragma once

#include "state/settings/check/syntax.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::state {

// The check of one stripped top-level line: a Value warning when its key is known and its
// value was not taken; none for unknown keys, lines without '=' and exempt values.
std::optional<SettingsWarning> settings_parse_entry(std::string_view line, uint64_t line_number);

} // namespace quarnel::state
