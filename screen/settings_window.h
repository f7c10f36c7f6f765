// screen/settings_window.h: the models, accounts and settings window drawn in place of the
// prompt: a box the width of the transcript over the rows left, the section rail (from 90
// columns) or the section list, the open section's page of rows, the status row and the hint
// row. Reads the state; writes back only the height it was given and the first row shown. UI
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/fwd.h"
#include "app/models/settings_window.h"
#include "render/frame_lines.h"
#include "screen/window_box.h"

namespace quarnel::screen {

// From this width the section rail stands in its own 16 columns.
inline constexpr uint64_t SETTINGS_RAIL_FROM = 90;
inline constexpr uint64_t SETTINGS_RAIL_COLUMNS = 16;

// The Composites grid's column widths on a page `page` columns wide for `composites` composites:
// one column for every 29 columns of the page (at least one, at most one per composite), the
// columns separated by one column each and the spare columns given to the first ones.
std::vector<uint64_t> composites_grid_widths(uint64_t page, size_t composites);

// One row of a list page (or, `grid`, a cell of the Composites grid) `width` cells wide: its
// marker, highlighted while selected and the rows have the focus, then what its kind shows;
// `figures` gives the model rows their context window column.
void settings_row_draw(const app::AppState& state, const WindowRoles& roles, const app::SettingsRow& row,
                       bool selected, uint64_t width, std::string& line, bool grid = false, bool figures = false);

// The hint row's text, in English (the drawing translates it), for a screen `width` columns
// wide, while no question waits: the account form's, the keys page's, the section list's, an open
// input's, the card's (`settings_card_hint`) or the open section's (`settings_section_hint`).
std::string_view settings_hint_text(const app::AppState& state, uint64_t width);
std::string_view settings_card_hint(const app::AppState& state, uint64_t width);
std::string_view settings_section_hint(const app::AppState& state, uint64_t width);

// The title of the selected row, shown over the card column and as the window's title while the
// card takes the page's place: a name, a key or one of the fixed titles ("a new account").
std::string settings_card_title(const app::AppState& state);

// Draws the open window into all the free rows; nothing (drawn = false) while it is closed. Too
// little room (fewer than 9 rows or 32 columns) gives the one line that asks for more.
WindowDrawn settings_window_draw(app::AppState& state, const WindowRoles& roles, const WindowFrame& frame,
                                 render::FrameLines& lines);

} // namespace quarnel::screen
