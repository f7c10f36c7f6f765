// app/theme/theme_picker.h: the theme picker's rows (a swatch of each palette as the terminal
// will draw it and its weakest contrasts) and the settings window's `search` text. UI thread.
#pragma once

#include <string>
#include <string_view>

#include "app/theme/theme_picker_state.h"
#include "state/settings/settings.h"

namespace quarnel::app {

// Rebuilds swatches and contrasts for the current depth and colour-off flag and records them.
// theme.toml's overrides take no part: a swatch shows the palette itself.
void theme_picker_rows(ThemePickerState& picker);

// The rows were never built, or were built for another depth or colour-off flag.
bool theme_picker_rows_stale(const ThemePickerState& picker);

// "auto", "off", or ["a", "b"] (names as they are, without escaping).
void search_setting_text(const state::SearchChain& search, std::string& out);

} // namespace quarnel::app
