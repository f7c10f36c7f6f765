// screen/settings_card_help.h: what the card column says of a settings row that has no card
// lines: the row's help text, and for a theme a small preview of it above. Reads the state only.
// UI thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/fwd.h"
#include "app/models/settings_window.h"
#include "screen/window_box.h"

namespace quarnel::screen {

// The help text of a row without card lines, in the UI language; empty for a row that has none.
std::string_view settings_row_help(const app::SettingsRow& row);

// The card column's lines for the selected row when its card has no lines, each `width` cells:
// on a theme row wider than 33 cells the theme's preview, its contrast and a blank line, then the
// help text word-wrapped in the dim role. Empty when the row has no help (or none is selected).
std::vector<std::string> settings_card_help_lines(const app::AppState& state, const WindowRoles& roles,
                                                  uint64_t width);

} // namespace quarnel::screen
